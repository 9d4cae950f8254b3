#include <mutex>
#include <optional>

#include "catalog/catalog.h"

#ifdef TROVANE_COMPILED_CATALOG
#include "catalog/builtin_compiled.h"
#endif

namespace trovane::catalog {

// Generated at build time from builtin.yaml (embed_text.cmake).
extern const unsigned char kEmbeddedCatalog[];
extern const std::size_t kEmbeddedCatalogSize;

std::string_view EmbeddedText() {
    return std::string_view(reinterpret_cast<const char*>(kEmbeddedCatalog), kEmbeddedCatalogSize);
}

// The text never changes within a process, so it is decoded once (when the
// build could, already while building); the records are immutable and shared
// by every catalog made from them.
base::Result<Catalog> Embedded() {
    static std::once_flag once;
    static std::optional<base::Result<Catalog>> decoded;
    std::call_once(once, [] {
#ifdef TROVANE_COMPILED_CATALOG
        auto catalog = CompiledBuiltin();
#else
        auto catalog = Parse(EmbeddedText(), "embedded catalog");
#endif
        if (catalog) catalog->reindex();
        decoded.emplace(std::move(catalog));
    });
    return *decoded;
}

}  // namespace trovane::catalog
