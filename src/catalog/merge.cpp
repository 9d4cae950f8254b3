#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "catalog/internal.h"

namespace trovane::catalog {
namespace {

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// lowerKey is base::ToLower with a short way for the usual ASCII name.
std::string lowerKey(std::string_view s) {
    if (!isASCII(s)) return base::ToLower(s);
    std::string key(s);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return key;
}

}  // namespace

void merge(Catalog& catalog, const Catalog& other) {
    auto& Apps = catalog.Apps;
    // Position of each application by lower-cased id, so a large overlay
    // does not rescan the whole list per entry.
    std::unordered_map<std::string, std::size_t> position;
    position.reserve((Apps.size() + other.Apps.size()) * 2);
    for (std::size_t i = 0; i < Apps.size(); ++i)
        position.emplace(lowerKey(Apps[i]->ID), i);

    for (const auto& app : other.Apps) {
        std::string key = lowerKey(app->ID);
        auto it = position.find(key);
        std::size_t at = Apps.size();
        if (it != position.end()) {
            at = it->second;
        } else if (!isASCII(app->ID)) {
            // Lower-casing and case folding part ways on a few letters (final
            // sigma, long s); the ids still have to match under folding.
            for (std::size_t i = 0; i < Apps.size(); ++i) {
                if (base::EqualFold(Apps[i]->ID, app->ID)) {
                    at = i;
                    break;
                }
            }
        }
        if (at < Apps.size()) {
            Apps[at] = app;
            position.emplace(std::move(key), at);
        } else {
            position.emplace(std::move(key), Apps.size());
            Apps.push_back(app);
        }
    }
    for (const auto& [name, members] : other.Profiles)
        catalog.Profiles[name] = members;
}

void reindex(Catalog& catalog) {
    auto& Apps = catalog.Apps;
    // A catalog copied from an indexed one (the built-in catalog with no
    // overlay) is indexed already.
    if (const auto& built = catalog.index_; built && built->unambiguous && built->apps == Apps) return;

    // Every id and alias in walk order, each with its application's place.
    // Positions are sorted rather than the names, so the strings stay put.
    std::vector<std::pair<std::string, std::uint32_t>> names;
    std::vector<std::uint32_t> idName(Apps.size());
    std::size_t count = 0;
    for (const auto& app : Apps)
        count += 1 + app->Aliases.size();
    names.reserve(count);
    for (std::uint32_t i = 0; i < Apps.size(); ++i) {
        idName[i] = static_cast<std::uint32_t>(names.size());
        names.emplace_back(lowerKey(Apps[i]->ID), i);
        for (const auto& alias : Apps[i]->Aliases)
            names.emplace_back(lowerKey(alias), i);
    }

    // The applications by lower-cased id (unique, so the order is whole);
    // most lists come sorted already.
    std::vector<AppRef> sorted;
    auto idBefore = [&](std::uint32_t a, std::uint32_t b) {
        return names[idName[a]].first < names[idName[b]].first;
    };
    std::vector<std::uint32_t> byId(Apps.size());
    std::iota(byId.begin(), byId.end(), 0u);
    if (!std::is_sorted(byId.begin(), byId.end(), idBefore)) {
        std::stable_sort(byId.begin(), byId.end(), idBefore);
        sorted.reserve(Apps.size());
        for (std::uint32_t i : byId)
            sorted.push_back(Apps[i]);
    }

    // Among names that are the same, the one walked last comes first and
    // takes the key.
    std::vector<std::uint32_t> order(names.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = names[a].first.compare(names[b].first);
        return c < 0 || (c == 0 && a > b);
    });
    auto index = std::make_shared<Catalog::Index>();
    index->unambiguous = true;
    index->entries.reserve(order.size());
    auto& entries = index->entries;
    std::uint32_t keptApp = 0;
    for (std::uint32_t at : order) {
        auto& [key, app] = names[at];
        if (!entries.empty() && entries.back().first == key) {
            if (app != keptApp) index->unambiguous = false;
            continue;
        }
        keptApp = app;
        entries.emplace_back(std::move(key), Apps[app]);
    }

    if (!sorted.empty()) Apps = std::move(sorted);
    index->apps = Apps;
    catalog.index_ = std::move(index);
}

}  // namespace trovane::catalog
