// findProgram on Windows: the search there is lookPath's, reasons dropped.
#include "run/spawn.h"

namespace trovane::run {

std::optional<std::string> findProgram(const std::string& name) {
    auto found = lookPath(name);
    if (!found) return std::nullopt;
    return std::move(*found);
}

}  // namespace trovane::run
