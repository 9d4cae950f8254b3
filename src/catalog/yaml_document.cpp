/*
 * Turns YAML text into the flat node tree of a YamlDocument. Both ReadYaml forms run the character
 * check over the whole text first, then set up a libyaml parser and leave the loop to readEvents,
 * which passes the events to a TreeBuilder. The builder appends nodes, child lists and scalar
 * texts to the document's arrays and, given a sink, cuts them back after each item the sink takes.
 * Parser errors become messages, with a line where one is known. ShortTag works on the finished
 * tree and finds a node's type from its tag or text.
 */
#include "catalog/yaml_document.h"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include "catalog/internal.h"
#include "catalog/yaml_characters.h"

namespace trovane::catalog {
namespace {

// What libyaml's read handler reads: text up to the size the check found.
struct PieceInput {
    YamlText& text;
    // Reading stops here even if the text has grown since, because only this much went through the
    // character check.
    std::uint64_t size = 0;
    std::uint64_t at = 0;
    // Kept aside since the handler can only tell libyaml that it failed; ReadYaml returns this in
    // place of the parser's own error.
    std::optional<base::Error> error;

    static int read(void* data, unsigned char* buffer, std::size_t size, std::size_t* sizeRead) {
        auto& in = *static_cast<PieceInput*>(data);
        *sizeRead = 0;
        if (in.at >= in.size) return 1;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, in.size - in.at));
        auto got = in.text.ReadAt(in.at, std::span<char>(reinterpret_cast<char*>(buffer), want));
        if (!got) {
            in.error = got.error();
            return 0;
        }
        in.at += *got;
        *sizeRead = *got;
        return 1;
    }
};

// The line holding byte offset of text, for libyaml's reader errors, which
// give an offset instead of a mark.
int lineAt(std::string_view text, std::size_t offset, yaml_encoding_t encoding) {
    const bool wide = encoding == YAML_UTF16LE_ENCODING || encoding == YAML_UTF16BE_ENCODING;
    const std::size_t width = wide ? 2 : 1;
    offset = std::min(offset, text.size());
    auto unitAt = [&](std::size_t i) -> unsigned {
        auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(text[k])); };
        if (!wide) return b(i);
        return encoding == YAML_UTF16LE_ENCODING ? (b(i) | b(i + 1) << 8) : (b(i) << 8 | b(i + 1));
    };
    int line = 1;
    for (std::size_t i = 0; i + width <= offset; i += width) {
        unsigned unit = unitAt(i);
        // NEL, LS and PS are looked for only in UTF-16, where each is one unit; in UTF-8 a lone
        // 0x85 byte may belong to another character. A CR before an LF is skipped so that the pair
        // counts once: for a, CR, LF, b and offset 3, the LF alone raises the line to 2.
        if (unit == '\n' || (wide && isBreakRune(unit))) {
            ++line;
        } else if (unit == '\r' && !(i + 2 * width <= text.size() && unitAt(i + width) == '\n')) {
            ++line;
        }
    }
    return line;
}

int lineOf(const yaml_mark_t& mark) {
    return mark.line >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                        : static_cast<int>(mark.line) + 1;
}

// An absent tag or anchor is a null pointer in the event and becomes an empty view here.
std::string_view viewOf(const yaml_char_t* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// The spellings are matched exactly, so nULL stays a string; an empty plain value, as after
// "key:", is null.
bool isNullText(std::string_view s) {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Owns a libyaml parser but only borrows its input, which must outlive it. If initialization
// fails, ready is false and the parser is neither given input nor deleted.
class Parser {
public:
    explicit Parser(std::string_view text) {
        ready_ = yaml_parser_initialize(&parser_) != 0;
        if (ready_) {
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                         text.size());
        }
    }
    explicit Parser(PieceInput& input) {
        ready_ = yaml_parser_initialize(&parser_) != 0;
        if (ready_) yaml_parser_set_input(&parser_, &PieceInput::read, &input);
    }
    ~Parser() {
        if (ready_) yaml_parser_delete(&parser_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool ready() const { return ready_; }
    yaml_parser_t* get() { return &parser_; }

private:
    yaml_parser_t parser_{};
    bool ready_ = false;
};

// One event, released whichever way the loop leaves.
class Event {
public:
    Event() = default;
    ~Event() { yaml_event_delete(&event_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool next(yaml_parser_t* parser) {
        // Releases the last event, so views into its strings end here; the builder copies what it
        // keeps. The first call finds a zeroed event, for which there is nothing to release.
        yaml_event_delete(&event_);
        return yaml_parser_parse(parser, &event_) != 0;
    }
    const yaml_event_t& operator*() const { return event_; }
    const yaml_event_t* operator->() const { return &event_; }

private:
    yaml_event_t event_{};
};

// Builds the tree from events in text order. Open containers form a stack, and the indexes of
// their items gather in pending_ until close moves them to doc_.children. For "a: [1, 2]" the
// mapping is node 0, the key 1, the list 2 and its items 3 and 4; closing the list stores children
// 3, 4 and leaves 1, 2 pending, which closing the mapping stores after them.
class TreeBuilder {
public:
    TreeBuilder(YamlDocument& doc, YamlItemSink* sink) : doc_(doc), sink_(sink) {}

    // Each step returns an error message, empty when all is well.
    std::string scalar(const yaml_event_t& e) {
        const auto& s = e.data.scalar;
        std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
        std::string_view tag = viewOf(s.tag);
        bool plain = tag.empty() && s.style == YAML_PLAIN_SCALAR_STYLE;
        // A null keeps neither text nor the plain mark; a quoted or tagged empty scalar is not
        // null.
        bool null = plain && isNullText(value);
        if (!add(null ? YamlNode::Kind::Null : YamlNode::Kind::Scalar, e, tag, plain && !null,
                 null ? std::string_view() : value, s.anchor)) {
            return "yaml: out of memory";
        }
        if (open_.size() == 2) offer();
        return {};
    }

    std::string alias(const yaml_event_t& e) {
        std::string name(viewOf(e.data.alias.anchor));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
            return fmt::format("yaml: line {}: unknown anchor '{}' referenced", lineOf(e.start_mark),
                               Excerpt(name));
        }
        // The alias adds no node, only another reference to the named one, and total stays as it
        // is. It is not offered to the sink, since a known anchor has already ended the offers.
        attach(it->second);
        return {};
    }

    std::string open(YamlNode::Kind kind, const yaml_event_t& e, const yaml_char_t* tag,
                     const yaml_char_t* anchor) {
        // With a limit of 64, the 64th nested container is still accepted and the 65th is refused.
        if (open_.size() >= static_cast<std::size_t>(kMaxYamlDepth)) {
            return fmt::format("yaml: line {}: exceeded max depth of {}", lineOf(e.start_mark),
                               kMaxYamlDepth);
        }
        // A sequence that is a value of the root mapping may hand its items
        // to the sink; its key is the node just before it.
        std::uint32_t key = kNone;
        // Keys and values alternate, so an odd number of pending nodes means a value comes next:
        // after "a: 1" and "b:" there are three, and the last is the key b. An even number would
        // make the sequence itself a key.
        if (sink_ != nullptr && kind == YamlNode::Kind::Sequence && open_.size() == 1 &&
            doc_.nodes[open_[0].node].kind == YamlNode::Kind::Mapping &&
            (pending_.size() - open_[0].start) % 2 == 1) {
            // Must be read before add puts the sequence on top of pending_.
            key = pending_.back();
        }
        std::uint32_t index = 0;
        if (!add(kind, e, viewOf(tag), false, std::string_view(), anchor, &index)) {
            return "yaml: out of memory";
        }
        // The start is taken after add, so the container's own index lies below it and stays with
        // its parent.
        open_.push_back({index, pending_.size(), key});
        return {};
    }

    void close() {
        auto [index, start, key] = open_.back();
        open_.pop_back();
        YamlNode& node = doc_.nodes[index];
        node.first = static_cast<std::uint32_t>(doc_.children.size());
        node.count = static_cast<std::uint32_t>(pending_.size() - start);
        doc_.children.insert(doc_.children.end(), pending_.begin() + static_cast<std::ptrdiff_t>(start),
                             pending_.end());
        pending_.resize(start);
        // pending_ is already cut back, so its last entry is the container just closed, now a
        // complete item.
        if (open_.size() == 2) offer();
    }

    bool empty() const { return doc_.total == 0; }

private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    struct Open {
        std::uint32_t node;
        std::size_t start;  // where its items begin in pending_
        std::uint32_t key;  // for a sequence whose items go to the sink; kNone otherwise
    };

    // Where the item being read began, to drop it once the sink took it.
    struct Mark {
        std::size_t nodes = 0;
        std::size_t children = 0;
        std::size_t text = 0;
    };

    bool keep(std::string_view s, std::uint32_t& at) {
        if (doc_.text.size() + s.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        at = static_cast<std::uint32_t>(doc_.text.size());
        doc_.text.append(s);
        return true;
    }

    std::uint32_t tagIndex(std::string_view tag) {
        if (tag.empty()) return 0;
        // doc_.tags begins with the empty entry for no tag, so the first explicit tag gets index
        // 1.
        auto [it, fresh] = tags_.try_emplace(std::string(tag), static_cast<std::uint32_t>(doc_.tags.size()));
        if (fresh) doc_.tags.emplace_back(tag);
        return it->second;
    }

    bool add(YamlNode::Kind kind, const yaml_event_t& e, std::string_view tag, bool plain,
             std::string_view value, const yaml_char_t* anchor, std::uint32_t* added = nullptr) {
        if (doc_.nodes.size() >= kNone) return false;
        // A node added at this depth starts a new item. The mark is set before anything is stored,
        // and nodes nested deeper leave it alone.
        if (open_.size() == 2 && open_[1].key != kNone) {
            mark_ = {doc_.nodes.size(), doc_.children.size(), doc_.text.size()};
        }
        YamlNode node;
        node.kind = kind;
        node.plain = plain;
        node.line = lineOf(e.start_mark);
        node.tag = tagIndex(tag);
        if (!keep(value, node.valueAt)) return false;
        node.valueSize = static_cast<std::uint32_t>(value.size());
        auto index = static_cast<std::uint32_t>(doc_.nodes.size());
        doc_.nodes.push_back(node);
        ++doc_.total;
        if (anchor != nullptr) {
            // A name used again replaces the earlier one, so an alias means the latest anchor
            // before it.
            anchors_.insert_or_assign(std::string(viewOf(anchor)), index);
            anchored_ = true;
        }
        attach(index);
        if (added != nullptr) *added = index;
        return true;
    }

    void attach(std::uint32_t index) {
        if (open_.empty()) {
            doc_.root = index;
        } else {
            pending_.push_back(index);
        }
    }

    // offer hands the item just completed in the innermost open container
    // (open_[1]) to the sink, and forgets it when taken.
    void offer() {
        const Open& sequence = open_[1];
        if (sequence.key == kNone || anchored_) return;
        // The sequence is still open, so its first and count are zero during the call.
        if (!sink_->Take(doc_, sequence.key, sequence.node, pending_.back())) return;
        pending_.pop_back();
        // An item held in nodes 3 to 7 is cut off at 3, and the next one starts at 3 again, so the
        // item's indexes must not be used after Take returns. Tags and total are not cut back.
        doc_.nodes.resize(mark_.nodes);
        doc_.children.resize(mark_.children);
        doc_.text.resize(mark_.text);
    }

    YamlDocument& doc_;
    YamlItemSink* sink_;
    // Items of the open containers, innermost last; a container's items move
    // to doc_.children in one piece when it closes.
    std::vector<std::uint32_t> pending_;
    std::vector<Open> open_;
    std::unordered_map<std::string, std::uint32_t> anchors_;
    std::unordered_map<std::string, std::uint32_t> tags_;
    // Once set it stays set, so the item that holds the first anchor is kept, and later ones too.
    bool anchored_ = false;
    Mark mark_;
};

// TextFront: the front of the text that a parser error's offset needs.
using TextFront = std::function<std::string_view(std::size_t offset)>;

base::Error parserError(yaml_parser_t* parser, const TextFront& front) {
    std::string problem =
        parser->problem != nullptr ? parser->problem : "unknown problem parsing YAML content";
    switch (parser->error) {
        case YAML_MEMORY_ERROR:
            return base::Error("yaml: out of memory");
        // Reader errors have only an offset, so the text before it is fetched and its breaks
        // counted; other errors carry a mark.
        case YAML_READER_ERROR:
            return base::Error(fmt::format(
                "yaml: line {}: {}",
                lineAt(front(parser->problem_offset), parser->problem_offset, parser->encoding), problem));
        default:
            return base::Error(fmt::format("yaml: line {}: {}", lineOf(parser->problem_mark), problem));
    }
}

bool allDigits(std::string_view s, std::string_view digits) {
    if (s.empty()) return false;
    for (char c : s) {
        if (digits.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool isInt(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    // A prefix needs at least one digit after it: -0x1F is an int, 0x is not. 017 has no prefix
    // letter and is taken as decimal digits.
    if (s.size() > 2 && s[0] == '0') {
        switch (s[1]) {
            case 'x':
            case 'X':
                return allDigits(s.substr(2), "0123456789abcdefABCDEF");
            case 'o':
            case 'O':
                return allDigits(s.substr(2), "01234567");
            case 'b':
            case 'B':
                return allDigits(s.substr(2), "01");
            default:
                break;
        }
    }
    return allDigits(s, "0123456789");
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isFloat(std::string_view s) {
    auto digits = [&s]() {
        std::size_t n = 0;
        while (n < s.size() && s[n] >= '0' && s[n] <= '9')
            ++n;
        s.remove_prefix(n);
        return n;
    };
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        if (digits() == 0) return false;
    } else {
        if (digits() == 0) return false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            // Digits after the point may be missing: "1." is a float, while "." alone is not.
            digits();
        }
    }
    if (!s.empty() && (s[0] == 'e' || s[0] == 'E')) {
        s.remove_prefix(1);
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
        if (digits() == 0) return false;
    }
    return s.empty();
}

std::string resolvePlain(std::string_view value) {
    static constexpr std::array<std::string_view, 6> bools = {"true",  "True",  "TRUE",
                                                              "false", "False", "FALSE"};
    static constexpr std::array<std::string_view, 12> floats = {
        ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"};
    if (isNullText(value)) return "!!null";
    for (auto b : bools) {
        if (value == b) return "!!bool";
    }
    for (auto f : floats) {
        if (value == f) return "!!float";
    }
    if (value == "<<") return "!!merge";
    // Underscores may separate digits, so 1_000 is tested as 1000 and is an int, but _1 stays a
    // string. Ints are tested first because plain digits also fit the float pattern.
    std::string plain;
    for (char c : value) {
        if (c != '_') plain.push_back(c);
    }
    if (!value.empty() && value[0] != '_') {
        if (isInt(plain)) return "!!int";
        if (isFloat(plain)) return "!!float";
    }
    return "!!str";
}

}  // namespace

std::string ShortTag(const YamlDocument& doc, const YamlNode& node) {
    constexpr std::string_view longPrefix = "tag:yaml.org,2002:";
    std::string_view tag = doc.Tag(node);
    if (node.kind == YamlNode::Kind::Null) return "!!null";
    if (tag.starts_with(longPrefix)) return "!!" + std::string(tag.substr(longPrefix.size()));
    // "!" is the non-specific tag: a string, or the collection it marks.
    bool unspecific = tag.empty() || tag == "!";
    switch (node.kind) {
        case YamlNode::Kind::Sequence:
            return unspecific ? "!!seq" : std::string(tag);
        case YamlNode::Kind::Mapping:
            return unspecific ? "!!map" : std::string(tag);
        default:
            if (!unspecific) return std::string(tag);
            return node.plain ? resolvePlain(doc.Value(node)) : "!!str";
    }
}

namespace {

base::Expected<YamlDocument> readEvents(Parser& parser, const TextFront& front, YamlItemSink* sink) {
    if (!parser.ready()) return base::Error("yaml: out of memory");
    YamlDocument doc;
    TreeBuilder builder(doc, sink);
    Event event;
    // A catalog file holds one document: after its end only the end of the
    // stream may follow. A further document is refused rather than ignored,
    // and is not parsed beyond its start.
    for (;;) {
        // An error can come after items were handed to the sink, and what it took is not called
        // back.
        if (!event.next(parser.get())) return parserError(parser.get(), front);
        std::string fault;
        switch (event->type) {
            case YAML_STREAM_END_EVENT:
                return base::Error("EOF");
            case YAML_DOCUMENT_END_EVENT:
                if (builder.empty()) return base::Error("EOF");
                if (!event.next(parser.get())) return parserError(parser.get(), front);
                if (event->type != YAML_STREAM_END_EVENT) {
                    return base::Error(fmt::format("yaml: line {}: catalog files hold one document",
                                                   lineOf(event->start_mark)));
                }
                return doc;
            case YAML_ALIAS_EVENT:
                fault = builder.alias(*event);
                break;
            case YAML_SCALAR_EVENT:
                fault = builder.scalar(*event);
                break;
            case YAML_SEQUENCE_START_EVENT:
                fault = builder.open(YamlNode::Kind::Sequence, *event, event->data.sequence_start.tag,
                                     event->data.sequence_start.anchor);
                break;
            case YAML_MAPPING_START_EVENT:
                fault = builder.open(YamlNode::Kind::Mapping, *event, event->data.mapping_start.tag,
                                     event->data.mapping_start.anchor);
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                builder.close();
                break;
            default:  // stream and document start, no event
                break;
        }
        if (!fault.empty()) return base::Error(fault);
    }
}

}  // namespace

base::Expected<YamlDocument> ReadYaml(std::string_view text, YamlItemSink* sink) {
    // Comes first, so in UTF-8 text a bad character anywhere is reported before a syntax error,
    // and before the sink sees an item.
    if (auto status = checkCharacters(text); !status) return status.error();
    Parser parser(text);
    return readEvents(
        parser, [text](std::size_t) { return text; }, sink);
}

base::Expected<YamlDocument> ReadYaml(YamlText& text, YamlItemSink* sink) {
    base::Expected<void> characters;
    auto size = checkPieces(text, characters);
    if (!size) return size.error();
    if (!characters) return characters.error();
    // Declared before the parser, which holds its address and so must be destroyed first.
    PieceInput input{text, *size, 0, std::nullopt};
    Parser parser(input);
    // Only a reader error needs the text, up to its offset and a line
    // break after it; the text is read again for it.
    std::string front;
    auto readFront = [&](std::size_t offset) -> std::string_view {
        // The eight bytes more let lineAt see an LF that follows a CR just before the offset.
        front.resize(static_cast<std::size_t>(std::min<std::uint64_t>(offset + 8, *size)));
        auto got = text.ReadAt(0, std::span<char>(front));
        front.resize(got ? *got : 0);
        return front;
    };
    auto doc = readEvents(parser, readFront, sink);
    if (!doc && input.error) return *input.error;
    return doc;
}

}  // namespace trovane::catalog
