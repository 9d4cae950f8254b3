#include <mutex>
#include <optional>

#include "catalog/internal.h"

namespace trovane::catalog {

// Generated at build time from builtin.yaml (embed_text.cmake).
extern const unsigned char kEmbeddedCatalog[];
extern const std::size_t kEmbeddedCatalogSize;

std::string_view EmbeddedText() {
    return std::string_view(reinterpret_cast<const char*>(kEmbeddedCatalog), kEmbeddedCatalogSize);
}

// The text never changes within a process, so it is decoded once; the
// records are immutable and shared by every catalog made from them.
base::Expected<Catalog> Embedded() {
    static std::once_flag once;
    static std::optional<base::Expected<Catalog>> decoded;
    std::call_once(once, [] {
        auto catalog = Parse(EmbeddedText(), "embedded catalog");
        if (catalog) reindex(*catalog);
        decoded.emplace(std::move(catalog));
    });
    return *decoded;
}

}  // namespace trovane::catalog
