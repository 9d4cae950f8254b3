// The pacman, flatpak and snap providers driven through fake programs (the
// only ones on the search path) and a fake sudo: command lines, elevation,
// outcomes, queries and dry run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "base/text.h"
#include "fake_env.h"
#include "logx/logx.h"
#include "provider/builtin.h"
#include "provider/provider.h"

namespace trovane::provider {
namespace {

using fakes::ArgLists;

catalog::Source source(std::string id, std::vector<std::string> args = {}, std::string repo = "") {
    catalog::Source s;
    s.ID = std::move(id);
    s.Args = std::move(args);
    s.Repo = std::move(repo);
    return s;
}

std::pair<std::string, bool> found(std::string version) {
    return {std::move(version), true};
}
const std::pair<std::string, bool> kNotFound{"", false};

fakes::Args plus(fakes::Args head, const fakes::Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// expectRan: program ran with want. An elevated program went through
// "sudo -n" with its resolved path when we are not root; otherwise sudo
// never ran it.
void expectRan(const fakes::FakeEnv& fake, const std::string& program, const ArgLists& want, bool elevated) {
    EXPECT_EQ(fake.Calls(program), want) << program;
    ArgLists viaSudo, wantSudo;
    for (auto& call : fake.Calls("sudo")) {
        if (call.size() > 2 && call[2] == fake.PathOf(program)) viaSudo.push_back(call);
    }
    if (elevated && ::geteuid() != 0) {
        for (const auto& args : want)
            wantSudo.push_back(plus({"-n", "--", fake.PathOf(program)}, args));
    }
    EXPECT_EQ(viaSudo, wantSudo) << program;
}

class LinuxToolsTest : public testing::Test {
protected:
    void SetUp() override {
        fake.Tool("sudo").ExecRest();
        fake.Install({"pacman", "flatpak", "snap"});
    }

    fakes::FakeEnv fake{fakes::PathMode::Only};
    ProviderRef pacman = newPacman();
    ProviderRef flatpak = newFlatpak();
    ProviderRef snap = newSnap();
    base::Context ctx = base::Context::Background();
};

TEST_F(LinuxToolsTest, CommandLinesAndElevation) {
    const std::string vlc = "org.videolan.VLC";
    for (auto got : {
             pacman->Install(ctx, source("vlc", {"--asdeps"}), Opts{}),
             pacman->Update(ctx, source("vlc", {"--asdeps"}), Opts{}),
             pacman->Uninstall(ctx, source("vlc", {"--asdeps"}), Opts{}),
             flatpak->Install(ctx, source(vlc, {"--no-related"}), Opts{}),
             flatpak->Install(ctx, source(vlc, {}, "fedora"), Opts{}),
             flatpak->Update(ctx, source(vlc, {"--no-related"}, "fedora"), Opts{}),
             flatpak->Uninstall(ctx, source(vlc, {"--no-related"}, "fedora"), Opts{}),
             snap->Install(ctx, source("code", {"--classic"}), Opts{}),
             snap->Update(ctx, source("code", {"--classic"}), Opts{}),
             snap->Uninstall(ctx, source("code", {"--classic"}), Opts{}),
         }) {
        ASSERT_TRUE(got.ok()) << got.error().what();
        EXPECT_FALSE(got->NoOp);
        EXPECT_EQ(got->Message, "");
    }
    expectRan(fake, "pacman",
              {{"-S", "--noconfirm", "--needed", "vlc", "--asdeps"},
               {"-Syu", "--noconfirm", "vlc"},
               {"-Rns", "--noconfirm", "vlc"}},
              true);
    expectRan(fake, "flatpak",
              {{"install", "--user", "-y", "--noninteractive", "flathub", vlc, "--no-related"},
               {"install", "--user", "-y", "--noninteractive", "fedora", vlc},
               {"update", "--user", "-y", "--noninteractive", vlc},
               {"uninstall", "--user", "-y", "--noninteractive", vlc}},
              false);
    expectRan(fake, "snap", {{"install", "code", "--classic"}, {"refresh", "code"}, {"remove", "code"}},
              true);
}

TEST_F(LinuxToolsTest, Outcomes) {
    fake.Tool("pacman")
        .WhenSeq({"-S", "--noconfirm", "--needed", "vlc"})
        .Stderr("warning: vlc-3.0.21-1 is up to date -- skipping\n there is nothing to do\n")
        .Exit(1);
    fake.Tool("pacman").WhenHas("ghost").Stderr("error: target not found: ghost\n").Exit(1);
    fake.Tool("flatpak").WhenSeq({"install"}).Stderr("Skipping: org.videolan.VLC is already installed\n");
    fake.Tool("flatpak")
        .WhenHas("org.example.Ghost")
        .Stderr("error: org.example.Ghost not installed\n")
        .Exit(1);
    fake.Tool("snap").WhenSeq({"refresh", "code"}).Stderr("snap \"code\" has no updates available\n");
    fake.Tool("snap").WhenHas("ghost").Stderr("error: snap \"ghost\" not found\n").Exit(1);

    for (auto got : {pacman->Install(ctx, source("vlc"), Opts{}),
                     flatpak->Install(ctx, source("org.videolan.VLC"), Opts{}),
                     snap->Update(ctx, source("code"), Opts{})}) {
        ASSERT_TRUE(got.ok()) << got.error().what();
        EXPECT_TRUE(got->NoOp);
        EXPECT_EQ(got->Message, "already up to date");
    }

    const std::string pacmanGhost = "exit status 1: error: target not found: ghost";
    const std::string flatpakGhost = "exit status 1: error: org.example.Ghost not installed";
    const std::string snapGhost = "exit status 1: error: snap \"ghost\" not found";
    struct Case {
        base::Result<Outcome> got;
        std::string want;
    } cases[] = {
        {pacman->Install(ctx, source("ghost"), Opts{}), "pacman -S ghost: " + pacmanGhost},
        {pacman->Update(ctx, source("ghost"), Opts{}), "pacman -Syu ghost: " + pacmanGhost},
        {pacman->Uninstall(ctx, source("ghost"), Opts{}), "pacman -Rns ghost: " + pacmanGhost},
        {flatpak->Update(ctx, source("org.example.Ghost"), Opts{}),
         "flatpak update org.example.Ghost: " + flatpakGhost},
        {flatpak->Uninstall(ctx, source("org.example.Ghost"), Opts{}),
         "flatpak uninstall org.example.Ghost: " + flatpakGhost},
        {snap->Install(ctx, source("ghost"), Opts{}), "snap install ghost: " + snapGhost},
        {snap->Update(ctx, source("ghost"), Opts{}), "snap refresh ghost: " + snapGhost},
        {snap->Uninstall(ctx, source("ghost"), Opts{}), "snap remove ghost: " + snapGhost},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got.ok()) << c.want;
        EXPECT_EQ(c.got.error().what(), c.want);
    }
}

TEST_F(LinuxToolsTest, Queries) {
    fake.Tool("pacman").WhenArgs({"-Q", "vlc"}).Stdout("vlc 3.0.21-1\n");
    fake.Tool("pacman").WhenArgs({"-Q", "odd"}).Stdout("odd\n");
    fake.Tool("pacman").WhenArgs({"-Q", "ghost"}).Stderr("error: package 'ghost' was not found\n").Exit(1);
    fake.Tool("snap")
        .WhenArgs({"list", "code"})
        .Stdout(
            "Name  Version  Rev  Tracking       Publisher  Notes\n"
            "code  1.90.0   160  latest/stable  vscode     classic\n");
    fake.Tool("snap").WhenArgs({"list", "header"}).Stdout("Name  Version  Rev  Tracking  Publisher  Notes\n");
    fake.Tool("snap").WhenArgs({"list", "ghost"}).Stderr("error: no matching snaps installed\n").Exit(1);
    fake.Tool("flatpak")
        .WhenArgs({"info", "org.videolan.VLC"})
        .Stdout(
            "\nVLC - The ultimate media player\n\n          ID: org.videolan.VLC\n"
            "         Ref: app/org.videolan.VLC/x86_64/stable\n      Version: 3.0.21\n"
            "      Branch: stable\n");
    fake.Tool("flatpak").WhenArgs({"info", "org.example.NoVersion"}).Stdout("ID: org.example.NoVersion\n");
    fake.Tool("flatpak").WhenArgs({"info", "org.example.Ghost"}).Stderr("error: not installed\n").Exit(1);

    EXPECT_EQ(pacman->Query(ctx, source("vlc"), Opts{}), found("3.0.21-1"));
    EXPECT_EQ(pacman->Query(ctx, source("odd"), Opts{}), found(""));
    EXPECT_EQ(pacman->Query(ctx, source("ghost"), Opts{}), kNotFound);
    EXPECT_EQ(snap->Query(ctx, source("code"), Opts{}), found("1.90.0"));
    EXPECT_EQ(snap->Query(ctx, source("header"), Opts{}), found(""));
    EXPECT_EQ(snap->Query(ctx, source("ghost"), Opts{}), kNotFound);
    EXPECT_EQ(flatpak->Query(ctx, source("org.videolan.VLC"), Opts{}), found("3.0.21"));
    EXPECT_EQ(flatpak->Query(ctx, source("org.example.NoVersion"), Opts{}), found(""));
    EXPECT_EQ(flatpak->Query(ctx, source("org.example.Ghost"), Opts{}), kNotFound);

    // Reading what is installed needs no root rights.
    expectRan(fake, "pacman", {{"-Q", "vlc"}, {"-Q", "odd"}, {"-Q", "ghost"}}, false);
    expectRan(fake, "snap", {{"list", "code"}, {"list", "header"}, {"list", "ghost"}}, false);
    EXPECT_TRUE(fake.Calls("sudo").empty());
}

TEST_F(LinuxToolsTest, DryRunChangesNothingAndOnlyFlatpakSkipsItsQuery) {
    fake.Tool("pacman").WhenArgs({"-Q", "vlc"}).Stdout("vlc 3.0.21-1\n");
    fake.Tool("snap").WhenArgs({"list", "code"}).Stdout("Name Version\ncode 1.90.0\n");
    fake.Tool("flatpak").Stdout("Version: 3.0.21\n");
    fake.Tool("pacman").Stderr("error: must not run\n").Exit(1);
    fake.Tool("snap").Stderr("error: must not run\n").Exit(1);
    std::ostringstream console;
    logx::Logger log(console, logx::Level::debug);
    Opts dry;
    dry.DryRun = true;
    dry.Log = &log;
    for (auto got :
         {pacman->Install(ctx, source("vlc"), dry), pacman->Update(ctx, source("vlc"), dry),
          pacman->Uninstall(ctx, source("vlc"), dry), flatpak->Install(ctx, source("org.videolan.VLC"), dry),
          flatpak->Update(ctx, source("org.videolan.VLC"), dry),
          flatpak->Uninstall(ctx, source("org.videolan.VLC"), dry),
          snap->Install(ctx, source("code", {"--classic"}), dry), snap->Update(ctx, source("code"), dry),
          snap->Uninstall(ctx, source("code"), dry)}) {
        ASSERT_TRUE(got.ok()) << got.error().what();
        EXPECT_EQ(got->Message, "dry run");
        EXPECT_FALSE(got->NoOp);
    }
    EXPECT_EQ(pacman->Query(ctx, source("vlc"), dry), found("3.0.21-1"));
    EXPECT_EQ(snap->Query(ctx, source("code"), dry), found("1.90.0"));
    EXPECT_EQ(flatpak->Query(ctx, source("org.videolan.VLC"), dry), found(""));

    EXPECT_EQ(fake.Calls("pacman"), (ArgLists{{"-Q", "vlc"}}));
    EXPECT_EQ(fake.Calls("snap"), (ArgLists{{"list", "code"}}));
    EXPECT_TRUE(fake.Calls("flatpak").empty());
    EXPECT_TRUE(fake.Calls("sudo").empty());
    const std::string logged = console.str();
    for (std::string line : {"pacman -S --noconfirm --needed vlc", "snap install code --classic",
                             "flatpak install --user -y --noninteractive flathub org.videolan.VLC",
                             "flatpak info org.videolan.VLC"})
        EXPECT_NE(logged.find("exec: " + line + "\n"), std::string::npos) << line << "\n" << logged;
}

TEST_F(LinuxToolsTest, RefusesNamesThatAreNotPackagesOrRemotes) {
    for (std::string id : {"", "   ", "-x", "--devmode"}) {
        struct Case {
            base::Result<Outcome> got;
            std::string verb;
        } cases[] = {{pacman->Install(ctx, source(id), Opts{}), "pacman -S"},
                     {pacman->Update(ctx, source(id), Opts{}), "pacman -Syu"},
                     {pacman->Uninstall(ctx, source(id), Opts{}), "pacman -Rns"},
                     {flatpak->Install(ctx, source(id), Opts{}), "flatpak install"},
                     {flatpak->Update(ctx, source(id), Opts{}), "flatpak update"},
                     {flatpak->Uninstall(ctx, source(id), Opts{}), "flatpak uninstall"},
                     {snap->Install(ctx, source(id), Opts{}), "snap install"},
                     {snap->Update(ctx, source(id), Opts{}), "snap refresh"},
                     {snap->Uninstall(ctx, source(id), Opts{}), "snap remove"}};
        for (const auto& c : cases) {
            ASSERT_FALSE(c.got.ok()) << c.verb << " \"" << id << '"';
            EXPECT_EQ(c.got.error().what(), c.verb + " " + base::Quote(id) + ": invalid package name");
        }
        for (const auto& p : {pacman, flatpak, snap})
            EXPECT_EQ(p->Query(ctx, source(id), Opts{}), kNotFound) << p->Name() << " \"" << id << '"';

        // The remote is an argument of its own and is checked the same way.
        auto remote = flatpak->Install(ctx, source("org.videolan.VLC", {}, id), Opts{});
        if (id.empty()) continue;  // empty: the default remote
        ASSERT_FALSE(remote.ok()) << '"' << id << '"';
        EXPECT_EQ(remote.error().what(), "flatpak install " + base::Quote(id) + ": invalid remote name");
    }
    // Only the one install with the default remote ran.
    EXPECT_EQ(fake.Calls("flatpak"),
              (ArgLists{{"install", "--user", "-y", "--noninteractive", "flathub", "org.videolan.VLC"}}));
    EXPECT_TRUE(fake.Calls("pacman").empty());
    EXPECT_TRUE(fake.Calls("snap").empty());
}

TEST(LinuxToolsAvailable, FollowsTheSearchPath) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fake.Install("snap");
    auto ctx = base::Context::Background();
    EXPECT_TRUE(newSnap()->Available(ctx, Opts{}));
    EXPECT_FALSE(newPacman()->Available(ctx, Opts{}));
    EXPECT_FALSE(newFlatpak()->Available(ctx, Opts{}));
    EXPECT_TRUE(fake.AllCalls().empty());
}

}  // namespace
}  // namespace trovane::provider
