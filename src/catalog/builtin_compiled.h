// The built-in catalog decoded at build time (builtin_codegen.cpp writes the
// definition from builtin.yaml). Records in file order, not yet indexed.
#pragma once

#include "base/result.h"
#include "catalog/catalog.h"

namespace trovane::catalog {

// CompiledBuiltin gives what Parse(EmbeddedText(), "embedded catalog") gives.
base::Result<Catalog> CompiledBuiltin();

}  // namespace trovane::catalog
