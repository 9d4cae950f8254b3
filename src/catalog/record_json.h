// The JSON form of an application record, shared by `info --json` and the
// web interface.
#pragma once

#include "base/json.h"
#include "catalog/catalog.h"

namespace trovane::catalog {

// ToJson: the application record under its own field names, every member
// present; an empty list, map or target is null.
base::Json ToJson(const App& app);

}  // namespace trovane::catalog
