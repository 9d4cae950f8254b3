// The first YAML document of a text as a small tree of nodes, read through
// libyaml's event parser. Only the catalog decoder uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace trovane::catalog {

// Containers deeper than this are refused: a catalog never needs more than a
// handful of levels, and the decoder descends recursively.
inline constexpr int kMaxYamlDepth = 64;

struct YamlNode {
    enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };
    Kind kind = Kind::Null;
    // An untagged plain scalar: its type follows from its text (12 is an
    // int, true a bool). Quoted and block scalars are strings.
    bool plain = false;
    int line = 0;            // 1-based
    std::string_view tag;    // explicit tag, resolved ("tag:yaml.org,2002:str", "!local"); empty if none
    std::string_view value;  // a scalar's text; empty for the others
    // Sequence: the items; mapping: key, value, key, value... as a range of
    // YamlDocument::children. An alias is the index of the node it names, so
    // nodes may be shared.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

struct YamlDocument {
    std::vector<YamlNode> nodes;
    std::vector<std::uint32_t> children;
    std::uint32_t root = 0;
    // Holds the text the nodes' views point into.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> text =
        std::make_unique<std::pmr::monotonic_buffer_resource>();

    std::span<const std::uint32_t> Children(const YamlNode& node) const {
        return std::span<const std::uint32_t>(children).subspan(node.first, node.count);
    }
};

// ReadYaml reads the first document of text (UTF-8, or UTF-16 with a byte
// order mark). Errors read like the Go YAML reader's: "EOF" when the text
// holds no document, otherwise "yaml: line N: ...".
base::Expected<YamlDocument> ReadYaml(std::string_view text);

// ShortTag is the node's tag as messages show it: "!!str", "!!int", "!!seq"...
// (plain scalars resolved by the YAML core schema).
std::string ShortTag(const YamlNode& node);

}  // namespace trovane::catalog
