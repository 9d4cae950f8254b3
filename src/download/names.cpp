// File names for downloads: from the URL, from Content-Disposition (with
// RFC 2231 "filename*"), always reduced to one path element so that a server
// cannot make the downloader write outside its folder.
#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "base/text.h"
#include "download/download.h"

namespace trovane::download {
namespace {

// -1 marks a character that is no hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict decoding: one malformed escape spoils the whole text instead of being copied as it
// stands. "a%20b" gives "a b", while "a%2" and "a%zz" give nothing. A "+" stays a plus.
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// lastElement: trailing slashes dropped, what follows the last "/"; "." for
// an empty path and "/" for one of slashes only.
std::string lastElement(std::string_view p) {
    if (p.empty()) return ".";
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    if (p == "/") return "/";
    auto slash = p.rfind('/');
    if (slash != std::string_view::npos) p = p.substr(slash + 1);
    return p.empty() ? "/" : std::string(p);
}

// urlPath: the decoded path of a URL, nothing when the text is no URL.
std::optional<std::string> urlPath(std::string_view url) {
    // Control characters are refused in the raw text only; an escape such as %0A passes here and
    // is decoded at the end.
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
    if (auto q = url.find('?'); q != std::string_view::npos) url = url.substr(0, q);
    if (!url.empty() && url[0] == ':') return std::nullopt;
    // A scheme is letters, digits, "+", "-", "." before the first ":".
    auto colon = url.find(':');
    // If the text before the colon does not have the form of a scheme, the colon is taken as part
    // of the path and nothing is cut.
    if (colon != std::string_view::npos) {
        bool scheme = std::isalpha(static_cast<unsigned char>(url[0]));
        for (std::size_t i = 0; i < colon && scheme; ++i) {
            char c = url[i];
            scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }
        if (scheme) url = url.substr(colon + 1);
    }
    if (url.substr(0, 2) == "//") {
        url = url.substr(2);
        auto slash = url.find('/');
        // A host with no slash after it has an empty path, which filenameFromURL turns into its
        // default name.
        url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    }
    return percentDecode(url);
}

bool isTSpecial(char c) {
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

// Besides the special characters, this rules out spaces, controls and bytes from 0x7f up. An
// unquoted value with a non-ASCII letter therefore ends early, and dispositionFilename gives up on
// the header.
bool isTokenChar(char c) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

void skipSpace(std::string_view& s) {
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t'))
        s.remove_prefix(1);
}

// Consumes the token from s. An empty result means that s is at its end or at a character no token
// may hold, and s is then unchanged.
std::string takeToken(std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && isTokenChar(s[n]))
        ++n;
    std::string tok(s.substr(0, n));
    s.remove_prefix(n);
    return tok;
}

// takeValue: a token or a quoted string (backslash escapes one character).
std::optional<std::string> takeValue(std::string_view& s) {
    if (s.empty() || s[0] != '"') {
        std::string tok = takeToken(s);
        if (tok.empty()) return std::nullopt;
        return tok;
    }
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        // A backslash escapes only a special character, so Windows paths survive.
        if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) c = s[++i];
        out.push_back(c);
    }
    return std::nullopt;  // unterminated
}

// decode2231: charset'language'percent-encoded, for UTF-8 and US-ASCII.
std::optional<std::string> decode2231(std::string_view v) {
    // UTF-8'en'a%20b.exe gives "a b.exe"; the language between the quotes is skipped. Two quotes
    // are required, though both the charset check and the decoding ignore what the language says.
    auto first = v.find('\'');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = v.find('\'', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string charset = base::ToLower(v.substr(0, first));
    if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
    return percentDecode(v.substr(second + 1));
}

}  // namespace

// Reduces a name to its last path element, or to "" when no usable name is left, which callers
// take as a sign to fall back.
std::string sanitize(std::string_view name) {
    std::string s = base::TrimSpace(name);
    if (s.find('\0') != std::string::npos) return "";
    // Backslashes count as separators on every platform, so "..\dir\a.exe" becomes "a.exe".
    for (char& c : s)
        if (c == '\\') c = '/';
    std::string last = lastElement(s);
    if (last == "." || last == "/" || last == "..") return "";
    return last;
}

std::string filenameFromURL(std::string_view url) {
    auto path = urlPath(url);
    if (!path) return "installer.bin";
    std::string name = sanitize(lastElement(*path));
    if (name.empty() || name == "." || name == "/") return "installer.bin";
    return name;
}

// Collects all parameters first and chooses afterwards, so their order in the header does not
// matter. A syntax error anywhere gives "", even if a good filename came earlier. The result is
// raw: it may hold slashes until sanitize has run.
std::string dispositionFilename(std::string_view value) {
    std::string_view s = value;
    skipSpace(s);
    // The disposition type, such as "attachment", must be present, but its value is not used.
    if (takeToken(s).empty()) return "";
    std::map<std::string, std::string> params;
    for (;;) {
        skipSpace(s);
        if (s.empty()) break;
        if (s[0] != ';') return "";
        s.remove_prefix(1);
        skipSpace(s);
        if (s.empty()) break;  // a trailing ";" is tolerated
        // Lower-cased, so "FileName" and "filename" count as the same parameter and as a repeat.
        std::string key = base::ToLower(takeToken(s));
        if (key.empty()) return "";
        skipSpace(s);
        if (s.empty() || s[0] != '=') return "";
        s.remove_prefix(1);
        skipSpace(s);
        auto v = takeValue(s);
        if (!v) return "";
        if (!params.emplace(key, *v).second) return "";  // a repeated parameter spoils the value
    }
    // The encoded form wins over the plain one. If it cannot be decoded, the search goes on to the
    // forms below.
    if (auto it = params.find("filename*"); it != params.end()) {
        if (auto decoded = decode2231(it->second)) return *decoded;
    }
    // RFC 2231 continuations: filename*0, filename*1 ... each optionally "*"-encoded.
    if (params.count("filename*0") || params.count("filename*0*")) {
        std::string joined;
        // Pieces are joined from 0 up until a number is missing or a piece fails to decode; what
        // was joined before that is kept. "foo" in filename*0 and "bar.zip" in filename*1 give
        // "foobar.zip".
        for (int i = 0;; ++i) {
            std::string k = "filename*" + std::to_string(i);
            if (auto it = params.find(k); it != params.end()) {
                joined += it->second;
            } else if (auto enc = params.find(k + "*"); enc != params.end()) {
                // Only the first piece carries the charset and language prefix; later encoded
                // pieces are plain percent-encoding.
                auto d = i == 0 ? decode2231(enc->second) : percentDecode(enc->second);
                if (!d) break;
                joined += *d;
            } else {
                break;
            }
        }
        if (!joined.empty()) return joined;
    }
    if (auto it = params.find("filename"); it != params.end()) return it->second;
    return "";
}

// A header that yields no usable name is treated like a missing one. With no URL either, the
// result is "" and the choice is left to the caller.
std::string filenameFromResponse(std::string_view contentDisposition, std::string_view finalURL) {
    if (!contentDisposition.empty()) {
        std::string name = sanitize(dispositionFilename(contentDisposition));
        if (!name.empty()) return name;
    }
    if (!finalURL.empty()) return filenameFromURL(finalURL);
    return "";
}

}  // namespace trovane::download
