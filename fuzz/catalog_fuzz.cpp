// libFuzzer target for catalog.Parse: whatever the bytes, Parse returns a
// catalog or an error naming the text, never crashes, hangs or leaks, and a
// catalog it accepts survives indexing and lookups.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = trovane::catalog::Parse(text, "fuzz.yaml");
    if (!parsed) {
        if (parsed.error().message.rfind("fuzz.yaml: ", 0) != 0) __builtin_trap();
        return 0;
    }
    auto& catalog = *parsed;
    trovane::catalog::reindex(catalog);
    std::vector<std::string> names;
    for (const auto& [name, members] : catalog.Profiles)
        names.push_back("@" + name);
    for (const auto& app : catalog.Apps) {
        names.push_back(app->ID);
        // Accepted values never carry control characters to a terminal or a
        // command line; free text keeps only tabs and line feeds.
        using trovane::catalog::HasControlCharacters;
        if (HasControlCharacters(app->ID) || HasControlCharacters(app->Name) ||
            HasControlCharacters(app->Description, true)) {
            __builtin_trap();
        }
        // An id is always found (perhaps as another's alias) unless it has
        // surrounding space, which lookups trim.
        if (app->ID == trovane::base::TrimSpace(app->ID) && !catalog.Get(app->ID)) __builtin_trap();
        (void)catalog.Suggest(app->Name);
        (void)app->Platforms();
        for (const char* os : {"windows", "darwin", "linux"}) {
            if (const auto* target = app->TargetFor(os)) {
                if (HasControlCharacters(target->Notes, true)) __builtin_trap();
                for (const auto& source : target->Sources) {
                    if (HasControlCharacters(source.ID) || HasControlCharacters(source.URL)) __builtin_trap();
                    (void)source.URLFor("amd64");
                }
            }
        }
    }
    (void)catalog.Resolve(names);
    return 0;
}
