/*
 * Checks what the YAML reader makes of catalog text, both the records it yields and the wording of
 * its errors. ParseError returns the message for text that must fail, starting with the given file
 * name, while MustParse returns the Catalog for text that must succeed. Two shapes of message
 * recur: faults in the text itself end reading with one "yaml: line N:" message, while faults in
 * the values are gathered under "unmarshal errors", one line each. Checks on whole records, such
 * as an app without an id, come with no line number.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "fixtures.h"

namespace trovane::catalog {
namespace {

using testing::MustParse;
using testing::ParseError;

struct ErrorCase {
    const char* label;
    // A std::string rather than a C string because the NUL byte case holds a zero byte inside its
    // text, and a C string would end there.
    std::string text;
    std::string want;
};

// A failing case names itself by its label, not by a dump of its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.label;
}

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, Message) {
    EXPECT_EQ(ParseError(GetParam().text, "t.yaml"), GetParam().want);
}

const std::string kApp = "apps:\n  - id: a\n    name: A\n";

INSTANTIATE_TEST_SUITE_P(
    Catalog, ParseErrors,
    ::testing::Values(
        ErrorCase{"empty", "", "t.yaml: EOF"},
        ErrorCase{"comments only", "# nothing here\n\n   # at all\n", "t.yaml: EOF"},
        ErrorCase{
            "misspelled target key", kApp + "    windows:\n      Sources: []\n",
            "t.yaml: yaml: unmarshal errors:\n  line 5: field Sources not found in type catalog.Target"},
        ErrorCase{
            "unknown top-level key", "version: 2\n" + kApp,
            "t.yaml: yaml: unmarshal errors:\n  line 1: field version not found in type catalog.Catalog"},
        ErrorCase{"unknown source key",
                  kApp + "    linux:\n      sources:\n        - {provider: apt, id: a, pkg: b}\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 6: field pkg not found in type catalog.Source"},
        ErrorCase{"unknown detect key",
                  kApp + "    linux:\n      sources: [{provider: apt, id: a}]\n      detect:\n"
                         "        files: [a]\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 7: field files not found in type catalog.Detect"},
        ErrorCase{"duplicate key", "apps:\n  - id: a\n    name: A\n    id: b\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 4: mapping key \"id\" already defined at line 2"},
        ErrorCase{"duplicate profile",
                  kApp + "    linux: {sources: [{provider: apt, id: a}]}\nprofiles:\n"
                         "  p: [a]\n  q: [a]\n  p: [a]\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 8: mapping key \"p\" already defined at line 6"},
        ErrorCase{"string where a list belongs", kApp + "    categories: abc\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `abc` into []string"},
        ErrorCase{
            "long value is shortened", kApp + "    aliases: averyveryverylongword\n",
            "t.yaml: yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `averyve...` into []string"},
        ErrorCase{"number where a list belongs", kApp + "    categories: 12\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 4: cannot unmarshal !!int `12` into []string"},
        ErrorCase{"quoted number is a string", kApp + "    categories: \"12\"\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `12` into []string"},
        ErrorCase{"non-specific tag makes a string", kApp + "    categories: ! 12\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `12` into []string"},
        ErrorCase{"explicit tag is shown", kApp + "    categories: !!float 1\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 4: cannot unmarshal !!float `1` into []string"},
        ErrorCase{"tagged mapping shows no text", "apps: !local {}\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 1: cannot unmarshal !local into []*catalog.App"},
        ErrorCase{"lines count after block scalars",
                  kApp + "    description: |\n      one\n\n      two\n    bogus: 1\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 8: field bogus not found in type catalog.App"},
        ErrorCase{"lines count lone carriage returns", "apps:\r  - id: a\r    bogus: 1\r",
                  "t.yaml: yaml: unmarshal errors:\n  line 3: field bogus not found in type catalog.App"},
        ErrorCase{"control character after carriage returns", "apps:\r  - id: a\r\x01",
                  "t.yaml: yaml: line 3: control characters are not allowed"},
        ErrorCase{"unknown anchor", "apps:\n  - *nowhere\n",
                  "t.yaml: yaml: line 2: unknown anchor 'nowhere' referenced"},
        ErrorCase{"list where a string belongs", "apps:\n  - id: [a, b]\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
        ErrorCase{
            "scalar target", kApp + "    windows: abc\n",
            "t.yaml: yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `abc` into catalog.Target"},
        ErrorCase{"list target", kApp + "    windows: [a]\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 4: cannot unmarshal !!seq into catalog.Target"},
        ErrorCase{"scalar apps", "apps: everything\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `everything` into "
                  "[]*catalog.App"},
        ErrorCase{"list document", "- id: a\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into catalog.Catalog"},
        ErrorCase{"urls as a list",
                  kApp + "    windows:\n      sources:\n        - provider: direct\n"
                         "          urls: [a]\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 7: cannot unmarshal !!seq into map[string]string"},
        ErrorCase{"every fault is listed, in order",
                  "apps:\n  - id: a\n    nmae: A\n    categories: x\n    bogus: 1\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 3: field nmae not found in type catalog.App\n"
                  "  line 4: cannot unmarshal !!str `x` into []string\n"
                  "  line 5: field bogus not found in type catalog.App"},
        ErrorCase{"invalid UTF-8", "apps:\n  - id: caf\xC3\n    name: A\n",
                  "t.yaml: yaml: line 2: invalid UTF-8"},
        ErrorCase{"control character", "apps:\n  - id: a\x1b[31m\n",
                  "t.yaml: yaml: line 2: control characters are not allowed"},
        ErrorCase{"NUL byte", std::string("apps:\n\0", 7),
                  "t.yaml: yaml: line 2: control characters are not allowed"},
        ErrorCase{"second document", "apps: []\n---\napps: []\n",
                  "t.yaml: yaml: line 2: catalog files hold one document"},
        ErrorCase{"document after an end marker", "apps: []\n...\n---\nprofiles: {}\n",
                  "t.yaml: yaml: line 3: catalog files hold one document"},
        ErrorCase{"escaped terminal title in a description", kApp + "    description: \"\\e]0;owned\\a\"\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 4: control characters are not allowed"},
        ErrorCase{"escaped C1 control in an id", "apps:\n  - id: \"a\\x9b2J\"\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 2: control characters are not allowed"},
        ErrorCase{"escaped NUL in a package id",
                  kApp + "    linux: {sources: [{provider: apt, id: \"vlc\\0evil\"}]}\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 4: control characters are not allowed"},
        ErrorCase{"escaped carriage return in notes",
                  kApp + "    linux: {sources: [{provider: apt, id: a}], notes: \"ok\\rfake\"}\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 4: control characters are not allowed"},
        ErrorCase{"escaped line feed in a name", "apps:\n  - {id: a, name: \"A\\nB\"}\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 2: control characters are not allowed"},
        ErrorCase{"escaped DEL in a key", "apps:\n  - {\"id\\x7f\": a}\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 2: control characters are not allowed"},
        ErrorCase{
            "long unknown key is shortened", "apps:\n  - " + std::string(1000, 'k') + ": 1\n",
            "t.yaml: yaml: unmarshal errors:\n  line 2: field kkkkkkk... not found in type catalog.App"},
        ErrorCase{"long repeated key is shortened",
                  "profiles:\n  " + std::string(1000, 'p') + ": []\n  " + std::string(1000, 'p') + ": []\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 3: mapping key \"" + std::string(80, 'p') +
                      "...\" already defined at line 2"},
        ErrorCase{"long unknown anchor is shortened", "apps:\n  - *" + std::string(100000, 'n') + "\n",
                  "t.yaml: yaml: line 2: unknown anchor '" + std::string(80, 'n') + "...' referenced"},
        ErrorCase{"at most ten faults are listed",
                  "a0: 1\na1: 1\na2: 1\na3: 1\na4: 1\na5: 1\na6: 1\na7: 1\na8: 1\na9: 1\nb0: 1\nb1: 1\n",
                  "t.yaml: yaml: unmarshal errors:\n  line 1: field a0 not found in type catalog.Catalog\n"
                  "  line 2: field a1 not found in type catalog.Catalog\n"
                  "  line 3: field a2 not found in type catalog.Catalog\n"
                  "  line 4: field a3 not found in type catalog.Catalog\n"
                  "  line 5: field a4 not found in type catalog.Catalog\n"
                  "  line 6: field a5 not found in type catalog.Catalog\n"
                  "  line 7: field a6 not found in type catalog.Catalog\n"
                  "  line 8: field a7 not found in type catalog.Catalog\n"
                  "  line 9: field a8 not found in type catalog.Catalog\n"
                  "  line 10: field a9 not found in type catalog.Catalog\n  and 2 more"},
        ErrorCase{"deep flow nesting", std::string(100000, '['),
                  "t.yaml: yaml: line 1: exceeded max depth of 64"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameterised test's name
        // and stops on duplicates, so labels must differ in more than punctuation; "invalid UTF-8"
        // becomes invalid_UTF_8.
        std::string name = info.param.label;
        for (auto& c : name) {
            // isalnum is undefined for negative values other than EOF, which a plain char may
            // hold, so the cast comes first.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// These compare only the start of the message, so the wording after the line number may change
// without breaking them.
TEST(Parse, SyntaxErrorsNameTheLine) {
    EXPECT_THAT(ParseError("apps:\n  - id: a\n    name: [A, B\n", "t.yaml"),
                ::testing::StartsWith("t.yaml: yaml: line "));
    // name is indented by 3 spaces, between the dash at 2 and id at 4, so it fits neither level.
    EXPECT_THAT(ParseError("apps:\n  - id: a\n   name: A\n  bad\n", "t.yaml"),
                ::testing::StartsWith("t.yaml: yaml: line 3: "));
    EXPECT_THAT(ParseError("apps:\n\tbad: 1\n", "t.yaml"), ::testing::StartsWith("t.yaml: yaml: line 2: "));
    // A second colon on one line would nest a mapping inside a plain value, which block style does
    // not allow.
    EXPECT_THAT(ParseError("apps: []\nprofiles: a: b\n", "t.yaml"),
                ::testing::StartsWith("t.yaml: yaml: line 2: "));
}

// UTF-16 text is decoded by the reader, which checks its characters itself.
TEST(Parse, FaultsInUTF16TextNameTheLine) {
    // Widens ASCII to UTF-16 behind a byte order mark: the letter a becomes 61 00 in little-endian
    // order and 00 61 in big-endian. The zero high byte is right only for ASCII input.
    auto utf16 = [](std::string_view ascii, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char ch : ascii) {
            out.push_back(bigEndian ? '\0' : ch);
            out.push_back(bigEndian ? ch : '\0');
        }
        return out;
    };
    for (bool bigEndian : {false, true}) {
        EXPECT_EQ(ParseError(utf16("apps:\r\n  - id: a\x01\n", bigEndian), "t.yaml"),
                  "t.yaml: yaml: line 2: control characters are not allowed");
        EXPECT_EQ(ParseError(utf16("apps:\n  - id: a\n    bogus: 1\n", bigEndian), "t.yaml"),
                  "t.yaml: yaml: unmarshal errors:\n  line 3: field bogus not found in type catalog.App");
    }
}

TEST(Parse, RepeatedKeysInLargeMappingsAreFound) {
    std::string text = "apps: []\nprofiles:\n";
    for (int i = 0; i < 20; ++i)
        text += "  p" + std::to_string(i) + ": [a]\n";
    text += "  p5: [b]\n  ~: [c]\n  null: [d]\n";
    EXPECT_EQ(ParseError(text, "t.yaml"),
              "t.yaml: yaml: unmarshal errors:\n  line 23: mapping key \"p5\" already defined at line 8\n"
              "  line 25: mapping key \"\" already defined at line 24");
}

TEST(Parse, DeepBlockNestingIsAnErrorNotACrash) {
    std::string text;
    // Each round indents one column further and opens another list inside the last, 1000 levels
    // against a limit of 64. Brackets are covered in the table above; here the nesting comes from
    // indentation alone.
    for (int i = 0; i < 1000; ++i)
        text += std::string(static_cast<std::size_t>(i), ' ') + "- \n";
    EXPECT_THAT(ParseError(text), ::testing::HasSubstr("exceeded max depth of 64"));
    std::string maps;
    for (int i = 0; i < 1000; ++i)
        maps += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
    EXPECT_THAT(ParseError(maps), ::testing::HasSubstr("exceeded max depth of 64"));
}

TEST(Parse, AliasesThatMultiplyWorkAreRefused) {
    // The anchored list has 2001 items and 2000 profiles point to it, so a text under 30 KB would
    // expand to over four million strings.
    std::string text = "apps: []\nprofiles:\n  base: &m [";
    for (int i = 0; i < 2000; ++i)
        text += "x,";
    text += "x]\n";
    for (int i = 0; i < 2000; ++i)
        text += "  p" + std::to_string(i) + ": *m\n";
    EXPECT_EQ(ParseError(text, "t.yaml"), "t.yaml: yaml: document contains excessive aliasing");
}

// An anchor is known from the start of its node, so an alias inside it
// makes a cycle; decoding stops at the first value of the wrong shape.
TEST(Parse, SelfReferencingAliasesEndInAnError) {
    // apps wants a list of apps, and the first item is the list itself where an App mapping
    // belongs, so decoding fails after one step round the cycle.
    EXPECT_EQ(ParseError("apps: &a [*a]\n", "t.yaml"),
              "t.yaml: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into catalog.App");
    // Here x wants a list of strings and gets the mapping that contains it.
    EXPECT_EQ(ParseError("apps: []\nprofiles: &p {x: *p}\n", "t.yaml"),
              "t.yaml: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into []string");
}

TEST(Parse, ReadsEveryField) {
    // A raw string literal, so backslashes reach the parser unchanged; {GUID} is quoted because
    // braces would otherwise open a flow mapping.
    auto c = MustParse(R"(# leading comment
apps:
  - id: tool
    name: The Tool
    description: does things
    homepage: https://example.com
    categories: [utility, Diagnostics]
    aliases:
      - t
      - the-tool
    windows:
      notes: read me
      sources:
        - provider: direct
          url: https://example.com/tool.msi
          urls: {amd64: "https://example.com/x64.msi", default: ''}
          kind: msi
          silent_args: [/qn, "ALLUSERS=1"]
          sha256: abc123
          dest: '%ProgramFiles%\Tool'
          uninstall_id: "{GUID}"
          arch: [amd64]
      detect:
        commands: [tool]
        paths: ['%ProgramFiles%\Tool\tool.exe']
        registry: [The Tool]
        printer_drivers: [Tool Printer]
    darwin:
      sources:
        - {provider: cask, id: tool, args: [--no-quarantine], repo: vendor/tap, app_name: Tool.app}
    linux:
      sources:
        - provider: driver
          url: $TROVANE_DRIVERS/tool
          driver_match: Tool PCL
profiles:
  kit: [tool, t]
)");
    ASSERT_EQ(c.Apps.size(), 1u);
    const App& a = *c.Apps[0];
    EXPECT_EQ(a.ID, "tool");
    EXPECT_EQ(a.Name, "The Tool");
    EXPECT_EQ(a.Description, "does things");
    EXPECT_EQ(a.Homepage, "https://example.com");
    EXPECT_EQ(a.Categories, (std::vector<std::string>{"utility", "Diagnostics"}));
    EXPECT_EQ(a.Aliases, (std::vector<std::string>{"t", "the-tool"}));
    // The targets are optionals, so each must be present before the arrows below are used.
    ASSERT_TRUE(a.Windows && a.Darwin && a.Linux);
    EXPECT_EQ(a.Windows->Notes, "read me");
    const Source& w = a.Windows->Sources.at(0);
    EXPECT_EQ(w.Provider, "direct");
    EXPECT_EQ(w.URL(), "https://example.com/tool.msi");
    // The empty default address is kept as an entry, not dropped as if it were missing.
    EXPECT_EQ(w.URLs(), (std::map<std::string, std::string>{{"amd64", "https://example.com/x64.msi"},
                                                            {"default", ""}}));
    EXPECT_EQ(w.Kind(), "msi");
    EXPECT_EQ(w.SilentArgs(), (std::vector<std::string>{"/qn", "ALLUSERS=1"}));
    EXPECT_EQ(w.SHA256(), "abc123");
    // Single-quoted YAML keeps backslashes literally, so Dest holds one backslash, doubled here
    // only for C++. The %ProgramFiles% part is not expanded.
    EXPECT_EQ(w.Dest(), "%ProgramFiles%\\Tool");
    EXPECT_EQ(w.UninstallID(), "{GUID}");
    EXPECT_EQ(w.Arch(), (std::vector<std::string>{"amd64"}));
    EXPECT_EQ(a.Windows->Detect.Commands, (std::vector<std::string>{"tool"}));
    EXPECT_EQ(a.Windows->Detect.Paths, (std::vector<std::string>{"%ProgramFiles%\\Tool\\tool.exe"}));
    EXPECT_EQ(a.Windows->Detect.Registry, (std::vector<std::string>{"The Tool"}));
    EXPECT_EQ(a.Windows->Detect.PrinterDrivers, (std::vector<std::string>{"Tool Printer"}));
    const Source& d = a.Darwin->Sources.at(0);
    EXPECT_EQ(d.Args(), (std::vector<std::string>{"--no-quarantine"}));
    EXPECT_EQ(d.Repo, "vendor/tap");
    EXPECT_EQ(d.AppName(), "Tool.app");
    EXPECT_EQ(a.Linux->Sources.at(0).URL(), "$TROVANE_DRIVERS/tool");
    EXPECT_EQ(a.Linux->Sources.at(0).DriverMatch(), "Tool PCL");
    EXPECT_EQ(c.Profiles.at("kit"), (std::vector<std::string>{"tool", "t"}));
    EXPECT_FALSE(c.Get("tool")) << "Parse leaves indexing to the loader";
}

TEST(Parse, ScalarsAreTakenAsWritten) {
    // Plain YAML typing would turn several of these into numbers, a boolean or a date. The fields
    // are strings, so 1.10 must not become 1.1, nor 010 an octal 8.
    auto c = MustParse(R"(apps:
  - id: 7zip
    name: 1.10
    description: 0x1F
    homepage: true
    categories: [010, 1e3, ~, "null"]
    linux:
      sources: [{provider: apt, id: 2024-01-01}]
)");
    const App& a = *c.Apps.at(0);
    EXPECT_EQ(a.ID, "7zip");
    EXPECT_EQ(a.Name, "1.10");
    EXPECT_EQ(a.Description, "0x1F");
    EXPECT_EQ(a.Homepage, "true");
    // An unquoted ~ is null and gives an empty string, while the quoted "null" remains a word of
    // four letters.
    EXPECT_EQ(a.Categories, (std::vector<std::string>{"010", "1e3", "", "null"}));
    EXPECT_EQ(a.Linux->Sources.at(0).ID, "2024-01-01");
}

TEST(Parse, NullTargetIsAbsentEmptyMappingIsPresent) {
    // windows has an explicit ~ and darwin no value at all; both are null and leave the target
    // unset.
    auto c = MustParse(
        "apps:\n  - id: a\n    name: A\n    windows: ~\n    darwin:\n    linux: {sources: [{provider: "
        "apt, id: a}]}\n");
    EXPECT_FALSE(c.Apps.at(0)->Windows.has_value());
    EXPECT_FALSE(c.Apps.at(0)->Darwin.has_value());
    EXPECT_TRUE(c.Apps.at(0)->Linux.has_value());
    // An empty mapping does set the target, and a target without sources is then refused by name.
    EXPECT_EQ(ParseError("apps:\n  - id: a\n    name: A\n    windows: {}\n", "t.yaml"),
              "t.yaml: app \"a\" has no windows sources");
}

TEST(Parse, ASecondDocumentIsRefusedWhateverItHolds) {
    EXPECT_EQ(ParseError("apps:\n  - {id: a, name: A, linux: {sources: [{provider: apt, id: a}]}}\n---\n"
                         "broken: [\n"),
              "test.yaml: yaml: line 3: catalog files hold one document");
    // After the end marker even text that is not YAML is an error on its own line; only the start
    // of the message is fixed.
    EXPECT_THAT(ParseError("apps: []\n...\n}}} not yaml\n"),
                ::testing::StartsWith("test.yaml: yaml: line 3: "));
    // An end marker alone, or comments after it, is still one document.
    EXPECT_TRUE(MustParse("apps: []\n...\n# the end\n").Apps.empty());
}

TEST(Parse, FreeTextKeepsTabsAndLineFeeds) {
    // The description uses YAML escapes, decoded from a quoted string, while notes holds a real
    // tab in a block scalar. The table above shows the limits: a line feed is refused in a name,
    // and a carriage return even in notes.
    auto c = MustParse(
        "apps:\n  - id: a\n    name: A\n    description: \"one\\ttwo\\nthree\"\n"
        "    linux:\n      sources: [{provider: apt, id: a}]\n      notes: |\n        first\n        "
        "\tsecond\n");
    ASSERT_EQ(c.Apps.size(), 1u);
    EXPECT_EQ(c.Apps[0]->Description, "one\ttwo\nthree");
    // The block's indentation, eight spaces as set by its first line, is stripped; the tab after
    // it belongs to the text.
    EXPECT_EQ(c.Apps[0]->Linux->Notes, "first\n\tsecond\n");
}

TEST(Parse, AnchorsAndAliasesShareValues) {
    auto c = MustParse(R"(apps:
  - id: a
    name: A
    windows: &w
      sources: [{provider: winget, id: Shared.Id}]
  - id: b
    name: B
    windows: *w
)");
    ASSERT_EQ(c.Apps.size(), 2u);
    // The alias *w gives app b the whole target anchored under app a, sources included.
    EXPECT_EQ(c.Apps[1]->Windows->Sources.at(0).ID, "Shared.Id");
}

// A bare dash is a null entry. It is reported like an app without an id, ahead of the second
// entry, and the message has no line number.
TEST(Parse, NullAppEntryIsReportedNotDereferenced) {
    EXPECT_EQ(ParseError("apps:\n  -\n  - id: a\n", "t.yaml"), "t.yaml: an app entry is missing an id");
}

TEST(Parse, ByteOrderMarksAndWindowsLineEndsAreAccepted) {
    // The literal is split because a hex escape takes in every hex digit after it: the a of apps
    // would otherwise join \xBF.
    auto c = MustParse(
        "\xEF\xBB\xBF"
        "apps: []\n");
    EXPECT_TRUE(c.Apps.empty());
    EXPECT_EQ(ParseError("apps:\r\n  - id: a\r\n    name: A\r\n    darwin: {}\r\n    bogus: 1\r\n", "t.yaml"),
              "t.yaml: yaml: unmarshal errors:\n  line 5: field bogus not found in type catalog.App");
    std::string ascii = "apps:\n  - {id: a, name: A, linux: {sources: [{provider: apt, id: a}]}}\n";
    std::string utf16 = "\xFF\xFE";
    for (char ch : ascii) {
        utf16.push_back(ch);
        utf16.push_back('\0');
    }
    c = MustParse(utf16);
    ASSERT_EQ(c.Apps.size(), 1u);
    EXPECT_EQ(c.Apps[0]->ID, "a");
}

}  // namespace
}  // namespace trovane::catalog
