#include "catalog/yaml_document.h"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>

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

// Line breaks are counted as libyaml counts them, so that these lines agree
// with the event marks: CR LF, CR, LF, NEL, LS and PS each end a line.
bool isBreakRune(char32_t r) {
    return r == 0x85 || r == 0x2028 || r == 0x2029;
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
// text (told by its byte-order mark) is left to libyaml's reader.
base::Expected<void> checkCharacters(std::string_view text) {
    if (isUTF16(text)) return {};
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    int line = 1;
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
            ++i;
            if (i < n && p[i] == '\n') ++i;
            ++line;
        } else if (c == '\t') {
            ++i;
        } else if (c < 0x80) {
            return base::Error(fmt::format("yaml: line {}: control characters are not allowed", line));
        } else {
            auto decoded = base::DecodeRune(text.substr(i));
            if (!decoded.valid) return base::Error(fmt::format("yaml: line {}: invalid UTF-8", line));
            if (!allowedRune(decoded.rune)) {
                return base::Error(fmt::format("yaml: line {}: control characters are not allowed", line));
            }
            if (isBreakRune(decoded.rune)) ++line;
            i += decoded.size;
        }
    }
    return {};
}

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

std::string_view viewOf(const yaml_char_t* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

bool isNullText(std::string_view s) {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

class Parser {
public:
    explicit Parser(std::string_view text) {
        ready_ = yaml_parser_initialize(&parser_) != 0;
        if (ready_) {
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                         text.size());
        }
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
        yaml_event_delete(&event_);
        return yaml_parser_parse(parser, &event_) != 0;
    }
    const yaml_event_t& operator*() const { return event_; }
    const yaml_event_t* operator->() const { return &event_; }

private:
    yaml_event_t event_{};
};

class TreeBuilder {
public:
    TreeBuilder(YamlDocument& doc, std::size_t textSize) : doc_(doc) {
        // A catalog holds a node for every ten or so bytes; room for a few
        // more spares growing the vector while the text is read.
        doc_.nodes.reserve(textSize / 8 + 16);
        doc_.children.reserve(textSize / 16 + 16);
    }

    void scalar(const yaml_event_t& e) {
        const auto& s = e.data.scalar;
        std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
        std::string_view tag = viewOf(s.tag);
        bool plain = tag.empty() && s.style == YAML_PLAIN_SCALAR_STYLE;
        if (plain && isNullText(value)) {
            add(YamlNode::Kind::Null, e, tag, false, std::string_view(), s.anchor);
        } else {
            add(YamlNode::Kind::Scalar, e, tag, plain, value, s.anchor);
        }
    }

    // alias and open return an error message, empty when all is well.
    std::string alias(const yaml_event_t& e) {
        std::string name(viewOf(e.data.alias.anchor));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
            return fmt::format("yaml: line {}: unknown anchor '{}' referenced", lineOf(e.start_mark), name);
        }
        attach(it->second);
        return {};
    }

    std::string open(YamlNode::Kind kind, const yaml_event_t& e, const yaml_char_t* tag,
                     const yaml_char_t* anchor) {
        if (open_.size() >= static_cast<std::size_t>(kMaxYamlDepth)) {
            return fmt::format("yaml: line {}: exceeded max depth of {}", lineOf(e.start_mark),
                               kMaxYamlDepth);
        }
        std::uint32_t index = add(kind, e, viewOf(tag), false, std::string_view(), anchor);
        open_.push_back({index, pending_.size()});
        return {};
    }

    void close() {
        auto [index, start] = open_.back();
        open_.pop_back();
        YamlNode& node = doc_.nodes[index];
        node.first = static_cast<std::uint32_t>(doc_.children.size());
        node.count = static_cast<std::uint32_t>(pending_.size() - start);
        doc_.children.insert(doc_.children.end(), pending_.begin() + static_cast<std::ptrdiff_t>(start),
                             pending_.end());
        pending_.resize(start);
    }

    bool empty() const { return doc_.nodes.empty(); }

private:
    struct Open {
        std::uint32_t node;
        std::size_t start;  // where its items begin in pending_
    };

    std::string_view keep(std::string_view s) {
        if (s.empty()) return {};
        auto* copy = static_cast<char*>(doc_.text->allocate(s.size(), 1));
        std::memcpy(copy, s.data(), s.size());
        return std::string_view(copy, s.size());
    }

    std::uint32_t add(YamlNode::Kind kind, const yaml_event_t& e, std::string_view tag, bool plain,
                      std::string_view value, const yaml_char_t* anchor) {
        auto index = static_cast<std::uint32_t>(doc_.nodes.size());
        YamlNode& node = doc_.nodes.emplace_back();
        node.kind = kind;
        node.plain = plain;
        node.line = lineOf(e.start_mark);
        node.tag = keep(tag);
        node.value = keep(value);
        if (anchor != nullptr) anchors_.insert_or_assign(std::string(viewOf(anchor)), index);
        attach(index);
        return index;
    }

    void attach(std::uint32_t index) {
        if (open_.empty()) {
            doc_.root = index;
        } else {
            pending_.push_back(index);
        }
    }

    YamlDocument& doc_;
    // Items of the open containers, innermost last; a container's items move
    // to doc_.children in one piece when it closes.
    std::vector<std::uint32_t> pending_;
    std::vector<Open> open_;
    std::unordered_map<std::string, std::uint32_t> anchors_;
};

base::Error parserError(yaml_parser_t* parser, std::string_view text) {
    std::string problem =
        parser->problem != nullptr ? parser->problem : "unknown problem parsing YAML content";
    switch (parser->error) {
        case YAML_MEMORY_ERROR:
            return base::Error("yaml: out of memory");
        case YAML_READER_ERROR:
            return base::Error(fmt::format("yaml: line {}: {}",
                                           lineAt(text, parser->problem_offset, parser->encoding), problem));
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

std::string ShortTag(const YamlNode& node) {
    constexpr std::string_view longPrefix = "tag:yaml.org,2002:";
    if (node.kind == YamlNode::Kind::Null) return "!!null";
    if (node.tag.starts_with(longPrefix)) return "!!" + std::string(node.tag.substr(longPrefix.size()));
    // "!" is the non-specific tag: a string, or the collection it marks.
    bool unspecific = node.tag.empty() || node.tag == "!";
    switch (node.kind) {
        case YamlNode::Kind::Sequence:
            return unspecific ? "!!seq" : std::string(node.tag);
        case YamlNode::Kind::Mapping:
            return unspecific ? "!!map" : std::string(node.tag);
        default:
            if (!unspecific) return std::string(node.tag);
            return node.plain ? resolvePlain(node.value) : "!!str";
    }
}

base::Expected<YamlDocument> ReadYaml(std::string_view text) {
    if (auto status = checkCharacters(text); !status) return status.error();
    Parser parser(text);
    if (!parser.ready()) return base::Error("yaml: out of memory");
    YamlDocument doc;
    TreeBuilder builder(doc, text.size());
    Event event;
    // Only the first document is read: the loop stops at its end, so nothing
    // after the marker that ends it is parsed.
    for (;;) {
        if (!event.next(parser.get())) return parserError(parser.get(), text);
        std::string fault;
        switch (event->type) {
            case YAML_STREAM_END_EVENT:
                return base::Error("EOF");
            case YAML_DOCUMENT_END_EVENT:
                if (builder.empty()) return base::Error("EOF");
                return doc;
            case YAML_ALIAS_EVENT:
                fault = builder.alias(*event);
                break;
            case YAML_SCALAR_EVENT:
                builder.scalar(*event);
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

}  // namespace trovane::catalog
