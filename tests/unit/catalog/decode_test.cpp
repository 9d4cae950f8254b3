// The decoder takes applications over one by one while the text is read;
// whatever the text, that must give what decoding the whole tree gives.
#include "catalog/decode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "catalog/yaml_document.h"

namespace trovane::catalog {
namespace {

// What a decode leaves behind, in a form that compares by value. error is empty on success; apps
// holds the records themselves, because comparing the catalogs' pointers would tell two equal
// results apart.
struct Outcome {
    std::string error;
    std::vector<App> apps;
    std::map<std::string, std::vector<std::string>> profiles;
};

// The catalog is copied even when decoding failed, so the tests also compare what a failed decode
// has left in it.
Outcome outcomeOf(const base::Expected<void>& decoded, const Catalog& c) {
    Outcome o;
    if (!decoded) o.error = decoded.error().message;
    for (const auto& app : c.Apps)
        o.apps.push_back(*app);
    o.profiles = c.Profiles;
    return o;
}

Outcome streamed(const std::string& text) {
    Catalog c;
    auto decoded = ReadCatalog(text, c);
    return outcomeOf(decoded, c);
}

// The reference result: the tree is complete before anything is decoded. If the text cannot be
// read at all, the outcome has an error and no applications, so the streamed decode must not leave
// behind items it took before the fault.
Outcome whole(const std::string& text) {
    auto doc = ReadYaml(text);
    if (!doc) return Outcome{doc.error().message, {}, {}};
    Catalog c;
    auto decoded = DecodeCatalog(*doc, c);
    return outcomeOf(decoded, c);
}

// The two leading spaces make the item fit below an "apps:" line: app(1) has id a1, name A1 and
// one apt source a1.
std::string app(int i) {
    std::string n = std::to_string(i);
    return "  - id: a" + n + "\n    name: A" + n + "\n    linux: {sources: [{provider: apt, id: a" + n +
           "}]}\n";
}

// The range is half open: apps(0, 5) ends with a4, so apps(5, 10) can follow it without repeating
// an id.
std::string apps(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i)
        text += app(i);
    return text;
}

struct Case {
    const char* label;
    std::string text;
    bool ok;  // whether the text decodes
};

// A failing case names itself by its label, not by a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

class Streaming : public ::testing::TestWithParam<Case> {};

TEST_P(Streaming, DecodesAsTheWholeTreeDoes) {
    const Case& c = GetParam();
    Outcome got = streamed(c.text);
    Outcome want = whole(c.text);
    EXPECT_EQ(got.error, want.error);
    // Two decoders that both refuse a good text would agree with each other, so the expected
    // result is checked as well.
    EXPECT_EQ(got.error.empty(), c.ok) << got.error;
    EXPECT_EQ(got.apps, want.apps);
    EXPECT_EQ(got.profiles, want.profiles);
}

// An item that must not decode: nmae is not a field of an application.
const std::string kFaulty = "  - id: f\n    nmae: F\n    categories: x\n";

// The texts put something near the list that taking items early could get wrong: an alias to an
// earlier anchor, a repeated key, a fault before or after the list, a second document.
INSTANTIATE_TEST_SUITE_P(
    Catalog, Streaming,
    ::testing::Values(
        Case{"plain list", "apps:\n" + apps(0, 50) + "profiles:\n  p: [a1, a2]\n", true},
        Case{"profiles first", "profiles: {p: [a1]}\napps:\n" + apps(0, 5), true},
        Case{"anchor midway, aliased later",
             "apps:\n" + apps(0, 5) +
                 "  - id: x\n    name: X\n    linux: &l {sources: [{provider: apt, id: x}]}\n" + apps(5, 10) +
                 "  - id: y\n    name: Y\n    linux: *l\n",
             true},
        Case{"anchor on the list", "apps: &all\n" + apps(0, 5) + "profiles: {p: *all}\n", false},
        Case{"faults keep document order around the list",
             "first: 1\napps:\n" + apps(0, 3) + kFaulty + apps(3, 6) + kFaulty + "last: 2\n", false},
        Case{"repeated list key reports only the repeat",
             "apps:\n" + kFaulty + apps(0, 3) + "apps:\n" + apps(3, 5), false},
        Case{"syntax error after faults", "apps:\n" + kFaulty + apps(0, 3) + "  - id: [\n", false},
        Case{"second document is refused", "apps:\n" + apps(0, 3) + "---\napps: {\n", false},
        Case{"scalar, null and list items", "apps:\n  - a\n  -\n  - [b]\n" + apps(0, 2), false},
        Case{"items of another key stay in the tree", "other:\n" + apps(0, 3) + "apps:\n" + apps(3, 5),
             false},
        Case{"null key", "~:\n" + apps(0, 3), false},
        Case{"quoted and tagged keys", "\"apps\":\n" + apps(0, 2) + "profiles: {}\n", true},
        Case{"tagged key", "!!str apps:\n" + apps(0, 2), true},
        Case{"list in a nested mapping",
             "apps:\n  - id: n\n    name: N\n    linux:\n      sources:\n" +
                 std::string("        - {provider: apt, id: n}\n"),
             true},
        Case{"flow style", "{apps: [{id: a, name: A, linux: {sources: [{provider: apt, id: a}]}}, ~]}\n",
             true},
        Case{"excessive aliasing after taken items",
             [] {
                 // The list has 2001 entries and is aliased 2000 times, so a text under 30 kB
                 // stands for some four million values. The twenty applications come first, so
                 // they have been offered before the aliases are met.
                 std::string text = "apps:\n" + apps(0, 20) + "profiles:\n  base: &m [";
                 for (int i = 0; i < 2000; ++i)
                     text += "x,";
                 text += "x]\n";
                 for (int i = 0; i < 2000; ++i)
                     text += "  p" + std::to_string(i) + ": *m\n";
                 return text;
             }(),
             false}),
    [](const auto& info) {
        std::string name = info.param.label;
        for (auto& c : name) {
            // Test names may hold only letters, digits and underscores, so "null key" becomes
            // "null_key". Labels must stay distinct after this. The cast is needed because isalnum
            // is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// A sink that takes every item it is offered, counting them.
class CountingSink : public YamlItemSink {
public:
    // Returning true takes the item over, so the reader need not keep it in the tree.
    bool Take(const YamlDocument& doc, std::uint32_t key, std::uint32_t, std::uint32_t) override {
        keys.emplace_back(doc.Value(doc.nodes[key]));
        return true;
    }
    // One entry for each item offered: the size counts the items, the values tell which key's list
    // they came from.
    std::vector<std::string> keys;
};

TEST(Streaming, TakenItemsLeaveTheTree) {
    std::string text = "apps:\n" + apps(0, 1000);
    CountingSink sink;
    auto doc = ReadYaml(text, &sink);
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    EXPECT_EQ(sink.keys.size(), 1000u);
    EXPECT_EQ(doc->nodes.size(), 3u) << "the root, its key and the emptied list";
    EXPECT_EQ(doc->nodes[2].count, 0u);
    // An application is 14 nodes with its keys, so about 14,000 were read although three remain.
    EXPECT_GT(doc->total, 10000u) << "every node read is still counted";
    EXPECT_TRUE(doc->text.size() < 100) << doc->text.size();
}

TEST(Streaming, ItemsAfterAnAnchorAreKept) {
    // Of seven items the first three are taken. A later alias could refer to the anchor, so from
    // that item on the list stays whole.
    std::string text = "apps:\n" + apps(0, 3) + "  - &x {id: x}\n" + apps(3, 6);
    CountingSink sink;
    auto doc = ReadYaml(text, &sink);
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    EXPECT_EQ(sink.keys.size(), 3u);
    EXPECT_EQ(doc->nodes[2].count, 4u) << "the anchored item and the three after it";
}

TEST(Streaming, OnlyListsInTheRootMappingAreOffered) {
    CountingSink sink;
    // "a" offers two items. The list under "c" is one level too deep, and [e] is a key, not a
    // value; its value [4] offers one item.
    auto doc = ReadYaml("a: [1, 2]\nb: {c: [3]}\n? [e]\n: [4]\n", &sink);
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    EXPECT_EQ(sink.keys, (std::vector<std::string>{"a", "a", ""})) << "the last key is a list, shown empty";
    sink.keys.clear();
    doc = ReadYaml("- [1, 2]\n", &sink);
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    EXPECT_TRUE(sink.keys.empty()) << "a list at the root is not a mapping's value";
}

}  // namespace
}  // namespace trovane::catalog
