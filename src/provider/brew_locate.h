// Locating Homebrew and the account that runs it. Homebrew refuses to run as
// root, so a root trovane runs brew as the account that owns the Homebrew
// installation. Written over an injectable lookup so tests choose the
// machine.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "provider/provider.h"

namespace trovane::provider {

struct brewLocation {
    std::string path;  // the brew program
    std::string user;  // run brew as this account; empty: our own
    bool ok = false;   // brew can be run that way
};

struct brewLookup {
    // which: a program on the search path, when found.
    std::function<std::optional<std::string>(const std::string&)> which;
    // executable: path is a file we may run.
    std::function<bool(const std::string&)> executable;
    // owner: the account owning the file at path, links followed; nothing
    // when it cannot be told.
    std::function<std::optional<std::string>(const std::string&)> owner;
    bool root = false;  // trovane runs as root
};

// locateBrew: brew on the search path, else in the standard prefixes
// (/opt/homebrew, /usr/local, /home/linuxbrew/.linuxbrew). As root the
// commands run as the owner of the brew program; a root-owned Homebrew
// cannot be used.
brewLocation locateBrew(const brewLookup& lookup);

// systemBrewLookup: the running machine, its programs looked up through
// machine. Windows has no Homebrew: there it finds nothing.
brewLookup systemBrewLookup(detect::Machine& machine);

// newBrewWith: a brew provider that locates Homebrew through lookup.
ProviderRef newBrewWith(bool cask, brewLookup lookup);

}  // namespace trovane::provider
