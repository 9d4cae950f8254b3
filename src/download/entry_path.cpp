#include "download/entry_path.h"

#include <vector>

#include "base/text.h"

namespace trovane::download {
namespace {

bool onlyDotsAndBlanks(std::string_view s) {
    return s.find_first_not_of(". ") == std::string_view::npos;
}

// deviceName: Windows opens these names as devices in any folder, with any
// extension and trailing blanks.
bool deviceName(std::string_view element) {
    std::string_view stem = element.substr(0, element.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string s = base::ToLower(stem);
    if (s == "con" || s == "prn" || s == "aux" || s == "nul" || s == "conin$" || s == "conout$") return true;
    return s.size() == 4 && (s.compare(0, 3, "com") == 0 || s.compare(0, 3, "lpt") == 0) && s[3] >= '0' &&
           s[3] <= '9';
}

}  // namespace

std::optional<std::string> windowsEntryPath(std::string_view name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
    if (name.find(':') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view element = name.substr(start, end - start);
        start = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        if (onlyDotsAndBlanks(element) || deviceName(element)) return std::nullopt;
        kept.push_back(element);
    }
    std::string out;
    for (std::string_view element : kept) {
        if (!out.empty()) out += '\\';
        out += element;
    }
    return out;
}

}  // namespace trovane::download
