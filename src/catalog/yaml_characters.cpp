// The characters a catalog text may hold, checked before libyaml reads it.
#include "catalog/yaml_characters.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/utf8.h"

namespace trovane::catalog {
namespace {

bool isUTF16(std::string_view text) {
    if (text.size() < 2) return false;
    auto b0 = static_cast<unsigned char>(text[0]);
    auto b1 = static_cast<unsigned char>(text[1]);
    return (b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE);
}

bool allowedRune(char32_t r) {
    return r == 0x85 || (r >= 0xA0 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
           (r >= 0x10000 && r <= 0x10FFFF);
}

// printableWord tells whether the eight bytes at p are all printable ASCII
// (0x20..0x7E), the bulk of any catalog, so they can be passed in one step.
bool printableWord(const unsigned char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    std::uint64_t x = 0;
    std::memcpy(&x, p, sizeof x);
    bool below = ((x - ones * 0x20) & ~x & highs) != 0;  // a byte < 0x20
    bool above = (((x + ones) | x) & highs) != 0;        // a byte > 0x7E
    return !below && !above;
}

// libyaml checks characters only as far as it reads, and its reader errors
// carry no line; a UTF-8 catalog is therefore checked whole, up front. UTF-16
// text (told by its byte-order mark) is left to libyaml's reader. The text
// may come in pieces; the first fault is kept.
class CharacterCheck {
public:
    // Feed checks the front of text and returns how many bytes it took:
    // unless last is set, a line break or character that may continue in
    // the next piece is left, to be handed again at that piece's front.
    std::size_t Feed(std::string_view text, bool last) {
        if (!started_) {
            if (text.size() < 2 && !last) return 0;
            started_ = true;
            utf16_ = isUTF16(text);
        }
        if (utf16_ || fault_) return text.size();
        return scan(text, last);
    }
    base::Expected<void> Result() const {
        if (fault_) return *fault_;
        return {};
    }

private:
    std::size_t scan(std::string_view text, bool last);

    bool started_ = false;
    bool utf16_ = false;
    int line_ = 1;
    std::optional<base::Error> fault_;
};

std::size_t CharacterCheck::scan(std::string_view text, bool last) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    int& line = line_;
    auto fail = [&](std::string_view what) {
        fault_ = base::Error(fmt::format("yaml: line {}: {}", line, what));
        return n;
    };
    std::size_t i = 0;
    while (i < n) {
        if (n - i >= 8 && printableWord(p + i)) {
            i += 8;
            continue;
        }
        unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F) {
            ++i;
        } else if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '\r') {
            if (i + 1 == n && !last) return i;
            ++i;
            if (i < n && p[i] == '\n') ++i;
            ++line;
        } else if (c == '\t') {
            ++i;
        } else if (c < 0x80) {
            return fail("control characters are not allowed");
        } else {
            if (n - i < 4 && !last) return i;  // no character is longer
            auto decoded = base::DecodeRune(text.substr(i));
            if (!decoded.valid) return fail("invalid UTF-8");
            if (!allowedRune(decoded.rune)) return fail("control characters are not allowed");
            if (isBreakRune(decoded.rune)) ++line;
            i += decoded.size;
        }
    }
    return n;
}

// The pieces a YamlText is read in.
constexpr std::size_t kPiece = std::size_t{1} << 16;

}  // namespace

base::Expected<void> checkCharacters(std::string_view text) {
    CharacterCheck check;
    check.Feed(text, true);
    return check.Result();
}

base::Expected<std::uint64_t> checkPieces(YamlText& text, base::Expected<void>& characters) {
    CharacterCheck check;
    std::vector<char> buf(kPiece);
    std::size_t kept = 0;
    std::uint64_t at = 0;
    for (;;) {
        auto got = text.ReadAt(at, std::span<char>(buf).subspan(kept));
        if (!got) return got.error();
        at += *got;
        const bool last = *got == 0;
        const std::size_t have = kept + *got;
        const std::size_t used = check.Feed(std::string_view(buf.data(), have), last);
        kept = have - used;
        std::memmove(buf.data(), buf.data() + used, kept);
        if (last) break;
    }
    characters = check.Result();
    return at;
}

}  // namespace trovane::catalog
