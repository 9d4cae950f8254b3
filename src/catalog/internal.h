// Internal to the catalog module: the steps of loading that other modules
// never call on their own (tests of the module may).
#pragma once

#include <string>

#include "base/expected.h"
#include "catalog/catalog.h"

namespace trovane::catalog {

// validate checks what decoding cannot: ids present and unique without
// regard to case, names, at least one target, and each source's provider
// with its id or location. name prefixes every message.
base::Expected<void> validate(const Catalog& catalog, const std::string& name);
// merge lays other over catalog: an application with an existing id
// replaces it in place, a new one is appended; a profile replaces its name.
void merge(Catalog& catalog, const Catalog& other);
// reindex rebuilds the id and alias index and sorts the applications by id.
void reindex(Catalog& catalog);

}  // namespace trovane::catalog
