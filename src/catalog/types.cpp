#include "base/text.h"
#include "catalog/catalog.h"

namespace trovane::catalog {

bool Detect::Empty() const {
    return Commands.empty() && Paths.empty() && Registry.empty() && PrinterDrivers.empty();
}

bool Source::SupportsArch(std::string_view arch) const {
    if (Arch().empty()) return true;
    for (const auto& a : Arch()) {
        if (base::EqualFold(a, arch)) return true;
    }
    return false;
}

bool Source::TakesURL() const {
    // Provider names compare without case everywhere, as the registry does.
    return base::EqualFold(Provider, "direct") || base::EqualFold(Provider, "driver");
}

std::string Source::URLFor(std::string_view arch) const {
    for (std::string_view key : {arch, std::string_view("default")}) {
        auto it = URLs().find(std::string(key));
        if (it != URLs().end() && !it->second.empty()) return it->second;
    }
    return URL();
}

const Target* App::TargetFor(std::string_view os) const {
    const std::optional<Target>* target = nullptr;
    if (os == "windows") {
        target = &Windows;
    } else if (os == "darwin") {
        target = &Darwin;
    } else if (os == "linux") {
        target = &Linux;
    }
    return target != nullptr && target->has_value() ? &**target : nullptr;
}

std::vector<std::string> App::Platforms() const {
    std::vector<std::string> names;
    if (Windows) names.emplace_back("windows");
    if (Darwin) names.emplace_back("darwin");
    if (Linux) names.emplace_back("linux");
    return names;
}

bool App::HasCategory(std::string_view word) const {
    for (const auto& c : Categories) {
        if (base::EqualFold(c, word)) return true;
    }
    return false;
}

}  // namespace trovane::catalog
