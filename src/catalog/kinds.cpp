// The closed sets of words a catalog uses for systems and installer kinds:
// decoded here once, so the rest of the program compares values, and
// written back as the very words users and scripts read.
#include <array>

#include "base/text.h"
#include "catalog/catalog.h"

namespace trovane::catalog {
namespace {

constexpr std::array<std::string_view, 3> kOSTexts = {"windows", "darwin", "linux"};
// In the order of InstallerKind; "" for Unknown.
constexpr std::array<std::string_view, 12> kKindTexts = {"",    "msi", "msu", "exe", "zip",      "tar.gz",
                                                         "deb", "rpm", "dmg", "pkg", "appimage", "inf"};

}  // namespace

std::string_view Text(OS os) {
    return kOSTexts.at(static_cast<std::size_t>(os));
}

std::optional<OS> ParseOS(std::string_view text) {
    for (OS os : kOSes)
        if (Text(os) == text) return os;
    return std::nullopt;
}

std::string_view Text(InstallerKind kind) {
    return kKindTexts.at(static_cast<std::size_t>(kind));
}

InstallerKind ParseKind(std::string_view text) {
    const std::string lower = base::ToLower(text);
    for (std::size_t i = 1; i < kKindTexts.size(); ++i)
        if (kKindTexts[i] == lower) return static_cast<InstallerKind>(i);
    return InstallerKind::Unknown;
}

InstallerKind KindOfName(std::string_view name) {
    std::string s = base::ToLower(name);
    if (auto cut = s.find_first_of("?#"); cut != std::string::npos) s.resize(cut);
    if (base::HasSuffix(s, ".tgz")) return InstallerKind::TarGz;
    for (std::size_t i = 1; i < kKindTexts.size(); ++i)
        if (base::HasSuffix(s, "." + std::string(kKindTexts[i]))) return static_cast<InstallerKind>(i);
    return InstallerKind::Unknown;
}

InstallerKind Source::KindFor(std::string_view arch) const {
    if (!Kind().empty()) return ParseKind(Kind());
    return KindOfName(URLFor(arch));
}

std::string Source::KindText(std::string_view arch) const {
    if (!Kind().empty()) return base::ToLower(Kind());
    return std::string(Text(KindOfName(URLFor(arch))));
}

}  // namespace trovane::catalog
