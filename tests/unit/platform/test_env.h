// Test surroundings: a scratch folder removed at the end, environment
// variables restored at the end, and (on POSIX) work done as an ordinary
// account.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "support/as_ordinary_user.h"
#include "support/scratch.h"

namespace trovane::platform::testing {

using TempDir = testsupport::ScratchDir;
using testsupport::ScopedEnv;

#ifndef _WIN32
using testsupport::asOrdinaryUser;

// openToAll lets every account enter and write a folder of the scratch area.
inline void openToAll(const std::string& dir) {
    std::filesystem::permissions(dir, std::filesystem::perms::all);
}
#endif

}  // namespace trovane::platform::testing
