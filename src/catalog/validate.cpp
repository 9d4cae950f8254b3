#include <fmt/format.h>

#include <array>
#include <unordered_set>

#include "base/text.h"
#include "catalog/internal.h"

namespace trovane::catalog {
namespace {

base::Expected<void> checkTarget(const std::string& name, const App& app, const char* os,
                                 const Target& target) {
    // Quoted only for a message: a large overlay would pay for every target.
    auto id = [&app] { return base::Quote(app.ID); };
    if (target.Sources.empty())
        return base::Error(fmt::format("{}: app {} has no {} sources", name, id(), os));
    for (std::size_t i = 0; i < target.Sources.size(); ++i) {
        const Source& src = target.Sources[i];
        if (src.Provider.empty()) {
            return base::Error(fmt::format("{}: app {} {} source {} has no provider", name, id(), os, i + 1));
        }
        // Only the lower-case spelling is held to the url rule; any other is
        // checked like a package manager's source, for an id.
        if (src.TakesURL() && src.Provider == base::ToLower(src.Provider)) {
            if (src.URL.empty() && src.URLs.empty()) {
                return base::Error(
                    fmt::format("{}: app {} {} {} source has no url or path", name, id(), os, src.Provider));
            }
        } else if (src.ID.empty()) {
            return base::Error(
                fmt::format("{}: app {} {} {} source has no id", name, id(), os, src.Provider));
        }
    }
    return {};
}

}  // namespace

base::Expected<void> validate(const Catalog& catalog, const std::string& name) {
    const auto& Apps = catalog.Apps;
    std::unordered_set<std::string> seen;
    seen.reserve(Apps.size() * 2);
    for (const auto& app : Apps) {
        if (app->ID.empty()) return base::Error(name + ": an app entry is missing an id");
        std::string key = base::ToLower(app->ID);
        if (seen.count(key) != 0) {
            return base::Error(fmt::format("{}: duplicate app id {}", name, base::Quote(app->ID)));
        }
        if (app->Name.empty())
            return base::Error(fmt::format("{}: app {} is missing a name", name, base::Quote(app->ID)));
        if (!app->Windows && !app->Darwin && !app->Linux) {
            return base::Error(
                fmt::format("{}: app {} defines no platform targets", name, base::Quote(app->ID)));
        }
        seen.insert(std::move(key));
        const std::array<std::pair<const char*, const std::optional<Target>*>, 3> targets = {
            {{"windows", &app->Windows}, {"darwin", &app->Darwin}, {"linux", &app->Linux}}};
        for (const auto& [os, target] : targets) {
            if (!target->has_value()) continue;
            if (auto status = checkTarget(name, *app, os, **target); !status) return status;
        }
    }
    return {};
}

}  // namespace trovane::catalog
