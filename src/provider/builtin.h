// Constructors of the built-in provider kinds, each defined in its own file
// and listed once in registry.cpp.
#pragma once

#include "provider/provider.h"

namespace trovane::provider {

// newApt: a fresh apt provider with its own once-only package-list refresh.
ProviderRef newApt();

}  // namespace trovane::provider
