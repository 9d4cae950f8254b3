// Turning command-line names into catalog applications, and finding the
// catalog applications present on this machine.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"
#include "catalog/catalog.h"

namespace trovane::cli {

// resolveApps resolves ids, aliases and "@profile" names. Any miss fails the
// whole list (nothing runs on a partly understood command line) with a
// message that names the misses, suggests ids for the first one and points
// at `trovane list`; no names at all fail with "no apps given".
base::Expected<std::vector<catalog::AppRef>> resolveApps(const catalog::Catalog& cat,
                                                         const std::vector<std::string>& names);

// installedApps: the applications with a target for this operating system
// whose detection rules find them, in catalog order. Applications without
// detection rules are never included.
std::vector<catalog::AppRef> installedApps(const catalog::Catalog& cat);

}  // namespace trovane::cli
