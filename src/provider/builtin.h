// Constructors of the built-in provider kinds, each defined in its own file
// and listed once in registry.cpp.
#pragma once

#include <string>
#include <vector>

#include "provider/provider.h"

namespace trovane::provider {

// newWinget: winget, located on first use.
ProviderRef newWinget();
// newChoco: Chocolatey, run by its bare name.
ProviderRef newChoco();
// newBrew: Homebrew formulae, or casks when cask is set; located on first use.
ProviderRef newBrew(bool cask);
// newApt: a fresh apt provider with its own once-only package-list refresh.
ProviderRef newApt();
// newRpm: an rpm-family manager named name that runs the first of bins
// found on the search path.
ProviderRef newRpm(const std::string& name, const std::vector<std::string>& bins);
ProviderRef newPacman();
ProviderRef newFlatpak();
ProviderRef newSnap();
// newDirect: vendor installers downloaded into the cache folder.
ProviderRef newDirect();
// newDriver: printer and scanner driver packages from the driver share.
ProviderRef newDriver();

}  // namespace trovane::provider
