#include "cli/resolve.h"

#include <fmt/format.h>

#include "base/text.h"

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

}  // namespace trovane::cli
