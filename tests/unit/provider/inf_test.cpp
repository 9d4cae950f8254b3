// The INF reader over files the tests write: encodings, manufacturer
// decorations, [Strings] tokens, comments and quotes, the walk, the limits,
// and hostile content that must give models or an error, never a crash.
#include "provider/inf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/scratch.h"

namespace trovane::provider {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

// utf16 encodes UTF-8 text as UTF-16 with a byte order mark.
std::string utf16(const std::string& text, byteOrder order) {
    // The work is done in two passes, UTF-8 to code points and then code points to UTF-16 units.
    // The text must be well-formed UTF-8: the lead byte alone decides how many bytes are read, and
    // nothing checks that they are there.
    std::u32string runes;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length, and its remaining low bits start the value; each further
        // byte adds six bits. For C3 BC, n is 2, r starts as 3 and becomes (3 << 6) | 0x3C = 0xFC,
        // which is ü.
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t r = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < n; ++k)
            r = (r << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        runes.push_back(r);
        i += n;
    }
    std::string out;
    auto put = [&](char16_t u) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        if (order == byteOrder::little) {
            out += lo;
            out += hi;
        } else {
            out += hi;
            out += lo;
        }
    };
    // The mark goes through put like any other unit, so it comes out as FF FE for little and FE FF
    // for big. Every result starts with these two bytes, so a caller joining two results must cut
    // them from the second.
    put(0xFEFF);
    for (char32_t r : runes) {
        if (r >= 0x10000) {
            // Code points from 0x10000 up need two units. U+1F5A8 in kPackage leaves 0xF5A8 after
            // the subtraction: the top bits 0x3D give D83D and the low ten bits 0x1A8 give DDA8.
            put(static_cast<char16_t>(0xD800 + ((r - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((r - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(r));
        }
    }
    return out;
}

Strings names(const std::vector<infModel>& models) {
    Strings out;
    for (const auto& m : models)
        out.push_back(m.Name);
    return out;
}

// Reads the INF at path and returns its model names in the reader's order. A failed read is
// reported through EXPECT and gives an empty list, because gtest's ASSERT macros cannot be used in
// a function that returns a value.
Strings namesOf(const std::string& path) {
    auto models = infDriverNames(path);
    EXPECT_TRUE(models) << path << ": " << models.error().what();
    if (!models) return {};
    // Each model must carry the path it was read from; checking it here covers every test that
    // goes through this helper.
    for (const auto& m : *models)
        EXPECT_EQ(m.INF, path);
    return names(*models);
}

// Every call uses the same file name, so a test should finish with one text before it passes the
// next.
Strings namesOfText(const testsupport::ScratchDir& dir, const std::string& text) {
    return namesOf(dir.write("case.inf", text));
}

// A realistic package INF: CRLF lines, a decorated manufacturer, tokens, a
// name beyond the Basic Multilingual Plane and one with an accent.
const std::string kPackage =
    "; Copyright notice\r\n"
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Class=Printer\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%HP% = HP,NTamd64\r\n"
    "\r\n"
    "[HP.NTamd64]\r\n"
    "\"HP Universal Printing PCL 6\" = hpcu255u.inf_install, USBPRINT\\HPLaserJet\r\n"
    "%Model2% = m2_install, USBPRINT\\Model2 ; second model\r\n"
    "\"Gr\xC3\xBC\xC3\x9F"
    "e \xF0\x9F\x96\xA8 Printer\" = m3_install\r\n"
    "\r\n"
    "[Strings]\r\n"
    "HP = \"HP\"\r\n"
    "Model2 = \"HP Universal Printing PS\"\r\n";
// The names stand in the order of the lines in [HP.NTamd64], not sorted: the one starting with G
// comes last. The second is the value of %Model2%, and the manufacturer's own name is not among
// them.
const Strings kPackageNames = {"HP Universal Printing PCL 6", "HP Universal Printing PS",
                               "Gr\xC3\xBC\xC3\x9F"
                               "e \xF0\x9F\x96\xA8 Printer"};

TEST(INFReader, EncodingsGiveTheSameModels) {
    testsupport::ScratchDir dir("inf");
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"utf8.inf", kPackage},
        {"utf8bom.inf", "\xEF\xBB\xBF" + kPackage},
        {"utf16le.inf", utf16(kPackage, byteOrder::little)},
        {"utf16be.inf", utf16(kPackage, byteOrder::big)},
        // A final odd byte is dropped.
        {"odd.inf", utf16(kPackage, byteOrder::little) + "\x41"},
    };
    // The mark, or its absence, is all that tells the reader the encoding, since the path is its
    // only input. The trace names the file of the variant that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namesOf(dir.write(c.name, c.bytes)), kPackageNames);
    }
}

// Inputs with NUL bytes are built with an explicit length, because a plain literal would end at
// the first NUL. The first case holds the units D800 and DC00, which together are U+10000, or F0
// 90 80 80 in UTF-8.
TEST(INFReader, DecodesUTF16AndLeavesOtherBytesAlone) {
    struct Case {
        std::string bytes, want;
    } cases[] = {
        {std::string("A\0\x00\xD8\x00\xDC", 6), "A\xF0\x90\x80\x80"},  // surrogate pair
        {std::string("\x00\xD8"
                     "B\0",
                     4),
         "\xEF\xBF\xBD"
         "B"},                                         // lone high surrogate
        {std::string("\x00\xDC", 2), "\xEF\xBF\xBD"},  // lone low surrogate
        {std::string("\x00\xD8", 2), "\xEF\xBF\xBD"},  // high surrogate at the end
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeUTF16(c.bytes, byteOrder::little), c.want) << c.want;
    // The same pair with the bytes of each unit swapped must give the same character.
    EXPECT_EQ(decodeUTF16(std::string("\xD8\x00\xDC\x00", 4), byteOrder::big), "\xF0\x90\x80\x80");

    // decodeINF takes the byte order from the mark and drops the mark from the result, whereas
    // decodeUTF16 above is told the order by its caller.
    EXPECT_EQ(decodeINF("\xFF\xFE" + std::string("h\0i\0", 4)), "hi");
    EXPECT_EQ(decodeINF("\xFE\xFF" + std::string("\0h\0i", 4)), "hi");
    EXPECT_EQ(decodeINF("\xEF\xBB\xBFhi"), "hi");
    EXPECT_EQ(decodeINF("\xFF"), "\xFF");          // too short for a mark
    EXPECT_EQ(decodeINF("caf\xE9"), "caf\xE9");    // Latin-1 stays as it is
    EXPECT_EQ(decodeINF("\xEF\xBB"), "\xEF\xBB");  // half a mark
    EXPECT_EQ(stripBOM("\xEF\xBB\xBF[x]"), "[x]");
    // Only a mark at the very start is removed; the same three bytes at the end are kept as text.
    EXPECT_EQ(stripBOM("[x]\xEF\xBB\xBF"), "[x]\xEF\xBB\xBF");
}

TEST(INFReader, ManufacturerDecorations) {
    testsupport::ScratchDir dir("inf");
    // Sections are read in the order the manufacturer line gives them: [hp] first, then NTamd64,
    // then NTamd64.10.0, though the file has them in another order. Section names match without
    // case. The second "First" is dropped as an exact duplicate, while "first" stays because model
    // names are compared with case. The absent section, the empty decorations, the lines without
    // an entry and the empty name add nothing.
    EXPECT_EQ(namesOfText(dir,
                          "[Manufacturer]\n"
                          "%Mfg% = HP, NTamd64 , NTamd64.10.0,,\n"
                          "Other=Missing,NTx86\n"
                          "NotAnEntry\n"
                          "[HP.NTamd64.10.0]\n"
                          "\"Third\" = c\n"
                          "\"First\" = a\n"
                          "[hp]\n"
                          "\"First\" = a\n"
                          "[HP.NTamd64]\n"
                          "\"Second\" = b\n"
                          "\"first\" = b\n"
                          "plain line without entry\n"
                          "\"\" = empty name\n"),
              (Strings{"First", "Second", "first", "Third"}));
    // No manufacturer section: no models, and no error.
    EXPECT_EQ(namesOfText(dir, "[HP]\n\"A\" = a\n"), Strings{});
}

TEST(INFReader, TokensComeFromStringsOnly) {
    testsupport::ScratchDir dir("inf");
    // The text ends inside [Models], so whatever a case appends belongs to that section until a
    // valid header comes. That is why the last case gains a third model called DeviceName: its
    // line is read as a model entry.
    const std::string head = "[Manufacturer]\nM=Models\n[Models]\n%DeviceName% = x\n\"%A% and %B%\" = y\n";
    struct Case {
        std::string strings;
        Strings want;
    } cases[] = {
        {"[Strings]\nDeviceName = \"Example Model 100\"\n", {"Example Model 100", "%A% and %B%"}},
        {"", {"%DeviceName%", "%A% and %B%"}},
        {"[Strings.0409]\nDeviceName = \"Localised\"\n", {"%DeviceName%", "%A% and %B%"}},
        // Keys compare without case; a later line replaces an earlier one.
        {"[STRINGS]\ndevicename = first\nDEVICENAME = second\n", {"second", "%A% and %B%"}},
        // A value that names a token is not resolved again, so tokens that
        // name each other end after one step.
        {"[Strings]\nA = \"%B%\"\nB = \"%A%\"\nDeviceName = %DeviceName%\n", {"%DeviceName%", "%B% and %A%"}},
        // '[Strings] ; comment' is no header: its lines stay in the section before.
        {"[Strings] ; comment\nDeviceName = \"Hidden\"\n", {"%DeviceName%", "%A% and %B%", "DeviceName"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strings);
        EXPECT_EQ(namesOfText(dir, head + c.strings), c.want);
    }
}

TEST(INFReader, CommentsAndQuotes) {
    testsupport::ScratchDir dir("inf");
    // parseINF is called directly to see both of its results: the section lines after comments are
    // cut, and the tokens taken from [Strings]. In these lines a semicolon starts a comment only
    // where the line has no quote, so A keeps its note and B loses it.
    auto parsed = parseINF(dir.write("c.inf",
                                     "before = header ; cut\n"
                                     "  ; whole-line comment\n"
                                     "[ Strings ]\n"
                                     "A = \"x\" ; note\n"
                                     "B = x ; note\n"
                                     "C = \"a;b\"\n"
                                     "D = \"\"\"q\"\"\"\n"
                                     "E\n"
                                     "\"F=G\" = h\n"
                                     "   ;\n"
                                     "x;y\n"));
    // This has to be an ASSERT, since the lines below dereference parsed.
    ASSERT_TRUE(parsed) << parsed.error().what();
    // Lines before the first header are filed under the empty section name. The header "[ Strings
    // ]" is found as "strings", trimmed and in lower case.
    EXPECT_EQ(parsed->sections[""], Strings{"before = header"});
    EXPECT_EQ(parsed->sections["strings"], (Strings{"A = \"x\" ; note", "B = x", "C = \"a;b\"",
                                                    "D = \"\"\"q\"\"\"", "E", "\"F=G\" = h", "x"}));
    // E and x have no equals sign and so define no token. A keeps its quotes because its value
    // does not end with one, while D loses just the outer pair. Keys are lowered but not unquoted,
    // as the last one shows.
    EXPECT_EQ(parsed->strings, (std::map<std::string, std::string>{
                                   {"a", "\"x\" ; note"},
                                   {"b", "x"},
                                   {"c", "a;b"},
                                   {"d", "\"\"q\"\""},
                                   {"\"f=g\"", "h"},
                               }));
}

TEST(INFReader, LineHelpers) {
    struct EntryCase {
        std::string line;
        infEntry want;
    } entries[] = {
        {" key = value ", {"key", "value", true}},
        {"\"a=b\" = c = d", {"\"a=b\"", "c = d", true}},
        {"\"unterminated = x", {"", "", false}},
        {"no entry", {"", "", false}},
        {"=", {"", "", true}},
    };
    for (const auto& c : entries) {
        // The split is at the first equals sign outside quotes, so "a=b" stays whole and the value
        // may hold further signs. An unterminated quote hides the sign, and the line is no entry.
        // A lone "=" is an entry with empty key and value, which only found tells apart from no
        // entry.
        auto got = splitEntry(c.line);
        EXPECT_EQ(got.found, c.want.found) << c.line;
        EXPECT_EQ(got.key, c.want.key) << c.line;
        EXPECT_EQ(got.value, c.want.value) << c.line;
    }
    struct TextCase {
        std::string in, want;
    } unquotes[] = {
        {"  \"x y\"  ", "x y"}, {"\" x \"", " x "},       {"\"", "\""},
        {"\"\"", ""},           {"\"a\"\"b\"", "a\"\"b"}, {"x\"", "x\""},
    };
    // Outer blanks are trimmed first, then one enclosing pair of quotes is removed. Blanks inside
    // the pair and doubled quotes are kept, and a single quote mark is not a pair.
    for (const auto& c : unquotes)
        EXPECT_EQ(unquote(c.in), c.want) << c.in;

    // The keys are in lower case because %A% is looked up as "a". The empty key is there so that
    // "%%" has something to resolve to; without it "%%" stays as written, as the check after the
    // loop shows.
    const std::map<std::string, std::string> strings = {{"a", "Alpha"}, {"", "EMPTY"}, {"b", " %a% "}};
    TextCase tokens[] = {
        {"no tokens  ", "no tokens  "},  // returned unchanged, not trimmed
        {"%A%", "Alpha"},
        {" x %a% y ", "x Alpha y"},
        {"100%", "100%"},
        {"%a% 100% done", "Alpha 100% done"},
        {"%%", "EMPTY"},
        {"%unknown%", "%unknown%"},
        {"%b%", "%a%"},  // values are not resolved again
    };
    // Text in which a token was replaced comes back trimmed: " x %a% y " gives "x Alpha y", and
    // the blanks around the value of b disappear too. A percent sign with no partner stays in
    // place.
    for (const auto& c : tokens)
        EXPECT_EQ(resolveTokens(c.in, strings), c.want) << c.in;
    EXPECT_EQ(resolveTokens("%%", {}), "%%");
}

std::vector<infModel> models(const Strings& names, const std::string& inf = "a.inf") {
    std::vector<infModel> out;
    for (const auto& n : names)
        out.push_back({n, inf});
    return out;
}

TEST(INFReader, MatchingAndListing) {
    auto all =
        models({"HP Universal Printing PCL 6", "HP Universal Printing PS", "HP Color LaserJet", "Xerox"});
    struct Case {
        std::string prefix;
        Strings want;
    } cases[] = {
        {"hp universal", {"HP Universal Printing PCL 6", "HP Universal Printing PS"}},
        {"  HP UNIVERSAL PRINTING PCL 6 ", {"HP Universal Printing PCL 6"}},
        {"", names(all)},
        {"   ", names(all)},
        {"Universal", {}},
    };
    // The prefix is trimmed and compared without case, and a blank one matches every model.
    // "Universal" finds nothing because it stands in the middle of the names, not at their start.
    for (const auto& c : cases)
        EXPECT_EQ(names(matchDriverNames(all, c.prefix)), c.want) << c.prefix;

    // Duplicates from two files are both kept, and listed once.
    auto twice = models({"B", "A"}, "one.inf");
    auto more = models({"A"}, "two.inf");
    twice.insert(twice.end(), more.begin(), more.end());
    EXPECT_EQ(matchDriverNames(twice, "a"), (std::vector<infModel>{{"A", "one.inf"}, {"A", "two.inf"}}));
    // The list is sorted and holds each name once: B, A, A becomes "A; B". matchDriverNames above
    // keeps both A entries, so that the INF of each is still known.
    EXPECT_EQ(driverNameList(twice, 12), "A; B");

    Strings fifteen;
    // Built backwards from o to a, so the expected text also shows the sorting. With a limit of
    // 12, the fifteen names leave 15 - 12 = 3 for the closing count.
    for (char c = 'o'; c >= 'a'; --c)
        fifteen.push_back(std::string("Model ") + c);
    EXPECT_EQ(driverNameList(models(fifteen), 12),
              "Model a; Model b; Model c; Model d; Model e; Model f; Model g; Model h; Model i; Model j; "
              "Model k; Model l; ... and 3 more");
    // A limit equal to the number of names lists them all and adds no count.
    EXPECT_EQ(driverNameList(models(fifteen), 15).find("more"), std::string::npos);
    EXPECT_EQ(driverNameList({}, 12), "");
}

TEST(INFReader, FindsINFFilesByExtension) {
    testsupport::ScratchDir dir("inf");
    dir.touch("pkg/b/DRIVER.INF");
    dir.touch("pkg/a.inf");
    dir.touch("pkg/sub/deeper/c.Inf");
    dir.touch("pkg/x.inf/inside.txt");  // a folder named x.inf is not a file
    dir.touch("pkg/readme.txt");
    dir.touch("pkg/notinf.inf.bak");
    dir.touch("pkg/.inf");
    auto found = findINFs(dir / "pkg");
    EXPECT_FALSE(found.err);
    // Builds an expected path under the searched folder. The cases are written with forward
    // slashes, and make_preferred turns these into the platform's own separator so that the
    // strings compare equal.
    auto in = [&](const std::string& relative) {
        return platform::FromPath(dir.path() / "pkg" / platform::ToPath(relative).make_preferred());
    };
    // The comparison is exact, so the order counts as well. A file called just ".inf" is included,
    // although std::filesystem reports no extension for such a name.
    EXPECT_EQ(found.paths, (Strings{in(".inf"), in("a.inf"), in("b/DRIVER.INF"), in("sub/deeper/c.Inf")}));

    auto missing = findINFs(dir / "absent");
    EXPECT_TRUE(missing.err);
    EXPECT_TRUE(missing.paths.empty());
}

TEST(INFReader, Limits) {
    testsupport::ScratchDir dir("inf");
    // A file over 16 MiB is refused by its size alone.
    const std::string big = dir / "big.inf";
    // Resizing gives the file its length without the test building 17 MiB of text: 17 << 20 is the
    // 17825792 in the message.
    fs::resize_file(dir.write("big.inf", ""), 17u << 20);
    auto got = parseINF(big);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().what(), big + " is 17825792 bytes, too large to be an INF");

    // Exactly 16 MiB is read.
    std::string padded = "[Manufacturer]\nM=S\n[S]\n\"Edge\"=x\n";
    const std::size_t used = padded.size();
    // The padding is cut into comment lines of 1023 semicolons and a line end. Left as one line of
    // nearly 16 MiB it would break the 4 MiB line limit, and the test would no longer be about
    // file size.
    padded.resize(kMaxINFSize, ';');
    for (std::size_t i = used + 1023; i < padded.size(); i += 1024)
        padded[i] = '\n';
    EXPECT_EQ(namesOf(dir.write("edge.inf", padded)), Strings{"Edge"});

    // A line that does not fit, with its line end, into 4 MiB stops the reading.
    const std::string head = "[Manufacturer]\nM=S\n[S]\n\"Fits\"=x\n";
    // With its "\n" this line is exactly kMaxINFLine bytes, the longest that is read. One more
    // character is too long even without a line end, and so is "\r\n", whose two bytes both count.
    std::string fits(kMaxINFLine - 1, 'a');
    EXPECT_EQ(namesOfText(dir, head + fits + "\n"), Strings{"Fits"});
    EXPECT_EQ(namesOfText(dir, head + fits), Strings{"Fits"});
    for (const std::string& tooLong : {fits + "a\n", fits + "a", fits + "\r\n"}) {
        auto long1 = infDriverNames(dir.write("long.inf", head + tooLong));
        // The whole read fails, even though the model "Fits" stands before the long line: no
        // partial list is returned.
        ASSERT_FALSE(long1);
        EXPECT_EQ(long1.error().what(), "token too long");
    }

    auto absent = parseINF(dir / "absent.inf");
    ASSERT_FALSE(absent);
    // Only the start of the message is compared, since the reason after it comes from the system
    // and differs between platforms.
    EXPECT_EQ(absent.error().what().rfind("stat " + (dir / "absent.inf") + ": ", 0), 0u)
        << absent.error().what();
    // Creating a file inside makes folder.inf a directory, which must give an error rather than an
    // empty list.
    dir.touch("folder.inf/x");
    EXPECT_FALSE(infDriverNames(dir / "folder.inf"));
}

TEST(INFReader, HostileContentGivesModelsOrAnError) {
    testsupport::ScratchDir dir("inf");
    // NUL bytes inside names and lines.
    EXPECT_EQ(namesOfText(dir, "[Manufacturer]\nM=S\n[S]\n\"A\0B\" = x\n\0\0\0\n\"C\"=y\n"s),
              (Strings{"A\0B"s, "C"}));
    // Thousands of sections, each named by the manufacturer line.
    std::string many = "[Manufacturer]\nM=S";
    // One manufacturer line names 5000 decorated sections with a model in each. The names repeat
    // every 100 sections, so each appears 50 times and the duplicates must collapse to 100.
    for (int i = 0; i < 5000; ++i)
        many += ",d" + std::to_string(i);
    many += "\n";
    for (int i = 0; i < 5000; ++i)
        many += "[S.d" + std::to_string(i) + "]\n\"Model " + std::to_string(i % 100) + "\" = x\n";
    auto got = namesOfText(dir, many);
    EXPECT_EQ(got.size(), 100u);
    // Brackets, percent signs and quotes in odd places.
    EXPECT_EQ(namesOfText(dir,
                          "[\n]\n[]\n[Manufacturer]\n=S\n%%%=[S]\n[S]\n\"%\"%\"=x\n%=%=y\n\"=\"\n"
                          "\"a\"\"b\" = z\n"),
              (Strings{"%", "a\"\"b"}));
    // Unpaired surrogates in a UTF-16 name become U+FFFD.
    std::string utf16Bad = utf16("[Manufacturer]\nM=S\n[S]\n\"X", byteOrder::little);
    // The lone low surrogate is added as raw bytes between two encoded pieces. substr(2) cuts the
    // second piece's byte order mark, which would otherwise end up in the middle of the name.
    utf16Bad += std::string("\x00\xDC", 2) + utf16("\"=x\n", byteOrder::little).substr(2);
    EXPECT_EQ(namesOf(dir.write("bad16.inf", utf16Bad)), Strings{"X\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace trovane::provider
