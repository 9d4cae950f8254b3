// The first YAML document of a text as a small tree of nodes, read through
// yaml-cpp's event interface. Only the catalog decoder uses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace trovane::catalog {

// Containers deeper than this are refused: yaml-cpp descends recursively, and
// a catalog never needs more than a handful of levels.
inline constexpr int kMaxYamlDepth = 64;

struct YamlNode {
    enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };
    Kind kind = Kind::Null;
    int line = 0;     // 1-based
    std::string tag;  // yaml-cpp's tag: "?" plain, "!" quoted or block, else explicit
    std::string value;
    // Sequence: the items; mapping: key, value, key, value... An alias is the
    // index of the node it names, so nodes may be shared.
    std::vector<std::uint32_t> children;
};

struct YamlDocument {
    std::vector<YamlNode> nodes;
    std::uint32_t root = 0;
};

// ReadYaml reads the first document of text. Errors read like the Go YAML
// reader's: "EOF" when the text holds no document, otherwise "yaml: line N: ...".
base::Result<YamlDocument> ReadYaml(std::string_view text);

// ShortTag is the node's tag as messages show it: "!!str", "!!int", "!!seq"...
// (plain scalars resolved by the YAML core schema).
std::string ShortTag(const YamlNode& node);

}  // namespace trovane::catalog
