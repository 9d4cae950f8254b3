// Wildcard patterns over paths: "*", "?" and "[...]" within one element.
// PathExists uses the host's matcher; GlobExists is the portable walker.
#include <system_error>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

namespace trovane::platform {
namespace {

// One character of UTF-8 text: its code point and byte length (an invalid
// byte stands for itself).
struct Char {
    char32_t cp;
    size_t len;
};

// Requires i < s.size(). The lead byte gives the length, and each continuation byte adds six bits:
// C3 A9 starts as 3, then (3 << 6) | 0x29 gives U+00E9 with length 2. A failed check falls back to
// one byte, so a caller's loop still moves forward.
Char decode(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0;
    if (b < 0x80) return {b, 1};
    if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07;
    } else {
        return {b, 1};
    }
    if (i + len > s.size()) return {b, 1};
    for (size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return {b, 1};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, len};
}

// Folds ASCII letters only: with foldCase 'Q' becomes 'q', while 'É' stays as it is.
char32_t fold(char32_t c, bool foldCase) {
    return foldCase && c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// A character of the pattern, possibly escaped; nullopt when the pattern
// ends inside an escape.
std::optional<Char> patternChar(std::string_view p, size_t i, bool escapes) {
    // The returned length covers the backslash too: "\*" yields '*' with length 2, so the caller
    // steps over both bytes. i must lie inside p.
    if (escapes && p[i] == '\\') {
        if (i + 1 >= p.size()) return std::nullopt;
        const Char c = decode(p, i + 1);
        return Char{c.cp, c.len + 1};
    }
    return decode(p, i);
}

struct ClassResult {
    bool matched;
    size_t end;  // index after the closing "]"
};

// matchClass reads the class starting at p[i] == '[' and tests c against it.
// A "]" first in the class (after any negation) is a member, as in POSIX.
std::optional<ClassResult> matchClass(std::string_view p, size_t i, char32_t c, bool escapes, bool foldCase) {
    size_t j = i + 1;
    bool negate = false;
    if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        negate = true;
        ++j;
    }
    bool matched = false;
    bool first = true;
    while (true) {
        if (j >= p.size()) return std::nullopt;
        if (p[j] == ']' && !first) break;
        first = false;
        const auto lo = patternChar(p, j, escapes);
        if (!lo) return std::nullopt;
        j += lo->len;
        char32_t hi = lo->cp;
        // A '-' makes a range only when something other than "]" follows: "[a-c]" takes a to c,
        // while in "[a-]" the '-' is read as a member on the next turn.
        if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
            const auto h = patternChar(p, j + 1, escapes);
            if (!h) return std::nullopt;
            hi = h->cp;
            j += 1 + h->len;
        }
        const char32_t fc = fold(c, foldCase);
        // Folding the ends can turn a range around, so the unfolded test stands beside it. For
        // "[Z-a]" with folding, 'Z' becomes 'z' (122), above 'a' (97), and the first test finds
        // nothing; the second still finds '_' (95) between 90 and 97.
        if ((fold(lo->cp, foldCase) <= fc && fc <= fold(hi, foldCase)) || (lo->cp <= c && c <= hi)) {
            matched = true;
        }
    }
    return ClassResult{matched != negate, j + 1};
}

// Walks the element with the parsers the matcher uses, so both agree on where a class or an escape
// ends. The 0 is a dummy character: only the end of the class is used here.
bool elementValid(std::string_view p, bool escapes) {
    for (size_t i = 0; i < p.size();) {
        if (p[i] == '[') {
            const auto r = matchClass(p, i, 0, escapes, false);
            if (!r) return false;
            i = r->end;
        } else {
            const auto c = patternChar(p, i, escapes);
            if (!c) return false;
            i += c->len;
        }
    }
    return true;
}

// Runs of separators and those at either end give no empty elements: "/a//b/" becomes "a" and "b".
// The views point into s, which must outlive them.
std::vector<std::string_view> splitElements(std::string_view s, char separator) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        if (isSeparator(s[i], separator)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && !isSeparator(s[j], separator))
            ++j;
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// With escapes on, a backslash counts too: an element such as "a\*b" must go through the matcher,
// which resolves the escape, and not be joined as a literal name.
bool hasMeta(std::string_view s, bool escapes) {
    return s.find_first_of(escapes ? "*?[\\" : "*?[") != std::string_view::npos;
}

}  // namespace

// Elements are checked one by one, so a class cannot reach across a separator: "[a/b]" with
// escapes on splits into "[a" and "b]", and the first is unclosed.
bool WildcardValid(std::string_view pattern, bool escapes) {
    // On POSIX a backslash escapes, so only "/" separates elements there.
    for (std::string_view e : splitElements(pattern, escapes ? '/' : '\\')) {
        if (!elementValid(e, escapes)) return false;
    }
    return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name, bool escapes, bool foldCase) {
    // Checking up front makes a malformed pattern match nothing, even where the scan would have
    // stopped before the bad part.
    if (!elementValid(pattern, escapes)) return false;
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        // The star takes nothing at first; starP and starN record where to resume. With "*ab"
        // against "aab", 'b' fails on the second 'a', starN moves to 1, and "ab" then matches from
        // there. Only the latest star is retried.
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            const Char c = decode(name, n);
            if (pattern[p] == '?') {
                ++p;
                n += c.len;
                continue;
            }
            if (pattern[p] == '[') {
                const auto r = matchClass(pattern, p, c.cp, escapes, foldCase);
                if (r && r->matched) {
                    p = r->end;
                    n += c.len;
                    continue;
                }
            } else {
                const auto pc = patternChar(pattern, p, escapes);
                if (pc && fold(pc->cp, foldCase) == fold(c.cp, foldCase)) {
                    p += pc->len;
                    n += c.len;
                    continue;
                }
            }
        }
        // Mismatch: let the last "*" take one more character, if there was one.
        if (starP == std::string_view::npos) return false;
        p = starP;
        starN += decode(name, starN).len;
        n = starN;
    }
    // Leftover stars match the empty rest, so "a*" accepts "a"; anything else left over means the
    // name was too short.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool GlobExists(std::string_view pattern, char separator, bool foldCase) {
    const bool escapes = separator != '\\';
    if (!WildcardValid(pattern, escapes)) return false;
    const size_t volLen = volumeLength(pattern, separator);
    std::string root(pattern.substr(0, volLen));
    const std::string_view rest = pattern.substr(volLen);
    if (!rest.empty() && isSeparator(rest[0], separator)) root += separator;

    auto join = [&](const std::string& dir, std::string_view name) {
        if (dir.empty()) return std::string(name);
        std::string out = dir;
        if (!isSeparator(out.back(), separator)) out += separator;
        out += name;
        return out;
    };

    std::vector<std::string> paths{root};
    for (std::string_view elem : splitElements(rest, separator)) {
        std::vector<std::string> next;
        // A plain element is joined without touching the disk; a path that does not exist drops
        // out at a later listing or in the final check.
        if (!hasMeta(elem, escapes)) {
            for (const auto& dir : paths)
                next.push_back(join(dir, elem));
        } else {
            for (const auto& dir : paths) {
                std::error_code ec;
                std::filesystem::directory_iterator it(ToPath(dir.empty() ? "." : dir), ec), end;
                for (; !ec && it != end; it.increment(ec)) {
                    const std::string name = FromPath(it->path().filename());
                    if (WildcardMatch(elem, name, escapes, foldCase)) next.push_back(join(dir, name));
                }
            }
        }
        paths = std::move(next);
        if (paths.empty()) return false;
    }
    for (const auto& p : paths) {
        std::error_code ec;
        // symlink_status does not follow a final link, so a link whose target is gone still counts
        // as existing.
        if (std::filesystem::exists(std::filesystem::symlink_status(ToPath(p), ec))) return true;
    }
    return false;
}

bool PathExists(std::string_view s) {
    const std::string p = ExpandPath(s);
    if (p.empty()) return false;
    if (p.find_first_of("*?[") == std::string::npos) {
        std::error_code ec;
        return std::filesystem::exists(ToPath(p), ec);
    }
    return globExistsHost(p);
}

}  // namespace trovane::platform
