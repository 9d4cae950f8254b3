// JSON documents as the program writes them: members in the declared order
// (ordered_json keeps insertion order), map members by key, two-space
// indentation or compact, <, >, &, U+2028 and U+2029 escaped, invalid UTF-8
// replaced rather than thrown.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace trovane::base {

using Json = nlohmann::ordered_json;

// Indented: two spaces per level, one newline after the closing bracket.
std::string JsonIndented(const Json& value);
// Compact: no white space and no trailing newline.
std::string JsonCompact(const Json& value);

}  // namespace trovane::base
