// The process-wide registry of providers by name. It is filled with the
// built-in providers on first use and only read afterwards (tests may add
// their own objects).
#include <algorithm>
#include <map>
#include <mutex>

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

struct Registry {
    std::mutex mu;
    // std::map keeps the names in byte order, which is the order of All().
    std::map<std::string, ProviderRef> byName;
};

Registry& registry() {
    static Registry r;
    static std::once_flag once;
    std::call_once(once, [] {
        for (auto& p : builtins())
            r.byName[p->Name()] = p;
    });
    return r;
}

}  // namespace

void Register(ProviderRef p) {
    if (!p) return;
    auto& r = registry();
    std::string name = p->Name();
    std::lock_guard<std::mutex> lock(r.mu);
    r.byName[name] = std::move(p);
}

std::optional<ProviderRef> Get(const std::string& name) {
    std::string key = base::ToLower(base::TrimSpace(name));
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.byName.find(key);
    if (it == r.byName.end()) return std::nullopt;
    return it->second;
}

std::vector<ProviderRef> All() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    std::vector<ProviderRef> out;
    out.reserve(r.byName.size());
    for (const auto& [name, p] : r.byName)
        out.push_back(p);
    return out;
}

std::vector<ProviderRef> ForOS(const std::string& os) {
    std::vector<ProviderRef> out;
    for (auto& p : All()) {
        auto oses = p->OSes();
        if (std::find(oses.begin(), oses.end(), os) != oses.end()) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace trovane::provider
