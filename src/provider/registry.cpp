// The built-in providers by name, made on first use and only read
// afterwards; callers that want other objects (tests) pass lists of their own.
#include <algorithm>

#include "base/text.h"
#include "provider/builtin.h"
#include "provider/provider.h"

namespace trovane::provider {
namespace {

// builtins: every provider kind this build has, in registration order.
// Adding a provider is one line here.
std::vector<ProviderRef> builtins() {
    return {
        newWinget(),
        newChoco(),
        newBrew(false),
        newBrew(true),
        newApt(),
        newRpm("dnf", {"dnf5", "dnf", "yum"}),
        newRpm("zypper", {"zypper"}),
        newPacman(),
        newFlatpak(),
        newSnap(),
        newDirect(),
        newDriver(),
    };
}

// registry: the built-in providers, ascending by Name(), made on first use
// and only read afterwards.
const std::vector<ProviderRef>& registry() {
    static const std::vector<ProviderRef> all = [] {
        std::vector<ProviderRef> list = builtins();
        std::sort(list.begin(), list.end(),
                  [](const ProviderRef& a, const ProviderRef& b) { return a->Name() < b->Name(); });
        return list;
    }();
    return all;
}

}  // namespace

std::optional<ProviderRef> Find(const std::vector<ProviderRef>& providers, const std::string& name) {
    std::string key = base::ToLower(base::TrimSpace(name));
    for (const auto& p : providers)
        if (p && p->Name() == key) return p;
    return std::nullopt;
}

std::optional<ProviderRef> Get(const std::string& name) {
    return Find(registry(), name);
}

std::vector<ProviderRef> All() {
    return registry();
}

std::vector<ProviderRef> ForOS(const std::vector<ProviderRef>& providers, const std::string& os) {
    std::vector<ProviderRef> out;
    for (const auto& p : providers) {
        auto oses = p->OSes();
        if (std::find(oses.begin(), oses.end(), os) != oses.end()) out.push_back(p);
    }
    return out;
}

std::vector<ProviderRef> ForOS(const std::string& os) {
    return ForOS(registry(), os);
}

}  // namespace trovane::provider
