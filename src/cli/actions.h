// Helpers of the changing commands (install, update, uninstall) that other
// front ends and the tests share.
#pragma once

#include <string>

#include "engine/engine.h"

namespace trovane::cli {

// summaryLine: "%d changed, %d skipped, %d failed, %d unsupported in %s",
// the run's duration rounded to whole seconds (0s, 42s, 3m7s, 1h0m12s).
std::string summaryLine(const engine::Summary& summary);

}  // namespace trovane::cli
