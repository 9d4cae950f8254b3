#include "catalog/yaml_document.h"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <array>
#include <exception>
#include <istream>
#include <streambuf>

#include "base/utf8.h"

namespace trovane::catalog {
namespace {

// Lets yaml-cpp read the caller's bytes without copying them into a stream.
class ViewBuffer : public std::streambuf {
public:
    explicit ViewBuffer(std::string_view text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

int lineOf(const YAML::Mark& mark) {
    return mark.line < 0 ? 0 : mark.line + 1;
}

class TreeBuilder : public YAML::EventHandler {
public:
    explicit TreeBuilder(YamlDocument& doc) : doc_(doc) {}

    bool finished() const { return finished_; }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override { finished_ = true; }

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        add(YamlNode::Kind::Null, mark, std::string(), std::string(), anchor);
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        if (anchor >= anchors_.size() || anchors_[anchor] == kNone) {
            throw YAML::ParserException(mark, "unknown anchor");
        }
        attach(anchors_[anchor]);
    }
    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        add(YamlNode::Kind::Scalar, mark, tag, value, anchor);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(YamlNode::Kind::Sequence, mark, tag, anchor);
    }
    void OnSequenceEnd() override { open_.pop_back(); }
    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(YamlNode::Kind::Mapping, mark, tag, anchor);
    }
    void OnMapEnd() override { open_.pop_back(); }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    std::uint32_t add(YamlNode::Kind kind, const YAML::Mark& mark, const std::string& tag,
                      const std::string& value, YAML::anchor_t anchor) {
        auto index = static_cast<std::uint32_t>(doc_.nodes.size());
        YamlNode& node = doc_.nodes.emplace_back();
        node.kind = kind;
        node.line = lineOf(mark);
        node.tag = tag;
        node.value = value;
        if (anchor != YAML::NullAnchor) {
            if (anchors_.size() <= anchor) anchors_.resize(anchor + 1, kNone);
            anchors_[anchor] = index;
        }
        attach(index);
        return index;
    }

    void open(YamlNode::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
        // Refuse before yaml-cpp recurses any further.
        if (open_.size() >= static_cast<std::size_t>(kMaxYamlDepth)) {
            throw YAML::ParserException(mark, fmt::format("exceeded max depth of {}", kMaxYamlDepth));
        }
        open_.push_back(add(kind, mark, tag, std::string(), anchor));
    }

    void attach(std::uint32_t index) {
        if (open_.empty()) {
            doc_.root = index;
        } else {
            doc_.nodes[open_.back()].children.push_back(index);
        }
    }

    YamlDocument& doc_;
    std::vector<std::uint32_t> open_;
    std::vector<std::uint32_t> anchors_;
    bool finished_ = false;
};

bool allowedRune(char32_t r) {
    return r == 0x85 || (r >= 0xA0 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
           (r >= 0x10000 && r <= 0x10FFFF);
}

// yaml-cpp quietly replaces broken UTF-8 and passes control characters
// through; a catalog with either is refused instead. UTF-16 text (told by
// its byte-order mark) is left to yaml-cpp, which decodes it.
base::Status checkCharacters(std::string_view text) {
    if (text.size() >= 2) {
        auto b0 = static_cast<unsigned char>(text[0]);
        auto b1 = static_cast<unsigned char>(text[1]);
        if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE)) return {};
    }
    int line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '\n') {
                ++line;
            } else if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
                return base::Error(fmt::format("yaml: line {}: control characters are not allowed", line));
            }
            ++i;
            continue;
        }
        auto decoded = base::DecodeRune(text.substr(i));
        if (!decoded.valid) return base::Error(fmt::format("yaml: line {}: invalid UTF-8", line));
        if (!allowedRune(decoded.rune)) {
            return base::Error(fmt::format("yaml: line {}: control characters are not allowed", line));
        }
        i += decoded.size;
    }
    return {};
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
    static constexpr std::array<std::string_view, 5> nulls = {"", "~", "null", "Null", "NULL"};
    for (auto n : nulls) {
        if (value == n) return "!!null";
    }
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
    if (node.tag.compare(0, longPrefix.size(), longPrefix) == 0)
        return "!!" + node.tag.substr(longPrefix.size());
    bool unspecific = node.tag.empty() || node.tag == "?" || node.tag == "!";
    switch (node.kind) {
        case YamlNode::Kind::Sequence:
            return unspecific ? "!!seq" : node.tag;
        case YamlNode::Kind::Mapping:
            return unspecific ? "!!map" : node.tag;
        default:
            if (node.tag == "!") return "!!str";
            if (node.tag.empty() || node.tag == "?") return resolvePlain(node.value);
            return node.tag;
    }
}

base::Result<YamlDocument> ReadYaml(std::string_view text) {
    if (auto status = checkCharacters(text); !status) return status.error();
    YamlDocument doc;
    TreeBuilder builder(doc);
    try {
        ViewBuffer buffer(text);
        std::istream in(&buffer);
        YAML::Parser parser(in);
        if (!parser.HandleNextDocument(builder)) return base::Error("EOF");
    } catch (const YAML::Exception& e) {
        // yaml-cpp peeks past the end of the first document; what follows it
        // is not read, so a fault there does not count.
        if (!builder.finished()) {
            if (e.mark.is_null()) return base::Error("yaml: " + e.msg);
            return base::Error(fmt::format("yaml: line {}: {}", lineOf(e.mark), e.msg));
        }
    } catch (const std::exception& e) {
        return base::Error(std::string("yaml: ") + e.what());
    }
    if (doc.nodes.empty()) return base::Error("EOF");
    return doc;
}

}  // namespace trovane::catalog
