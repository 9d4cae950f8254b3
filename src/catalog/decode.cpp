#include "catalog/decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "catalog/internal.h"

namespace trovane::catalog {
namespace {

using Kind = YamlNode::Kind;

bool isNullNode(const YamlDocument& doc, const YamlNode& n) {
    return n.kind == Kind::Null || (n.kind == Kind::Scalar && doc.Tag(n) == "tag:yaml.org,2002:null");
}

// The first bytes of s, at most max, never cutting a character in two.
std::string_view headOf(std::string_view s, std::size_t max) {
    std::size_t end = 0;
    while (end < s.size()) {
        std::size_t size = std::max<std::size_t>(1, base::DecodeRune(s.substr(end)).size);
        if (end + size > max) break;
        end += size;
    }
    return s.substr(0, end);
}

// A value shown in a message: its first characters only when it is long.
std::string shortValue(std::string_view text) {
    if (text.size() > 10) return fmt::format("{}...", headOf(text, 7));
    return std::string(text);
}

// fieldName is an unknown key as messages show it: whole when it could be a
// misspelt field name, shortened like a value otherwise. A file that is no
// catalog at all (say /etc/shadow, whose lines read as keys) is not echoed.
std::string fieldName(std::string_view key) {
    bool wordLike = key.size() <= 32 && std::all_of(key.begin(), key.end(), [](char c) {
                        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '_' || c == '-';
                    });
    return wordLike ? std::string(key) : shortValue(key);
}

// The faults listed in one message: enough to fix a file by, and a bound on
// the message whatever the file holds.
constexpr std::size_t kMaxFaultsShown = 10;

// The Decoder decodes a whole document, or takes the applications over one by
// one while the document is read (as its YamlItemSink) and the rest at the
// end. Both ways visit the same nodes and report the same faults in the same
// order.
class Decoder : public YamlItemSink {
public:
    // Finish decodes what the reader kept of doc onto out.
    base::Expected<void> Finish(const YamlDocument& doc, Catalog& out) {
        doc_ = &doc;
        budget_ = doc.total * 10 + 10000;
        catalog(doc.root, out);
        if (excessive_) return base::Error("yaml: document contains excessive aliasing");
        if (errors_.empty()) return {};
        std::size_t more = 0;
        if (errors_.size() > kMaxFaultsShown) {
            more = errors_.size() - kMaxFaultsShown;
            errors_.resize(kMaxFaultsShown);
            errors_.push_back(fmt::format("and {} more", more));
        }
        return base::Error("yaml: unmarshal errors:\n  " + base::Join(errors_, "\n  "));
    }

    // Take decodes an item of the root mapping's "apps" list as soon as it
    // is read. Without anchors no node is visited twice, so the work budget,
    // known only at the end, cannot be reached before.
    bool Take(const YamlDocument& doc, std::uint32_t key, std::uint32_t sequence,
              std::uint32_t item) override {
        doc_ = &doc;
        const YamlNode& k = doc.nodes[key];
        std::string_view name;
        if (isNullNode(doc, k)) {
            name = {};
        } else if (k.kind == Kind::Scalar) {
            name = doc.Value(k);
        } else {
            return false;
        }
        if (name != "apps") return false;
        Taken& taken = taken_[sequence];
        std::swap(errors_, taken.errors);
        auto a = std::make_shared<App>();
        app(item, *a);
        taken.apps.push_back(std::move(a));
        std::swap(errors_, taken.errors);
        return true;
    }

private:
    // The applications of one "apps" list taken while reading, with their
    // faults, to be put in place when the decoding reaches the list.
    struct Taken {
        std::vector<AppRef> apps;
        std::vector<std::string> errors;
    };

    // enter counts every visit: aliases may share nodes, and a text that
    // makes the decoder revisit them without end is refused.
    const YamlNode* enter(std::uint32_t index) {
        if (excessive_) return nullptr;
        if (++visits_ > budget_) {
            excessive_ = true;
            return nullptr;
        }
        return &doc_->nodes[index];
    }

    bool isNull(const YamlNode& n) const { return isNullNode(*doc_, n); }

    void typeError(const YamlNode& n, std::string_view into) {
        std::string tag = ShortTag(*doc_, n);
        std::string value;  // only a scalar shows its text, whatever its tag
        if (n.kind == Kind::Scalar) {
            value = fmt::format(" `{}`", shortValue(doc_->Value(n)));
        }
        errors_.push_back(fmt::format("line {}: cannot unmarshal {}{} into {}", n.line, tag, value, into));
    }

    // uniqueKeys reports every key repeated in the mapping (against its first
    // occurrence, in the order of those) and tells whether there was none.
    bool uniqueKeys(const YamlNode& map) {
        auto c = doc_->Children(map);
        std::size_t pairs = c.size() / 2;
        auto same = [this](std::uint32_t a, std::uint32_t b) {
            const YamlNode& x = doc_->nodes[a];
            const YamlNode& y = doc_->nodes[b];
            return x.kind == y.kind && doc_->Value(x) == doc_->Value(y);
        };
        std::vector<std::pair<std::size_t, std::size_t>> repeats;  // (first, later) key positions
        if (pairs <= 16) {
            for (std::size_t j = 1; j < pairs; ++j) {
                for (std::size_t i = 0; i < j; ++i) {
                    if (same(c[2 * i], c[2 * j])) {
                        repeats.emplace_back(i, j);
                        break;
                    }
                }
            }
        } else {
            // Keys compare by kind and text; only scalars carry text.
            std::unordered_map<std::string_view, std::size_t> first[4];
            for (std::size_t j = 0; j < pairs; ++j) {
                const YamlNode& key = doc_->nodes[c[2 * j]];
                auto [it, fresh] = first[static_cast<std::size_t>(key.kind)].emplace(doc_->Value(key), j);
                if (!fresh) repeats.emplace_back(it->second, j);
            }
        }
        if (repeats.empty()) return true;
        std::sort(repeats.begin(), repeats.end());
        for (auto [i, j] : repeats) {
            const YamlNode& a = doc_->nodes[c[2 * i]];
            const YamlNode& b = doc_->nodes[c[2 * j]];
            errors_.push_back(fmt::format("line {}: mapping key {} already defined at line {}", b.line,
                                          base::Quote(Excerpt(doc_->Value(b))), a.line));
        }
        return false;
    }

    // fields walks a mapping decoded onto a record: onField(key, value index)
    // returns false for a key the record does not declare.
    template <typename OnField>
    void fields(const YamlNode& map, std::string_view type, OnField&& onField) {
        if (!uniqueKeys(map)) return;
        auto c = doc_->Children(map);
        for (std::size_t k = 0; k + 1 < c.size(); k += 2) {
            const YamlNode* key = enter(c[k]);
            if (key == nullptr) return;
            std::string_view name;
            if (!scalarView(*key, name)) continue;
            if (!onField(name, c[k + 1])) {
                errors_.push_back(
                    fmt::format("line {}: field {} not found in type {}", key->line, fieldName(name), type));
            }
        }
    }

    // scalarView gives a scalar's text (null reads as empty); anything else
    // is reported.
    // The raw text holds no control characters, but escapes in quoted
    // scalars ("\e", "\x9b", "\0") can still produce them, and the values
    // reach terminals and command lines. Free text (notes, descriptions) may
    // keep tabs and line breaks.
    bool scalarView(const YamlNode& n, std::string_view& out, bool freeText = false) {
        if (isNull(n)) {
            out = {};
            return true;
        }
        if (n.kind == Kind::Scalar) {
            out = doc_->Value(n);
            if (HasControlCharacters(out, freeText)) {
                errors_.push_back(fmt::format("line {}: control characters are not allowed", n.line));
                out = {};
                return false;
            }
            return true;
        }
        typeError(n, "string");
        return false;
    }

    bool view(std::uint32_t index, std::string_view& out, bool freeText = false) {
        const YamlNode* n = enter(index);
        return n != nullptr && scalarView(*n, out, freeText);
    }

    bool text(std::uint32_t index, std::string& out, bool freeText = false) {
        std::string_view v;
        if (!view(index, v, freeText)) return false;
        out.assign(v);
        return true;
    }

    void texts(std::uint32_t index, std::vector<std::string>& out) {
        const YamlNode* n = enter(index);
        out.clear();
        if (n == nullptr || isNull(*n)) return;
        if (n->kind != Kind::Sequence) return typeError(*n, "[]string");
        out.reserve(n->count);
        for (auto item : doc_->Children(*n)) {
            std::string_view s;
            if (view(item, s)) out.emplace_back(s);
        }
    }

    void textMap(std::uint32_t index, std::map<std::string, std::string>& out) {
        const YamlNode* n = enter(index);
        out.clear();
        if (n == nullptr || isNull(*n)) return;
        if (n->kind != Kind::Mapping) return typeError(*n, "map[string]string");
        if (!uniqueKeys(*n)) return;
        auto c = doc_->Children(*n);
        for (std::size_t k = 0; k + 1 < c.size(); k += 2) {
            std::string_view key;
            std::string_view value;
            if (view(c[k], key) && view(c[k + 1], value)) out.insert_or_assign(std::string(key), value);
        }
    }

    void profiles(std::uint32_t index, std::map<std::string, std::vector<std::string>>& out) {
        const YamlNode* n = enter(index);
        out.clear();
        if (n == nullptr || isNull(*n)) return;
        if (n->kind != Kind::Mapping) return typeError(*n, "map[string][]string");
        if (!uniqueKeys(*n)) return;
        auto c = doc_->Children(*n);
        for (std::size_t k = 0; k + 1 < c.size(); k += 2) {
            std::string_view key;
            if (!view(c[k], key)) continue;
            texts(c[k + 1], out[std::string(key)]);
        }
    }

    void detect(std::uint32_t index, Detect& out) {
        const YamlNode* n = enter(index);
        if (n == nullptr || isNull(*n)) return;
        if (n->kind != Kind::Mapping) return typeError(*n, "catalog.Detect");
        fields(*n, "catalog.Detect", [&](std::string_view key, std::uint32_t v) {
            if (key == "commands") {
                texts(v, out.Commands);
            } else if (key == "paths") {
                texts(v, out.Paths);
            } else if (key == "registry") {
                texts(v, out.Registry);
            } else if (key == "printer_drivers") {
                texts(v, out.PrinterDrivers);
            } else {
                return false;
            }
            return true;
        });
    }

    void source(std::uint32_t index, Source& out) {
        const YamlNode* n = enter(index);
        if (n == nullptr || isNull(*n)) return;
        if (n->kind != Kind::Mapping) return typeError(*n, "catalog.Source");
        fields(*n, "catalog.Source", [&](std::string_view key, std::uint32_t v) {
            if (key == "provider") {
                text(v, out.Provider);
            } else if (key == "id") {
                text(v, out.ID);
            } else if (key == "args") {
                texts(v, out.Extra().Args);
            } else if (key == "arch") {
                texts(v, out.Extra().Arch);
            } else if (key == "repo") {
                text(v, out.Repo);
            } else if (key == "url") {
                text(v, out.Extra().URL);
            } else if (key == "urls") {
                textMap(v, out.Extra().URLs);
            } else if (key == "kind") {
                text(v, out.Extra().Kind);
            } else if (key == "silent_args") {
                texts(v, out.Extra().SilentArgs);
            } else if (key == "sha256") {
                text(v, out.Extra().SHA256);
            } else if (key == "app_name") {
                text(v, out.Extra().AppName);
            } else if (key == "dest") {
                text(v, out.Extra().Dest);
            } else if (key == "uninstall_id") {
                text(v, out.Extra().UninstallID);
            } else if (key == "driver_match") {
                text(v, out.Extra().DriverMatch);
            } else {
                return false;
            }
            return true;
        });
    }

    void sources(std::uint32_t index, std::vector<Source>& out) {
        const YamlNode* n = enter(index);
        out.clear();
        if (n == nullptr || isNull(*n)) return;
        if (n->kind != Kind::Sequence) return typeError(*n, "[]catalog.Source");
        auto c = doc_->Children(*n);
        out.resize(c.size());
        for (std::size_t i = 0; i < c.size(); ++i)
            source(c[i], out[i]);
    }

    void target(std::uint32_t index, std::optional<Target>& out) {
        const YamlNode* n = enter(index);
        out.reset();
        if (n == nullptr || isNull(*n)) return;
        if (n->kind != Kind::Mapping) return typeError(*n, "catalog.Target");
        Target t;
        fields(*n, "catalog.Target", [&](std::string_view key, std::uint32_t v) {
            if (key == "sources") {
                sources(v, t.Sources);
            } else if (key == "detect") {
                detect(v, t.Detect);
            } else if (key == "notes") {
                text(v, t.Notes, true);
            } else {
                return false;
            }
            return true;
        });
        out = std::move(t);
    }

    // A null entry becomes an application with nothing set, which validation
    // then reports as missing its id.
    void app(std::uint32_t index, App& out) {
        const YamlNode* n = enter(index);
        if (n == nullptr || isNull(*n)) return;
        if (n->kind != Kind::Mapping) return typeError(*n, "catalog.App");
        fields(*n, "catalog.App", [&](std::string_view key, std::uint32_t v) {
            if (key == "id") {
                text(v, out.ID);
            } else if (key == "name") {
                text(v, out.Name);
            } else if (key == "description") {
                text(v, out.Description, true);
            } else if (key == "homepage") {
                text(v, out.Homepage);
            } else if (key == "categories") {
                texts(v, out.Categories);
            } else if (key == "aliases") {
                texts(v, out.Aliases);
            } else if (auto os = ParseOS(key)) {
                target(v, out.Recipe(*os));
            } else {
                return false;
            }
            return true;
        });
    }

    void apps(std::uint32_t index, std::vector<AppRef>& out) {
        const YamlNode* n = enter(index);
        out.clear();
        if (n == nullptr || isNull(*n)) return;
        if (n->kind != Kind::Sequence) return typeError(*n, "[]*catalog.App");
        if (auto it = taken_.find(index); it != taken_.end()) {
            out = std::move(it->second.apps);
            errors_.insert(errors_.end(), std::make_move_iterator(it->second.errors.begin()),
                           std::make_move_iterator(it->second.errors.end()));
            taken_.erase(it);
        }
        out.reserve(out.size() + n->count);
        for (auto item : doc_->Children(*n)) {
            auto a = std::make_shared<App>();
            app(item, *a);
            out.push_back(std::move(a));
        }
    }

    void catalog(std::uint32_t index, Catalog& out) {
        const YamlNode* n = enter(index);
        if (n == nullptr || isNull(*n)) return;
        if (n->kind != Kind::Mapping) return typeError(*n, "catalog.Catalog");
        fields(*n, "catalog.Catalog", [&](std::string_view key, std::uint32_t v) {
            if (key == "apps") {
                apps(v, out.Apps);
            } else if (key == "profiles") {
                profiles(v, out.Profiles);
            } else {
                return false;
            }
            return true;
        });
    }

    const YamlDocument* doc_ = nullptr;
    // Unbounded while items are taken; set from the document's size at the end.
    std::size_t budget_ = std::numeric_limits<std::size_t>::max();
    std::size_t visits_ = 0;
    bool excessive_ = false;
    std::vector<std::string> errors_;
    std::unordered_map<std::uint32_t, Taken> taken_;
};

}  // namespace

base::Expected<void> DecodeCatalog(const YamlDocument& doc, Catalog& out) {
    return Decoder().Finish(doc, out);
}

base::Expected<void> ReadCatalog(std::string_view text, Catalog& out) {
    Decoder decoder;
    auto doc = ReadYaml(text, &decoder);
    if (!doc) return doc.error();
    return decoder.Finish(*doc, out);
}

base::Expected<void> ReadCatalog(YamlText& text, Catalog& out) {
    Decoder decoder;
    auto doc = ReadYaml(text, &decoder);
    if (!doc) return doc.error();
    return decoder.Finish(*doc, out);
}

}  // namespace trovane::catalog
