#include "download/entry_path.h"

#include "base/text.h"

namespace trovane::download {
namespace {

constexpr int kMaxLinks = 40;  // as the Linux kernel

bool isSeparator(char c, PathRules rules) {
    return c == '/' || (rules == PathRules::Windows && c == '\\');
}

bool hasControl(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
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

// shortNameLike: "~" followed by a digit, the mark of an 8.3 short name.
bool shortNameLike(std::string_view element) {
    for (std::size_t i = element.find('~'); i != std::string_view::npos; i = element.find('~', i + 1))
        if (i + 1 < element.size() && element[i + 1] >= '0' && element[i + 1] <= '9') return true;
    return false;
}

// windowsElementOk: an element (not "." or "..") names itself on Windows.
bool windowsElementOk(std::string_view element) {
    if (element.back() == '.' || element.back() == ' ') return false;
    if (element.find_first_of("<>\"|?*:") != std::string_view::npos) return false;
    return !deviceName(element) && !shortNameLike(element);
}

bool absoluteText(std::string_view text, PathRules rules) {
    if (text.empty()) return false;
    if (isSeparator(text[0], rules)) return true;
    return rules == PathRules::Windows && text.find(':') != std::string_view::npos;
}

// splitText: the elements of text, without empty ones.
std::vector<std::string_view> splitText(std::string_view text, PathRules rules) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isSeparator(text[i], rules)) {
            if (i > start) out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// walkText applies the elements of text to at, as text; false when ".."
// passes the top or an element is refused.
bool walkText(Components& at, std::string_view text, PathRules rules) {
    for (std::string_view element : splitText(text, rules)) {
        if (element == ".") continue;
        if (element == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        if (rules == PathRules::Windows && !windowsElementOk(element)) return false;
        at.emplace_back(element);
    }
    return true;
}

}  // namespace

NameFault splitEntryName(std::string_view name, PathRules rules, Components& out) {
    out.clear();
    if (hasControl(name)) return NameFault::Control;
    if (name.empty() || absoluteText(name, rules)) return NameFault::Outside;
    if (!walkText(out, name, rules)) return NameFault::Outside;
    return NameFault::None;
}

std::optional<std::string> windowsEntryPath(std::string_view name) {
    Components parts;
    if (splitEntryName(name, PathRules::Windows, parts) != NameFault::None) return std::nullopt;
    return joinComponents(parts, '\\');
}

std::string joinComponents(const Components& parts, char sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

bool linkTextStaysInside(const Components& parent, std::string_view text, PathRules rules) {
    if (text.empty() || hasControl(text) || absoluteText(text, rules)) return false;
    Components at = parent;
    return walkText(at, text, rules);
}

namespace {

bool resolveInto(Components& at, std::string_view text, PathRules rules, const LookFn& look, int& budget) {
    if (text.empty() || hasControl(text) || absoluteText(text, rules)) return false;
    for (std::string_view element : splitText(text, rules)) {
        if (element == ".") continue;
        if (element == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        if (rules == PathRules::Windows && !windowsElementOk(element)) return false;
        at.emplace_back(element);
        DiskNode node = look(at);
        if (node.kind != DiskNode::Link) continue;
        if (!node.linkText || --budget < 0) return false;
        at.pop_back();
        if (!resolveInto(at, *node.linkText, rules, look, budget)) return false;
    }
    return true;
}

}  // namespace

std::optional<Components> resolveLink(const Components& parent, std::string_view text, PathRules rules,
                                      const LookFn& look) {
    Components at = parent;
    int budget = kMaxLinks;
    if (!resolveInto(at, text, rules, look, budget)) return std::nullopt;
    return at;
}

}  // namespace trovane::download
