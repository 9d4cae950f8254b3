// The readings of winget's and choco's finished commands over results built
// by hand: the restart codes 1641 and 3010 cannot come back from a POSIX
// child, so this is where every platform sees them.
#include "provider/readings.h"

#include <gtest/gtest.h>

namespace trovane::provider {
namespace {

run::ProcessResult finished(std::int64_t code, std::string out = "") {
    run::ProcessResult r;
    r.Name = "tool";
    r.ExitCode = code;
    r.Stdout = std::move(out);
    return r;
}

catalog::Source source(std::string id) {
    catalog::Source s;
    s.ID = std::move(id);
    return s;
}

// describe: "reboot", "noop: <message>", "ok: <message>" or "error: <text>".
std::string describe(const base::Expected<Outcome>& got) {
    if (!got.ok()) return "error: " + got.error().what();
    if (got->RebootRequired) return got->NoOp || !got->Message.empty() ? "reboot with more" : "reboot";
    if (got->NoOp) return "noop: " + got->Message;
    return "ok: " + got->Message;
}

TEST(Readings, RestartCodesAndWording) {
    struct Case {
        std::string name;
        bool choco;
        run::ProcessResult result;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"winget 3010", false, finished(3010, "Successfully installed; restart required\n"), "reboot"},
        {"winget 1641 over benign wording", false, finished(1641, "already installed\n"), "reboot"},
        {"winget 3011 is a failure", false, finished(3011, "Installer failed\n"),
         "error: winget install Zz.App: exit status 3011: Installer failed"},
        {"winget HRESULT with benign wording", false, finished(2316632107, "No available upgrade found.\n"),
         "noop: already up to date"},
        {"choco 3010", true, finished(3010, "The install of zz-app was successful.\n"), "reboot"},
        {"choco 1641 even with a phrase", true, finished(1641, "zz-app already installed\n"), "reboot"},
        {"choco failure with a phrase", true, finished(1, "zz-app already installed\n"),
         "error: choco install zz-app: exit status 1: zz-app already installed"},
    };
    for (const auto& c : cases) {
        auto got = c.choco ? chocoOutcome("install", c.result, source("zz-app"), Opts{})
                           : wingetOutcome("install", c.result, source("Zz.App"), Opts{});
        EXPECT_EQ(describe(got), c.want) << c.name;
    }
}

TEST(Readings, WingetRetriesOnlyScopeFailures) {
    struct Case {
        run::ProcessResult result;
        bool retry;
    };
    const std::vector<Case> cases = {
        {finished(2316632139, "No applicable installer found; see logs for more details.\n"), true},
        {finished(1, "The requested installer SCOPE is not available\n"), true},
        // A restart code is a finished install, not a scope problem.
        {finished(3010, "Installed for the machine scope; restart required\n"), false},
        {finished(1641, "machine scope: restarting\n"), false},
        {finished(1, "Found an existing package already installed (scope: user)\n"), false},
        {finished(1, "Download failed\n"), false},
        {finished(0, "Successfully installed (scope: machine)\n"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wingetRetriesInDefaultScope(c.result), c.retry) << c.result.Stdout << c.result.ExitCode;
}

}  // namespace
}  // namespace trovane::provider
