// The line format shared by fake-tool and its test-support library: the
// scenario file the tests write and the calls log the fake appends to.
//
// Every line is "<key> <value>"; a value list is joined by tab characters.
// Values are escaped so that a line never holds a raw control byte: the
// backslash and bytes below 0x20 (tab and line feed too) and 0x7f are written
// as \xNN. Everything else, invalid UTF-8 included, stays as it is. A list
// puts a tab before each item.
//
// Plain standard C++ only: fake-tool is built for Windows as well.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovane::fakes::format {

inline constexpr const char* kScenarioFile = "scenario.txt";
inline constexpr const char* kCallsFile = "calls.log";
inline constexpr const char* kStateDir = "state";
inline constexpr const char* kDirVariable = "FAKE_TOOL_DIR";

inline std::string Escape(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c < 0x20 || c == 0x7f) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && HexValue(s[i + 2]) >= 0 &&
            HexValue(s[i + 3]) >= 0) {
            out.push_back(static_cast<char>(HexValue(s[i + 2]) * 16 + HexValue(s[i + 3])));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// EscapeList writes each item behind a tab, so that no items ("") and one
// empty item ("\t") differ.
inline std::string EscapeList(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out.push_back('\t');
        out += Escape(item);
    }
    return out;
}

inline std::vector<std::string> UnescapeList(std::string_view s) {
    std::vector<std::string> out;
    if (!s.empty() && s[0] == '\t')
        s.remove_prefix(1);
    else if (s.empty())
        return out;
    for (;;) {
        auto tab = s.find('\t');
        out.push_back(Unescape(s.substr(0, tab)));
        if (tab == std::string_view::npos) break;
        s.remove_prefix(tab + 1);
    }
    return out;
}

// Line splits "key value" at the first space; the value may be empty.
inline std::pair<std::string_view, std::string_view> Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) return {line, {}};
    return {line.substr(0, sp), line.substr(sp + 1)};
}

}  // namespace trovane::fakes::format
