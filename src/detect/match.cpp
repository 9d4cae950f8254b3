// The matching rules over a snapshot, kept apart from the snapshots so that
// every platform's tests cover them.
#include <utf8proc.h>

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "base/utf8.h"
#include "detect/detect.h"

namespace trovane::detect {
namespace {

// loweredNames: the names trimmed and lower-cased, blanks dropped, in order.
std::vector<std::string> loweredNames(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) {
        std::string n = base::ToLower(base::TrimSpace(name));
        if (!n.empty()) out.push_back(std::move(n));
    }
    return out;
}

// firstMatch walks names as the outer loop, so an earlier name wins over a
// later name that matches an earlier item.
template <typename T, typename Key, typename Match>
std::optional<T> firstMatch(const std::vector<T>& snapshot, const std::vector<std::string>& names, Key key,
                            Match match) {
    auto wanted = loweredNames(names);
    if (wanted.empty() || snapshot.empty()) return std::nullopt;
    std::vector<std::string> lowered;
    lowered.reserve(snapshot.size());
    for (const auto& item : snapshot)
        lowered.push_back(base::ToLower(key(item)));
    for (const auto& name : wanted) {
        for (size_t i = 0; i < snapshot.size(); ++i) {
            if (match(lowered[i], name)) return snapshot[i];
        }
    }
    return std::nullopt;
}

// wordRune: a letter, a digit or a mark joined to one; runes like these on
// both sides of a boundary make it the inside of one word.
bool wordRune(char32_t r) {
    if (r < 0x80) return (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// runeBefore / runeAt: the rune that ends just before at / begins at at;
// an invalid byte counts as no rune (a boundary).
std::optional<char32_t> runeAt(std::string_view s, size_t at) {
    auto d = base::DecodeRune(s.substr(at));
    if (!d.valid) return std::nullopt;
    return d.rune;
}

std::optional<char32_t> runeBefore(std::string_view s, size_t at) {
    size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    auto d = base::DecodeRune(s.substr(start, at - start));
    if (!d.valid || d.size != at - start) return std::nullopt;
    return d.rune;
}

bool wordAt(std::optional<char32_t> r) {
    return r && wordRune(*r);
}

// containsWords: want occurs in have where it neither begins nor ends inside
// a word ("git" is not in "logitech" nor in "github"). An end of want that is
// not itself a letter or digit ("python 3.14.", "(x64)") is not checked, so a
// rule may stop inside a version or start at punctuation. Both are lower-cased.
bool containsWords(std::string_view have, std::string_view want) {
    if (want.empty()) return false;
    auto last = runeBefore(want, want.size());
    const bool checkStart = wordAt(runeAt(want, 0));
    const bool checkEnd = wordAt(last);
    for (size_t at = have.find(want); at != std::string_view::npos; at = have.find(want, at + 1)) {
        const size_t end = at + want.size();
        if (checkStart && at > 0 && wordAt(runeBefore(have, at))) continue;
        if (checkEnd && end < have.size() && wordAt(runeAt(have, end))) continue;
        return true;
    }
    return false;
}

}  // namespace

std::optional<Entry> findRegistryIn(const std::vector<Entry>& snapshot,
                                    const std::vector<std::string>& names) {
    return firstMatch(
        snapshot, names, [](const Entry& e) -> const std::string& { return e.DisplayName; },
        [](const std::string& have, const std::string& want) { return containsWords(have, want); });
}

std::optional<PrinterDriver> findPrinterDriverIn(const std::vector<PrinterDriver>& snapshot,
                                                 const std::vector<std::string>& names) {
    // Catalogs write the leading part of the spooler's name so that a version
    // suffix such as "(v7.1.0)" need not be tracked: prefix only.
    return firstMatch(
        snapshot, names, [](const PrinterDriver& d) -> const std::string& { return d.Name; },
        [](const std::string& have, const std::string& want) { return base::HasPrefix(have, want); });
}

std::string driverVersion(const PrinterDriver& driver) {
    const std::string& name = driver.Name;
    auto open = name.rfind('(');
    if (open != std::string::npos) {
        auto close = name.rfind(')');
        if (close != std::string::npos && close > open) {
            std::string inside = base::TrimSpace(std::string_view(name).substr(open + 1, close - open - 1));
            if (!inside.empty()) return inside;
        }
    }
    if (driver.MajorVersion >= 1) return "v" + std::to_string(driver.MajorVersion);
    return "";
}

std::vector<Entry> dedupEntries(const std::vector<Entry>& entries) {
    std::unordered_set<std::string> seen;
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (const auto& e : entries) {
        std::string key = e.DisplayName;
        key.push_back('\0');
        key += e.DisplayVersion;
        if (seen.insert(std::move(key)).second) kept.push_back(e);
    }
    return kept;
}

}  // namespace trovane::detect
