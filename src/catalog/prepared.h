// The built-in catalog's records in a prepared form: bytes written at build
// time from builtin.yaml (after the same decoding and validation as any
// catalog text) and read back at start-up, which is far cheaper than parsing
// the YAML in every process.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"
#include "catalog/catalog.h"

namespace trovane::catalog {

// PrepareCatalog writes the applications (in their order) and profiles of c;
// the index is not kept.
std::string PrepareCatalog(const Catalog& c);

// ReadPrepared reads what PrepareCatalog wrote; the result is not indexed.
base::Expected<Catalog> ReadPrepared(std::string_view bytes);

}  // namespace trovane::catalog
