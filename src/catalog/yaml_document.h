// The YAML document of a text as a small tree of nodes, read through
// libyaml's event parser. Only the catalog decoder uses it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace trovane::catalog {

// Containers deeper than this are refused: a catalog never needs more than a
// handful of levels, and the decoder descends recursively.
inline constexpr int kMaxYamlDepth = 64;

// Nodes are kept small (offsets, not views): a large overlay holds hundreds of
// thousands of them when it cannot be read item by item.
struct YamlNode {
    enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };
    Kind kind = Kind::Null;
    // An untagged plain scalar: its type follows from its text (12 is an
    // int, true a bool). Quoted and block scalars are strings.
    bool plain = false;
    int line = 0;               // 1-based
    std::uint32_t tag = 0;      // index into YamlDocument::tags; 0 for none
    std::uint32_t valueAt = 0;  // a scalar's text in YamlDocument::text; empty for the others
    std::uint32_t valueSize = 0;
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
    // Every node the text holds, also those handed to a YamlItemSink and
    // dropped; the decoder's work budget is reckoned from it.
    std::size_t total = 0;
    // The scalars' texts, one after another.
    std::string text;
    // Explicit tags, resolved ("tag:yaml.org,2002:str", "!local"); the first
    // stands for none.
    std::vector<std::string> tags{std::string()};

    std::string_view Value(const YamlNode& node) const {
        return std::string_view(text).substr(node.valueAt, node.valueSize);
    }
    std::string_view Tag(const YamlNode& node) const { return tags[node.tag]; }
    std::span<const std::uint32_t> Children(const YamlNode& node) const {
        return std::span<const std::uint32_t>(children).subspan(node.first, node.count);
    }
};

// A YamlItemSink is handed each item of a sequence that is a value of the
// root mapping as soon as the item is read, so that a long list need not be
// held whole. The reader offers items only while no anchor has been seen:
// after one, a later alias may name any earlier node.
class YamlItemSink {
public:
    virtual ~YamlItemSink() = default;
    // Take is offered the complete item, the sequence and the key it is the
    // value of (indexes into doc.nodes). When it returns true the reader
    // drops the item's nodes, and the sequence's children leave it out.
    virtual bool Take(const YamlDocument& doc, std::uint32_t key, std::uint32_t sequence,
                      std::uint32_t item) = 0;
};

// A YamlText is a text read in pieces, by offset, so that a large file can
// be read more than once without being held whole.
class YamlText {
public:
    virtual ~YamlText() = default;
    // ReadAt fills buf from offset at and tells how many bytes it put
    // there: fewer than buf.size() only at the end of the text.
    virtual base::Expected<std::size_t> ReadAt(std::uint64_t at, std::span<char> buf) = 0;
};

// ReadYaml reads the one document of text (UTF-8, or UTF-16 with a byte
// order mark); a second document is an error. Errors read like the Go YAML
// reader's: "EOF" when the text holds no document, otherwise "yaml: line N: ...".
base::Expected<YamlDocument> ReadYaml(std::string_view text, YamlItemSink* sink = nullptr);
// The same for a text read in pieces: it is read through once for its
// characters, then again by the parser. An error of text.ReadAt is
// returned as it is.
base::Expected<YamlDocument> ReadYaml(YamlText& text, YamlItemSink* sink = nullptr);

// ShortTag is the node's tag as messages show it: "!!str", "!!int", "!!seq"...
// (plain scalars resolved by the YAML core schema).
std::string ShortTag(const YamlDocument& doc, const YamlNode& node);

}  // namespace trovane::catalog
