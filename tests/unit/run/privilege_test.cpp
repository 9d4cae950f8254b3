// Elevate and User with real processes: as root directly, and as an ordinary
// account through a fake sudo (the test forks and drops to "nobody").
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fakes/fake_env.h"
#include "run/run.h"
#include "support/as_ordinary_user.h"
#include "support/scratch.h"

namespace trovane::run {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct passwd* nobody() {
    return ::getpwnam("nobody");
}

// reachableFakeTool is a copy of the fake tool in the temporary folder: the
// build folder may sit where "nobody" cannot enter (a checkout under /root).
class reachableFakeTool {
public:
    reachableFakeTool()
        : path_(fs::temp_directory_path() / ("trovane-fake-tool-" + std::to_string(::getpid()))) {
        fs::copy_file(fakes::FakeEnv::DefaultFakeTool(), path_, fs::copy_options::overwrite_existing);
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    ~reachableFakeTool() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

using testsupport::asOrdinaryUser;

std::string describe(const ProcessResult& r) {
    return r.Failed() ? "failed: " + r.Error() : "ok: " + r.Output();
}

TEST(ElevateTest, RootRunsDirectly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    fakes::FakeEnv fake;
    fake.Tool("sudo").Exit(1).Stderr("sudo must not be used as root\n");
    fake.Tool("apt-get").Stdout("Setting up hello\n");
    Cmd cmd;
    cmd.Name = "apt-get";
    cmd.Args = {"install", "-y", "hello"};
    cmd.Env = {"DEBIAN_FRONTEND=noninteractive"};
    cmd.Elevate = true;
    auto r = Exec(base::Context::Background(), cmd);
    EXPECT_FALSE(r.Failed()) << r.Error();
    EXPECT_TRUE(fake.Calls("sudo").empty());
    EXPECT_THAT(fake.Calls("apt-get"), ElementsAre(fakes::Args{"install", "-y", "hello"}));
}

TEST(ElevateTest, OrdinaryUserGoesThroughSudo) {
    if (::geteuid() == 0 && nobody() == nullptr) GTEST_SKIP() << "no account \"nobody\"";
    reachableFakeTool tool;
    fakes::FakeEnv fake(fakes::PathMode::Prepend, tool.path());
    fake.Tool("sudo").ExecRest();
    fake.Tool("apt-get").WhenSeq({"install", "-y", "hello"}).Stdout("Setting up hello\n").Creates("hello");
    fake.Tool("brew").Stdout("brew ran\n");
    fake.OpenToAll();

    auto out = asOrdinaryUser([] {
        Cmd cmd;
        cmd.Name = "apt-get";
        cmd.Args = {"install", "-y", "hello"};
        cmd.Env = {"DEBIAN_FRONTEND=noninteractive", "-bad=1"};
        cmd.Elevate = true;
        std::string out = describe(Exec(base::Context::Background(), cmd)) + "|";
        cmd = Cmd{};
        cmd.Name = "brew";
        cmd.Args = {"list"};
        cmd.User = "root";
        return out + describe(Exec(base::Context::Background(), cmd));
    });
    EXPECT_EQ(out, "ok: Setting up hello|ok: brew ran");

    // sudo gets the resolved program, never prompts, and carries the extra
    // environment on its command line (it resets its own).
    EXPECT_THAT(fake.Calls("sudo"),
                ElementsAre(fakes::Args{"-n", "DEBIAN_FRONTEND=noninteractive", "--", fake.PathOf("apt-get"),
                                        "install", "-y", "hello"},
                            fakes::Args{"-n", "-H", "-u", "root", "--", fake.PathOf("brew"), "list"}));
    EXPECT_THAT(fake.Calls("apt-get"), ElementsAre(fakes::Args{"install", "-y", "hello"}));
    EXPECT_EQ(fake.CallEnv("apt-get")["DEBIAN_FRONTEND"], "noninteractive");
    EXPECT_TRUE(fake.HasState("hello"));
}

TEST(ElevateTest, OrdinaryUserWithoutSudoGetsAClearError) {
    if (::geteuid() == 0 && nobody() == nullptr) GTEST_SKIP() << "no account \"nobody\"";
    reachableFakeTool tool;
    fakes::FakeEnv fake(fakes::PathMode::Only, tool.path());
    fake.Install("pacman");
    fake.OpenToAll();
    auto out = asOrdinaryUser([] {
        Cmd cmd;
        cmd.Name = "pacman";
        cmd.Args = {"-S", "--noconfirm", "vlc"};
        cmd.Elevate = true;
        auto r = Exec(base::Context::Background(), cmd);
        return std::to_string(r.ExitCode) + " " + r.Error();
    });
    EXPECT_EQ(out, "-1 exec: \"pacman\": running as root needs sudo, which is not on the search path");
    EXPECT_TRUE(fake.Calls("pacman").empty());
}

TEST(ElevateTest, SudoRuleForTheProgramAloneRunsItWithoutTheVariables) {
    // A rule such as "nobody ALL=(root) NOPASSWD: /usr/bin/apt-get" lets the
    // program run but not with variables set on sudo's command line.
    if (::geteuid() == 0 && nobody() == nullptr) GTEST_SKIP() << "no account \"nobody\"";
    const std::string refusal =
        "sudo: sorry, you are not allowed to set the following environment variables: DEBIAN_FRONTEND, "
        "APT_LISTCHANGES_FRONTEND\n";
    struct Case {
        std::string name, sudoErr, want;
        int sudoCalls;
    } cases[] = {
        {"variables refused", refusal, "ok: Setting up hello", 2},
        // Anything else sudo refuses is the answer: no second try.
        {"no rule at all", "sudo: a password is required\n",
         "failed: exit status 1: sudo: a password is required", 1},
    };
    for (const auto& c : cases) {
        reachableFakeTool tool;
        fakes::FakeEnv fake(fakes::PathMode::Prepend, tool.path());
        fake.Tool("sudo").WhenHas("DEBIAN_FRONTEND=noninteractive").Stderr(c.sudoErr).Exit(1);
        fake.Tool("sudo").WhenHas("--").ExecRest();
        fake.Tool("apt-get").Stdout("Setting up hello\n");
        if (c.sudoCalls == 1) fake.Tool("sudo").Stderr(c.sudoErr).Exit(1);
        fake.OpenToAll();

        auto out = asOrdinaryUser([] {
            Cmd cmd;
            cmd.Name = "apt-get";
            cmd.Args = {"install", "-y", "hello"};
            cmd.Env = {"DEBIAN_FRONTEND=noninteractive", "APT_LISTCHANGES_FRONTEND=none"};
            cmd.Elevate = true;
            return describe(Exec(base::Context::Background(), cmd));
        });
        EXPECT_EQ(out, c.want) << c.name;
        auto calls = fake.Calls("sudo");
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(c.sudoCalls)) << c.name;
        if (c.sudoCalls == 2) {
            EXPECT_EQ(calls[1], (fakes::Args{"-n", "--", fake.PathOf("apt-get"), "install", "-y", "hello"}));
            EXPECT_THAT(fake.Calls("apt-get"), ElementsAre(fakes::Args{"install", "-y", "hello"}));
        }
    }
}

// fakeSudoScript stands in for sudo where signals matter: it reads sudo's
// options and NAME=value words, runs the program in a session of its own, as
// sudo does, and passes TERM on; a kill of its process group misses the program.
const char* kFakeSudo = R"(#!/bin/sh
while [ $# -gt 0 ]; do
  case "$1" in
    -n|-H) shift ;;
    -u) shift 2 ;;
    --) shift; break ;;
    *=*) export "$1"; shift ;;
    *) break ;;
  esac
done
setsid "$@" &
child=$!
trap 'kill -TERM $child' TERM
wait $child
status=$?
while kill -0 $child 2>/dev/null; do wait $child; status=$?; done
exit $status
)";

TEST(ElevateTest, TimeOutThroughSudoEndsTheProgramOrWaitsOutTheGrace) {
    if (::geteuid() == 0 && nobody() == nullptr) GTEST_SKIP() << "no account \"nobody\"";
    // A real sudo would need a sudoers entry on this machine; the stand-in
    // behaves as sudo does towards signals.
    testsupport::ScratchDir dir("sudo");
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "out");
    std::ofstream(dir.path() / "bin" / "sudo") << kFakeSudo;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path() / "bin",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path() / "bin" / "sudo",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path() / "out", fs::perms::all);
    testsupport::ScopedEnv path("PATH", (dir.path() / "bin").string() + ":" + std::getenv("PATH"));

    struct Case {
        std::string name, script;
        bool honoursTerm;
    } cases[] = {
        {"the program ends on TERM", "echo $$ > \"$0\"; exec sleep 60", true},
        {"the program ignores TERM", "trap '' TERM; echo $$ > \"$0\"; sleep 60", false},
    };
    for (const auto& c : cases) {
        const auto pidFile = dir.path() / "out" / std::to_string(&c - cases);
        auto out = asOrdinaryUser([&] {
            Cmd cmd;
            cmd.Name = "/bin/sh";
            cmd.Args = {"-c", c.script, pidFile.string()};
            cmd.Elevate = true;
            cmd.Timeout = std::chrono::milliseconds(300);
            cmd.AbandonAfter = std::chrono::milliseconds(100);
            // Long enough to fail the first case if TERM never arrived.
            cmd.KillGrace = c.honoursTerm ? std::chrono::seconds(30) : std::chrono::milliseconds(700);
            auto r = Exec(base::Context::Background(), cmd);
            std::ifstream in(pidFile);
            long pid = 0;
            in >> pid;
            std::string gone = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 ? "gone" : "running";
            if (gone == "running") {
                // A zombie waiting for its parent counts as gone.
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string text;
                std::getline(stat, text);
                auto close = text.rfind(')');
                if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
                    gone = "gone";
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
            const bool graceGiven = r.Duration >= cmd.Timeout + cmd.KillGrace;
            return std::string(r.TimedOut ? "timed out" : "not timed out: " + r.Error()) + ", program " +
                   gone +
                   (c.honoursTerm ? ""
                    : graceGiven  ? ", grace given"
                                  : ", grace cut short");
        });
        EXPECT_EQ(out, c.honoursTerm ? "timed out, program gone" : "timed out, program gone, grace given")
            << c.name;
    }
}

TEST(UserTest, RootSwitchesAccountInTheChild) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    auto* pw = nobody();
    if (pw == nullptr) GTEST_SKIP() << "no account \"nobody\"";
    std::string uid = std::to_string(pw->pw_uid), gid = std::to_string(pw->pw_gid), home = pw->pw_dir;

    Cmd cmd;
    cmd.Name = "/bin/sh";
    cmd.Args = {"-c", "id -u; id -g; id -G; echo \"$HOME $USER $EXTRA\""};
    cmd.User = "nobody";
    cmd.Env = {"EXTRA=kept", "HOME=/wins"};
    auto r = Exec(base::Context::Background(), cmd);
    ASSERT_FALSE(r.Failed()) << r.Error();
    // No supplementary group of ours (root's 0) may stay with the child.
    EXPECT_EQ(r.Stdout, uid + "\n" + gid + "\n" + gid + "\n/wins nobody kept\n");

    cmd.Env.clear();
    r = Exec(base::Context::Background(), cmd);
    EXPECT_THAT(r.Stdout, HasSubstr(home + " nobody \n"));

    // Our own account: nothing to switch.
    cmd.User = "root";
    cmd.Args = {"-c", "id -u"};
    EXPECT_EQ(Exec(base::Context::Background(), cmd).Stdout, "0\n");

    cmd.User = "trovane-no-such-user";
    r = Exec(base::Context::Background(), cmd);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Error(), "exec: \"/bin/sh\": unknown user \"trovane-no-such-user\"");

    // The switch starts its child another way; the working folder and its
    // failure read the same.
    cmd.User = "nobody";
    cmd.Args = {"-c", "pwd; id -u"};
    cmd.Dir = "/";
    r = Exec(base::Context::Background(), cmd);
    EXPECT_EQ(r.Stdout, "/\n" + uid + "\n") << r.Error();
    cmd.Dir = "/nonexistent/folder";
    r = Exec(base::Context::Background(), cmd);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Error(), "chdir /nonexistent/folder: no such file or directory");
}

}  // namespace
}  // namespace trovane::run
