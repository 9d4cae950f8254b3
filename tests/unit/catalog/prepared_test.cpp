// The built-in catalog is compiled in as prepared records; they must be
// exactly what parsing builtin.yaml gives, and a broken builtin.yaml must
// stop the build.
#include "catalog/prepared.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/context.h"
#include "catalog/internal.h"
#include "fixtures.h"
#include "run/run.h"

namespace trovane::catalog {
namespace {

using testing::MustParse;
using testing::ScratchDir;

// Compares the apps by value through their pointers, position by position, and then the profiles.
// The name index is not compared. The size check is an ASSERT because the loop indexes both lists;
// on failure it leaves this helper only, and the calling test goes on.
void expectSameRecords(const Catalog& got, const Catalog& want) {
    ASSERT_EQ(got.Apps.size(), want.Apps.size());
    for (std::size_t i = 0; i < want.Apps.size(); ++i)
        EXPECT_EQ(*got.Apps[i], *want.Apps[i]) << "app " << i << " (" << want.Apps[i]->ID << ")";
    EXPECT_EQ(got.Profiles, want.Profiles);
}

TEST(Prepared, BuiltInRecordsAreThoseOfTheText) {
    auto embedded = Embedded();
    ASSERT_TRUE(embedded.ok()) << embedded.error().message;
    Catalog parsed = MustParse(EmbeddedText(), "embedded catalog");
    // The embedded catalog comes back sorted and indexed, so the parsed one must be reindexed
    // before the two lists can match by position and Get can be used on it.
    reindex(parsed);
    expectSameRecords(*embedded, parsed);
    // Every id and alias finds the same application in both.
    for (const auto& app : parsed.Apps) {
        std::vector<std::string> names = app->Aliases;
        names.push_back(app->ID);
        for (const auto& name : names) {
            auto found = embedded->Get(name);
            ASSERT_TRUE(found.has_value()) << name;
            // The two answers are compared with each other, not with app's own id, because a name
            // may have been taken over by another app's alias.
            EXPECT_EQ((*found)->ID, (*parsed.Get(name))->ID) << name;
        }
    }
}

// Every field, texts long enough for several-byte lengths, more apps than a
// one-byte count holds, targets present but empty and absent.
Catalog everything() {
    std::string text = R"(apps:
  - id: tool
    name: "Tül – the tool"
    description: ")" + std::string(300, 'd') +
                       R"("
    homepage: https://example.com
    categories: [utility, Diagnostics]
    aliases: [t, ""]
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
          arch: [amd64, arm64]
          app_name: Tool.app
          driver_match: Tool PCL
          args: [-x]
          repo: r
          id: i
      detect:
        commands: [tool]
        paths: ['%ProgramFiles%\Tool\tool.exe']
        registry: [The Tool]
        printer_drivers: [Tool Printer]
    darwin:
      sources: [{provider: cask, id: tool}]
)";
    for (int i = 0; i < 200; ++i) {
        std::string n = std::to_string(i);
        text += "  - {id: a" + n + ", name: A, linux: {sources: [{provider: apt, id: a}]}}\n";
    }
    // An empty list and an empty name are both valid in profiles and must survive the round trip.
    text += "profiles:\n  kit: [tool, t]\n  none: []\n  \"\": [x]\n";
    Catalog c = MustParse(text);
    // An empty target can come only from records, never from a valid text.
    auto bare = std::make_shared<App>(*c.Apps[1]);
    // Apps[1] is a0, which has only a linux target; the clone gains a windows target without
    // sources, and a0 itself stays as parsed.
    bare->Windows.emplace();
    c.Apps.push_back(bare);
    return c;
}

TEST(Prepared, ReadsBackWhatWasWritten) {
    Catalog c = everything();
    // c is never reindexed, so this also checks that records are read back in the order they were
    // written.
    auto back = ReadPrepared(PrepareCatalog(c));
    ASSERT_TRUE(back.ok()) << back.error().message;
    expectSameRecords(*back, c);
    EXPECT_FALSE(back->Get(c.Apps.front()->ID)) << "indexing is left to the caller";
    // Present but empty and absent must stay different: the clone has an empty windows target and
    // no darwin one.
    EXPECT_TRUE(back->Apps.back()->Windows.has_value());
    EXPECT_FALSE(back->Apps.back()->Darwin.has_value());

    Catalog empty;
    back = ReadPrepared(PrepareCatalog(empty));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_TRUE(back->Apps.empty() && back->Profiles.empty());
}

TEST(Prepared, DamagedBytesAreRefused) {
    std::string bytes = PrepareCatalog(everything());
    // Every cut within the header and the first records, then a sample.
    for (std::size_t n = 0; n < bytes.size(); n += n < 600 ? 1 : bytes.size() / 100) {
        // n grows by one byte up to 600, then by a hundredth of the size, which keeps the test
        // short. The full length is left out, as it must be accepted.
        auto cut = ReadPrepared(std::string_view(bytes).substr(0, n));
        EXPECT_FALSE(cut.ok()) << "cut at " << n;
    }
    EXPECT_EQ(ReadPrepared(bytes + "x").error().message, "prepared catalog is damaged");
    std::string otherLayout = bytes;
    // Byte 15 is the last of the 16-byte header, so the change is refused there, with a message
    // different from that for damaged records.
    otherLayout[15] = static_cast<char>(otherLayout[15] + 1);  // a later layout's version
    EXPECT_EQ(ReadPrepared(otherLayout).error().message, "prepared catalog has a wrong header");
    // A list length far beyond what is left asks for nothing.
    std::string huge = bytes.substr(0, 16) + "\xff\xff\xff\xff\xff\xff\xff\x7f";
    EXPECT_EQ(ReadPrepared(huge).error().message, "prepared catalog is damaged");
}

struct ToolCase {
    const char* label;
    std::string yaml;
    int status;
    std::string stderrHas;  // empty when it must succeed
};

// Runs the real tool as a separate process; the macro names the program, and the arguments are the
// YAML file and then the source file to write.
run::ProcessResult prepare(const std::string& input, const std::string& output) {
    run::Cmd cmd;
    cmd.Name = TROVANE_PREPARE_CATALOG;
    cmd.Args = {input, output};
    return run::Exec(base::Context::Background(), cmd);
}

std::string contentOf(const std::string& path) {
    // Opened in binary so that line ends are not translated; a file that cannot be opened gives an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PrepareTool, CatalogErrorsFailTheBuild) {
    // The ids a and A clash because letter case is ignored, and the message shows the later one as
    // written. Unlike an alias that shadows another name, a repeated id is an error.
    const ToolCase cases[] = {
        {"valid", "apps:\n  - {id: a, name: A, linux: {sources: [{provider: apt, id: a}]}}\n", 0, ""},
        {"duplicate id",
         "apps:\n  - {id: a, name: A, linux: {sources: [{provider: apt, id: a}]}}\n"
         "  - {id: A, name: B, linux: {sources: [{provider: apt, id: b}]}}\n",
         1, "embedded catalog: duplicate app id \"A\""},
        {"undeclared key", "apps:\n  - {id: a, nmae: A}\n", 1,
         "embedded catalog: yaml: unmarshal errors:\n  line 2: field nmae not found in type catalog.App"},
        {"no document", "# nothing\n", 1, "embedded catalog: EOF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new directory for each case, so an output left by an earlier one cannot be mistaken
        // for this run's.
        ScratchDir dir;
        std::string input = dir.write("builtin.yaml", c.yaml);
        std::string output = dir / "builtin_catalog.cpp";
        auto r = prepare(input, output);
        EXPECT_EQ(r.ExitCode, c.status) << r.Describe() << r.Stderr;
        if (c.status == 0) {
            std::string source = contentOf(output);
            EXPECT_THAT(source, ::testing::HasSubstr("const unsigned char kPreparedCatalog[]"));
            EXPECT_THAT(source,
                        ::testing::HasSubstr("kEmbeddedCatalogSize = " + std::to_string(c.yaml.size())));
        } else {
            // The tool puts the input path before the parser's message, which itself starts with
            // embedded catalog.
            EXPECT_THAT(r.Stderr, ::testing::HasSubstr(input + ": " + c.stderrHas));
            EXPECT_FALSE(std::filesystem::exists(output)) << "no source is written for a broken catalog";
        }
    }
}

// An unchanged catalog must not rewrite its source, or every build would
// recompile it; a changed one must.
TEST(PrepareTool, OutputIsRewrittenOnlyWhenItChanges) {
    ScratchDir dir;
    const std::string app = "  - {id: a, name: A, linux: {sources: [{provider: apt, id: a}]}}\n";
    std::string input = dir.write("builtin.yaml", "apps:\n" + app);
    std::string output = dir / "out.cpp";
    ASSERT_EQ(prepare(input, output).ExitCode, 0);
    // Sets the time back a day so that a rewrite shows even where file times are coarse.
    std::filesystem::last_write_time(output,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    // As the file system keeps it (Windows rounds it to its own units).
    const auto old = std::filesystem::last_write_time(output);
    ASSERT_EQ(prepare(input, output).ExitCode, 0);
    EXPECT_EQ(std::filesystem::last_write_time(output), old);

    dir.write("builtin.yaml",
              "apps:\n" + app + "  - {id: b, name: B, darwin: {sources: [{provider: brew, id: b}]}}\n");
    ASSERT_EQ(prepare(input, output).ExitCode, 0);
    EXPECT_NE(std::filesystem::last_write_time(output), old);
    EXPECT_THAT(contentOf(output), ::testing::HasSubstr("0x62,0x72,0x65,0x77"));  // "brew"
}

}  // namespace
}  // namespace trovane::catalog
