// A downloader for the tests of installers the catalog gives no digest for:
// the real download from a loopback server, which serves plain http, so the
// request is checked against the served bytes (the source the provider
// judges still has no digest), and a signature check of the test's choice
// whose every call is kept.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "download/download.h"
#include "provider/downloader.h"

namespace trovane::provider {

struct UncheckedDownloads {
    // bodies: URL -> the bytes the server sends for it.
    explicit UncheckedDownloads(std::map<std::string, std::string> bodies, Downloader base = {})
        : bodies_(std::move(bodies)), downloader(std::move(base)) {
        auto judge = downloader.CheckSignature;
        downloader.Fetch = [this](const base::Context& ctx, const download::FetchRequest& in) {
            download::FetchRequest req = in;
            if (req.SHA256.empty()) {
                download::Sha256 sum;
                const std::string& body = bodies_.at(req.URL);
                sum.Update(body.data(), body.size());
                req.SHA256 = sum.HexDigest();
            }
            return download::Fetch(ctx, req);
        };
        downloader.CheckSignature = [this, judge](const std::string& file) {
            checked.push_back(file);
            return judge(file);
        };
    }
    UncheckedDownloads(const UncheckedDownloads&) = delete;
    UncheckedDownloads& operator=(const UncheckedDownloads&) = delete;

private:
    std::map<std::string, std::string> bodies_;

public:
    Downloader downloader;
    std::vector<std::string> checked;  // the files the signature check was asked about
};

// refuseAll: a signature check that finds no file signed, worded as the
// Windows one is.
inline base::Expected<void> refuseAll(const std::string& file) {
    return base::Error("refusing to run " + file +
                       ": it is not signed, and the catalog gives no sha256 to check it; add sha256 to the "
                       "catalog");
}

}  // namespace trovane::provider
