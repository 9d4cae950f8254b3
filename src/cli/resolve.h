// Turning command-line names into catalog applications.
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

}  // namespace trovane::cli
