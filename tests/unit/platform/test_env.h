// Test surroundings for the platform tests: the shared scratch folder and
// scoped environment variables.
#pragma once

#include "support/scratch.h"

namespace trovane::platform::testing {

using TempDir = testsupport::ScratchDir;
using testsupport::ScopedEnv;

}  // namespace trovane::platform::testing
