/*
 * Answers questions about one application record: which words match, which link an architecture
 * gets and which target an operating system has. An OS given by name is parsed first; target
 * lookups and Platforms then go through the const Recipe, which holds the one switch from OS to
 * member. Words are compared without case.
 */
#include <utility>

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
    // The architecture's own entry goes first, then "default", then the plain URL. An empty entry
    // counts as absent: with arm64 empty and default set to A, arm64 gets A.
    for (std::string_view key : {arch, std::string_view("default")}) {
        auto it = URLs().find(std::string(key));
        if (it != URLs().end() && !it->second.empty()) return it->second;
    }
    return URL();
}

const std::optional<Target>& App::Recipe(OS os) const {
    switch (os) {
        case OS::Windows:
            return Windows;
        case OS::Darwin:
            return Darwin;
        case OS::Linux:
            break;
    }
    return Linux;
}

std::optional<Target>& App::Recipe(OS os) {
    // The object is not const here, so the cast only undoes std::as_const.
    return const_cast<std::optional<Target>&>(std::as_const(*this).Recipe(os));
}

const Target* App::TargetFor(OS os) const {
    const std::optional<Target>& target = Recipe(os);
    return target ? &*target : nullptr;
}

const Target* App::TargetFor(std::string_view os) const {
    auto parsed = ParseOS(os);
    return parsed ? TargetFor(*parsed) : nullptr;
}

std::vector<std::string> App::Platforms() const {
    std::vector<std::string> names;
    for (OS os : kOSes)
        if (Recipe(os)) names.emplace_back(Text(os));
    return names;
}

bool App::HasCategory(std::string_view word) const {
    for (const auto& c : Categories) {
        if (base::EqualFold(c, word)) return true;
    }
    return false;
}

}  // namespace trovane::catalog
