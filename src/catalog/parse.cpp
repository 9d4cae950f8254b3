/*
 * Turns catalog text into a catalog in two steps, decoding and then validating, and returns the
 * first error; no merging or indexing happens here.
 */
#include <utility>

#include "catalog/decode.h"
#include "catalog/internal.h"

namespace trovane::catalog {

base::Expected<Catalog> Parse(std::string_view data, const std::string& name) {
    Catalog catalog;
    if (auto decoded = ReadCatalog(data, catalog); !decoded) return decoded.error().Wrap(name);
    if (auto valid = validate(catalog, name); !valid) return valid.error();
    return catalog;
}

base::Expected<Catalog> Parse(YamlText& text, const std::string& name) {
    Catalog catalog;
    // When reading fails, LoadWith reports the failure kept by the text instead of this error.
    if (auto decoded = ReadCatalog(text, catalog); !decoded) return decoded.error().Wrap(name);
    if (auto valid = validate(catalog, name); !valid) return valid.error();
    return catalog;
}

}  // namespace trovane::catalog
