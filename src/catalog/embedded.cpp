#include <utility>

#include "catalog/internal.h"
#include "catalog/prepared.h"

namespace trovane::catalog {

// Generated at build time from builtin.yaml by prepare_catalog, which decodes
// and validates the text as Parse does: the records need no checking here.
extern const unsigned char kEmbeddedCatalog[];
extern const std::size_t kEmbeddedCatalogSize;
extern const unsigned char kPreparedCatalog[];
extern const std::size_t kPreparedCatalogSize;

std::string_view EmbeddedText() {
    return std::string_view(reinterpret_cast<const char*>(kEmbeddedCatalog), kEmbeddedCatalogSize);
}

// The records never change within a process, so they are read once; they
// are immutable and shared by every catalog made from them. They are never
// freed either: taking them apart at exit only costs time.
base::Expected<Catalog> Embedded() {
    static const auto* const decoded = [] {
        auto catalog = ReadPrepared(
            std::string_view(reinterpret_cast<const char*>(kPreparedCatalog), kPreparedCatalogSize));
        if (!catalog) return new base::Expected<Catalog>(catalog.error().Wrap("embedded catalog"));
        reindex(*catalog);
        return new base::Expected<Catalog>(std::move(catalog));
    }();
    return *decoded;
}

}  // namespace trovane::catalog
