// The character check a catalog text passes before libyaml reads it:
// libyaml checks characters only as far as it reads, and its reader errors
// carry no line.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/expected.h"
#include "catalog/yaml_document.h"

namespace trovane::catalog {

// Line breaks are counted as libyaml counts them, so that these lines agree
// with the event marks: CR LF, CR, LF, NEL, LS and PS each end a line.
inline bool isBreakRune(char32_t r) {
    return r == 0x85 || r == 0x2028 || r == 0x2029;
}

// checkCharacters: the first fault of a whole text ("yaml: line N: ...").
base::Expected<void> checkCharacters(std::string_view text);

// checkPieces reads text through once, checking its characters, and tells
// its size. A read error comes before any fault of the characters, as if
// the text had been read whole first.
base::Expected<std::uint64_t> checkPieces(YamlText& text, base::Expected<void>& characters);

}  // namespace trovane::catalog
