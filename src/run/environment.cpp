// The child's environment: ours with the request's entries on top.
#include <algorithm>

#include "base/text.h"
#include "run/spawn.h"

namespace trovane::run {
namespace {

// nameOf is the text before the first "="; a leading "=" belongs to the name
// (Windows keeps per-drive folders as "=C:=C:\dir").
std::string_view nameOf(std::string_view entry) {
    auto eq = entry.find('=', entry.empty() ? 0 : 1);
    if (eq == std::string_view::npos) return {};
    return entry.substr(0, eq);
}

}  // namespace

std::vector<std::string> mergeEnv(const std::vector<std::string>& base, const std::vector<std::string>& extra,
                                  bool foldCase) {
    std::vector<std::string> out = base;
    for (const auto& entry : extra) {
        auto name = nameOf(entry);
        if (name.empty()) continue;
        std::erase_if(out, [&](const std::string& have) {
            auto other = nameOf(have);
            return foldCase ? base::EqualFold(other, name) : other == name;
        });
        out.push_back(entry);
    }
    return out;
}

}  // namespace trovane::run
