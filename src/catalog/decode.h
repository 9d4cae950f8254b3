// Decoding a YAML document onto the catalog records, strictly: keys the
// records do not declare, keys given twice and values of the wrong shape
// are all reported, each with its line.
#pragma once

#include <string_view>

#include "base/expected.h"
#include "catalog/catalog.h"
#include "catalog/yaml_document.h"

namespace trovane::catalog {

// DecodeCatalog fills out from doc. Errors read "yaml: unmarshal errors:\n  line N: ..."
// with one indented line per fault, in document order.
base::Expected<void> DecodeCatalog(const YamlDocument& doc, Catalog& out);

// ReadCatalog reads text and decodes it onto out as DecodeCatalog would, but
// decodes each application as soon as it is read and drops its nodes, so that
// a large overlay is never held as a whole tree beside its records.
base::Expected<void> ReadCatalog(std::string_view text, Catalog& out);
base::Expected<void> ReadCatalog(YamlText& text, Catalog& out);

}  // namespace trovane::catalog
