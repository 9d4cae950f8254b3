#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "catalog/internal.h"

namespace trovane::catalog {
namespace {

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void merge(Catalog& catalog, const Catalog& other) {
    auto& Apps = catalog.Apps;
    // Position of each application by lower-cased id, so a large overlay
    // does not rescan the whole list per entry.
    std::unordered_map<std::string, std::size_t> position;
    position.reserve((Apps.size() + other.Apps.size()) * 2);
    for (std::size_t i = 0; i < Apps.size(); ++i)
        position.emplace(base::ToLower(Apps[i]->ID), i);

    for (const auto& app : other.Apps) {
        std::string key = base::ToLower(app->ID);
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
    auto& index = catalog.index_;
    auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Every id and alias in order, a later name taking the place of an
    // earlier one that is the same.
    std::size_t names = 0;
    for (const auto& app : Apps)
        names += 1 + app->Aliases.size();
    index.clear();
    index.reserve(names);
    for (const auto& app : Apps) {
        index.emplace_back(base::ToLower(app->ID), app);
        for (const auto& alias : app->Aliases)
            index.emplace_back(base::ToLower(alias), app);
    }
    std::stable_sort(index.begin(), index.end(), byKey);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (i + 1 < index.size() && index[i + 1].first == index[i].first) continue;
        if (kept != i) index[kept] = std::move(index[i]);
        ++kept;
    }
    index.resize(kept);
    index.shrink_to_fit();

    std::vector<std::pair<std::string, AppRef>> keyed;
    keyed.reserve(Apps.size());
    for (const auto& app : Apps)
        keyed.emplace_back(base::ToLower(app->ID), app);
    std::stable_sort(keyed.begin(), keyed.end(), byKey);
    for (std::size_t i = 0; i < keyed.size(); ++i)
        Apps[i] = std::move(keyed[i].second);
}

}  // namespace trovane::catalog
