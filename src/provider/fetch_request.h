// The download request of a provider that fetches its installer or package
// itself (direct downloads, driver packages).
#pragma once

#include <string>
#include <utility>

#include "catalog/catalog.h"
#include "download/download.h"
#include "provider/provider.h"

namespace trovane::provider {

// fetchRequest: url into the options' cache folder, checked against the
// source's checksum, with the run's time limit, checksum rule and log.
inline download::FetchRequest fetchRequest(std::string url, const catalog::Source& src, const Opts& opts) {
    download::FetchRequest req;
    req.URL = std::move(url);
    req.SHA256 = src.SHA256();
    req.Dir = opts.CacheDir;
    req.Timeout = opts.Timeout;
    req.RequireChecksum = opts.RequireChecksum;
    req.Log = opts.Log;
    return req;
}

}  // namespace trovane::provider
