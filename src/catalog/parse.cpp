#include <utility>

#include "catalog/decode.h"
#include "catalog/internal.h"
#include "catalog/yaml_document.h"

namespace trovane::catalog {

base::Expected<Catalog> Parse(std::string_view data, const std::string& name) {
    auto doc = ReadYaml(data);
    if (!doc) return doc.error().Wrap(name);
    Catalog catalog;
    if (auto decoded = DecodeCatalog(*doc, catalog); !decoded) return decoded.error().Wrap(name);
    if (auto valid = validate(catalog, name); !valid) return valid.error();
    return catalog;
}

}  // namespace trovane::catalog
