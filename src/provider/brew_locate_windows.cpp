// Homebrew does not exist on Windows: never located, never available.
#include "provider/brew_locate.h"

namespace trovane::provider {

brewLookup systemBrewLookup(detect::Machine&) {
    brewLookup l;
    l.which = [](const std::string&) { return std::optional<std::string>(); };
    l.executable = [](const std::string&) { return false; };
    l.owner = [](const std::string&) { return std::optional<std::string>(); };
    return l;
}

}  // namespace trovane::provider
