/*
 * Picks the brew program through the injected lookup, the search path before the fixed prefixes,
 * and then settles the account to run it under. Callers must test ok and not path: when a root run
 * finds no usable owner, path is filled but ok stays false.
 */
#include "provider/brew_locate.h"

#include <array>
#include <string_view>

namespace trovane::provider {

brewLocation locateBrew(const brewLookup& lookup) {
    constexpr std::array<std::string_view, 3> kPrefixes = {"/opt/homebrew", "/usr/local",
                                                           "/home/linuxbrew/.linuxbrew"};
    brewLocation loc;
    if (auto path = lookup.which("brew")) {
        loc.path = *path;
    } else {
        for (auto prefix : kPrefixes) {
            std::string candidate = std::string(prefix) + "/bin/brew";
            if (lookup.executable(candidate)) {
                loc.path = candidate;
                break;
            }
        }
    }
    if (loc.path.empty()) return loc;
    if (!lookup.root) {
        loc.ok = true;
        return loc;
    }
    auto owner = lookup.owner(loc.path);
    if (!owner || owner->empty() || *owner == "root") return loc;
    loc.user = *owner;
    loc.ok = true;
    return loc;
}

}  // namespace trovane::provider
