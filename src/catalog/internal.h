// Internal to the catalog module: the steps of loading that other modules
// never call on their own (tests of the module may).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "catalog/catalog.h"

namespace trovane::catalog {

class YamlText;

// Excerpt is how messages quote catalog input: at most kExcerptRunes
// characters, then "..." when there was more. A file that is not a catalog
// (or a huge value) must not be echoed into error output.
inline constexpr std::size_t kExcerptRunes = 80;
std::string Excerpt(std::string_view s);
// HasControlCharacters tells whether s holds a C0 or C1 control character or
// DEL; with freeText, tabs and line feeds are allowed.
bool HasControlCharacters(std::string_view s, bool freeText = false);

// Parse of a text read in pieces (a catalog file, never held whole).
base::Expected<Catalog> Parse(YamlText& text, const std::string& name);

// validate checks what decoding cannot: ids present and unique without
// regard to case, names, at least one target, and each source's provider
// with its id or location. name prefixes every message.
base::Expected<void> validate(const Catalog& catalog, const std::string& name);
// merge lays other over catalog: an application with an existing id
// replaces it in place, a new one is appended; a profile replaces its name.
void merge(Catalog& catalog, const Catalog& other);
// reindex rebuilds the id and alias index and sorts the applications by id.
void reindex(Catalog& catalog);

struct Catalog::Index {
    // Sorted by key, each key once. A sorted list rather than a hash map: a
    // large overlay has tens of thousands of names.
    std::vector<std::pair<std::string, AppRef>> entries;
    // The applications as reindex left them, and whether no name was shared
    // by two of them: then the same list, walked in any order, gives this
    // index again.
    std::vector<AppRef> apps;
    bool unambiguous = false;
};

}  // namespace trovane::catalog
