#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_env.h"
#include "run/run.h"
#include "run/spawn.h"

namespace trovane::run {
namespace {

namespace fs = std::filesystem;

TEST(WhichTest, FindsFullPathAndRemembersMissesForItsLife) {
    fakes::FakeEnv fake;
    const std::string name = "trovane-which-probe";
    Programs programs;

    EXPECT_EQ(programs.Which(name), std::nullopt);
    EXPECT_FALSE(programs.Available(name));

    // Installed meanwhile: still unfound for this lookup's life...
    fake.Install(name);
    ASSERT_TRUE(lookPath(name).ok());
    EXPECT_EQ(programs.Which(name), std::nullopt);
    EXPECT_FALSE(programs.Available(name));
    // ...and found by the next one.
    Programs next;
    EXPECT_EQ(next.Which(name), fake.PathOf(name));

    const std::string present = "trovane-which-present";
    fake.Install(present);
    EXPECT_EQ(programs.Which(present), fake.PathOf(present));
    EXPECT_TRUE(programs.Available(present));
}

TEST(LookPathTest, SearchRules) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fake.Install("tool");
    auto bin = fake.Bin();

    // Executable regular files only: a folder or a file without the
    // execute bit is passed over for a later match.
    fs::create_directories(bin / "folder");
    std::ofstream(bin / "plain") << "data";
    ::chmod((bin / "plain").c_str(), 0644);
    EXPECT_FALSE(lookPath("folder").ok());
    EXPECT_FALSE(lookPath("plain").ok());
    EXPECT_EQ(lookPath("tool").value(), fake.PathOf("tool"));
    // findProgram gives the same answers, without the reasons.
    EXPECT_EQ(findProgram("folder"), std::nullopt);
    EXPECT_EQ(findProgram("plain"), std::nullopt);
    EXPECT_EQ(findProgram("absent"), std::nullopt);
    EXPECT_EQ(findProgram("tool"), fake.PathOf("tool"));
    EXPECT_EQ(findProgram(fake.PathOf("tool")), fake.PathOf("tool"));
    EXPECT_EQ(findProgram(fake.Dir().string() + "/absent"), std::nullopt);

    // A name with a slash is checked as it is, PATH aside.
    EXPECT_EQ(lookPath(fake.PathOf("tool")).value(), fake.PathOf("tool"));
    EXPECT_EQ(lookPath("/bin/sh").value(), "/bin/sh");
    EXPECT_FALSE(lookPath("sh").ok());  // PATH holds only the fakes

    // A match in a relative PATH entry is refused, not run.
    auto second = fake.Dir() / "second";
    fs::create_directories(second);
    fs::create_symlink(fakes::FakeEnv::DefaultFakeTool(), second / "rel");
    auto oldCwd = fs::current_path();
    fs::current_path(fake.Dir());
    ::setenv("PATH", (bin.string() + ":second").c_str(), 1);
    auto rel = lookPath("rel");
    const auto relFound = findProgram("rel");
    fs::current_path(oldCwd);
    EXPECT_EQ(relFound, std::nullopt);
    ASSERT_FALSE(rel.ok());
    EXPECT_EQ(rel.error().message,
              "exec: \"rel\": cannot run executable found relative to current directory");
}

}  // namespace
}  // namespace trovane::run
