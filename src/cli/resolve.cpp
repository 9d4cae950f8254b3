#include "cli/resolve.h"

#include <fmt/format.h>

#include "base/text.h"
#include "detect/detect.h"
#include "platform/platform.h"

namespace trovane::cli {

base::Expected<std::vector<catalog::AppRef>> resolveApps(const catalog::Catalog& cat,
                                                         const std::vector<std::string>& names) {
    auto [apps, missing] = cat.Resolve(names);
    if (!missing.empty()) {
        std::string message = fmt::format("unknown app or profile: {}", base::Join(missing, ", "));
        if (auto similar = cat.Suggest(missing.front()); !similar.empty()) {
            message += fmt::format("\n  did you mean: {}", base::Join(similar, ", "));
        }
        message += "\n  run `trovane list` to see the catalog";
        return base::Error(message);
    }
    if (apps.empty()) return base::Error("no apps given");
    return std::move(apps);
}

std::vector<catalog::AppRef> installedApps(const catalog::Catalog& cat) {
    std::vector<catalog::AppRef> present;
    for (const auto& app : cat.ForPlatform(platform::OS())) {
        const catalog::Detect& rules = app->TargetFor(platform::OS())->Detect;
        if (rules.Empty()) continue;
        if (detect::Installed(rules).first) present.push_back(app);
    }
    return present;
}

}  // namespace trovane::cli
