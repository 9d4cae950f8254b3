/*
 * Answers name questions on a loaded catalog: single names, lists mixing names with @profiles, and
 * near matches. Resolve finds applications through Get, which searches the sorted index built by
 * reindex, so that must run before either finds anything; Suggest, ProfileNames and ForPlatform
 * walk the records directly.
 */
#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "catalog/internal.h"

namespace trovane::catalog {

std::optional<AppRef> Catalog::Get(std::string_view name) const {
    if (!index_) return std::nullopt;
    const auto& entries = index_->entries;
    const std::string key = base::ToLower(base::TrimSpace(name));
    // Entries are sorted by lower-cased key, each key once. The search stops at the first entry
    // not below the key, which may be another name, hence the equality test after it.
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const auto& entry, const std::string& k) { return entry.first < k; });
    if (it == entries.end() || it->first != key) return std::nullopt;
    return it->second;
}

std::pair<std::vector<AppRef>, std::vector<std::string>> Catalog::Resolve(
    const std::vector<std::string>& names) const {
    std::vector<AppRef> apps;
    std::vector<std::string> missing;
    std::unordered_set<const App*> taken;
    std::unordered_set<std::string> missed;
    // Compares record addresses, so an id and its alias add one application, at its first place.
    auto take = [&](const AppRef& app) {
        if (taken.insert(app.get()).second) apps.push_back(app);
    };
    auto miss = [&](const std::string& name) {
        if (missed.insert(name).second) missing.push_back(name);
    };
    for (const auto& raw : names) {
        std::string name = base::TrimSpace(raw);
        if (name.empty()) continue;
        if (name[0] == '@') {
            auto profile = Profiles.find(name.substr(1));
            if (profile == Profiles.end()) {
                miss(name);
                continue;
            }
            // A member beginning with '@' is looked up as a plain name, so profiles do not nest.
            for (const auto& member : profile->second) {
                if (auto app = Get(member)) {
                    take(*app);
                } else {
                    miss(member);
                }
            }
        } else if (auto app = Get(name)) {
            take(*app);
        } else {
            miss(name);
        }
    }
    return {std::move(apps), std::move(missing)};
}

std::vector<std::string> Catalog::Suggest(std::string_view name) const {
    if (!name.empty() && name[0] == '@') name.remove_prefix(1);
    std::string query = base::ToLower(name);
    std::vector<std::string> ids;
    for (const auto& app : Apps) {
        std::string id = base::ToLower(app->ID);
        // Containment is tried both ways: id "git" is suggested for "gi" and for "git-lfs". An
        // empty query matches every application.
        if (id.find(query) != std::string::npos || query.find(id) != std::string::npos ||
            base::ToLower(app->Name).find(query) != std::string::npos) {
            ids.push_back(app->ID);
        }
    }
    // Sorting before the cut keeps the five chosen independent of catalog order.
    std::sort(ids.begin(), ids.end());
    if (ids.size() > 5) ids.resize(5);
    return ids;
}

std::vector<std::string> Catalog::ProfileNames() const {
    std::vector<std::string> names;
    names.reserve(Profiles.size());
    for (const auto& entry : Profiles)
        names.push_back(entry.first);
    return names;
}

std::vector<AppRef> Catalog::ForPlatform(std::string_view os) const {
    std::vector<AppRef> apps;
    for (const auto& app : Apps) {
        if (app->TargetFor(os) != nullptr) apps.push_back(app);
    }
    return apps;
}

}  // namespace trovane::catalog
