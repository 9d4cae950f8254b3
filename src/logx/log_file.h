// Opening the log file, one implementation per system (its folder is made
// the same way everywhere). Internal to logx.
#pragma once

#include <cstdio>
#include <string>

#include "base/expected.h"

namespace trovane::logx {

// createParents creates the folder holding path and its missing parents
// (0755 where modes apply).
base::Expected<void> createParents(const std::string& path);
// openAppend opens path for writing at its end, creating it when missing
// (0644 where modes apply); an existing file is never truncated.
base::Expected<std::FILE*> openAppend(const std::string& path);

}  // namespace trovane::logx
