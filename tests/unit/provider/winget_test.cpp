// The winget provider driven through a fake winget: command lines, the
// machine-scope retry, outcomes, dry run and the list table; and the program
// search over real App Installer folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "base/text.h"
#include "fake_env.h"
#include "logx/logx.h"
#include "provider/builtin.h"
#include "provider/provider.h"
#include "provider/winget_search.h"
#include "run/run.h"

namespace trovane::provider {
namespace {

namespace fs = std::filesystem;
using fakes::ArgLists;
using namespace std::chrono_literals;

const fakes::Args kBase = {"--exact", "--silent", "--accept-package-agreements", "--accept-source-agreements",
                           "--disable-interactivity"};
constexpr const char* kX64 = "Microsoft.DesktopAppInstaller_1.22.10582.0_x64__8wekyb3d8bbwe";
constexpr const char* kArm64 = "Microsoft.DesktopAppInstaller_1.22.10582.0_arm64__8wekyb3d8bbwe";
constexpr const char* kNeutral = "Microsoft.DesktopAppInstaller_1.22.10582.0_neutral_~_8wekyb3d8bbwe";

catalog::Source source(std::string id, std::vector<std::string> args = {}) {
    catalog::Source s;
    s.Provider = "winget";
    s.ID = std::move(id);
    s.Args = std::move(args);
    return s;
}

fakes::Args line(fakes::Args head, std::initializer_list<fakes::Args> rest) {
    for (const auto& part : rest)
        head.insert(head.end(), part.begin(), part.end());
    return head;
}

fakes::Args installLine(const std::string& id, const fakes::Args& args, bool machine) {
    auto l = line({"install", "--id", id}, {kBase, args});
    if (machine) l.insert(l.end(), {"--scope", "machine"});
    return l;
}

// ScopedEnv sets or unsets one variable and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

// TempDir is a fresh folder removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("trovane-winget-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// placeWinget makes programFiles/WindowsApps/<folder>/winget.exe: a plain
// file, or a copy of the fake tool when it must run.
fs::path placeWinget(const fs::path& programFiles, const std::string& folder, bool runnable = false) {
    fs::path dir = programFiles / "WindowsApps" / folder;
    fs::create_directories(dir);
    fs::path exe = dir / "winget.exe";
    if (runnable) {
        fs::copy_file(fakes::FakeEnv::DefaultFakeTool(), exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    } else {
        std::ofstream(exe) << "winget";
    }
    return exe;
}

void setTime(const fs::path& file, std::chrono::seconds sinceEpoch) {
    auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(sinceEpoch));
    fs::last_write_time(file, when);
}

class WingetTest : public testing::Test {
protected:
    void SetUp() override { fake.Install("winget"); }

    Opts logged() {
        Opts opts;
        opts.Log = &log;
        return opts;
    }

    fakes::FakeEnv fake;
    ProviderRef winget = newWinget();
    base::Context ctx = base::Context::Background();
    std::ostringstream console;
    logx::Logger log{console, logx::Level::debug};
};

TEST_F(WingetTest, CommandLines) {
    // A newer App Installer folder must not be looked at while winget is on
    // the search path.
    TempDir programFiles;
    setTime(placeWinget(programFiles.path(), kX64, true), std::chrono::seconds(4'000'000'000));
    ScopedEnv pf("ProgramFiles", programFiles.path().string());

    ASSERT_TRUE(winget->Available(ctx, Opts{}));
    const fakes::Args args = {"--override", "/VERYSILENT /NORESTART"};
    auto installed = winget->Install(ctx, source("Microsoft.VisualStudioCode", args), logged());
    ASSERT_TRUE(installed.ok()) << installed.error().what();
    EXPECT_FALSE(installed->NoOp);
    EXPECT_FALSE(installed->RebootRequired);
    EXPECT_EQ(installed->Message, "");
    ASSERT_TRUE(winget->Update(ctx, source("Microsoft.VisualStudioCode", args), Opts{}).ok());
    ASSERT_TRUE(winget->Uninstall(ctx, source("Microsoft.VisualStudioCode", args), Opts{}).ok());
    EXPECT_EQ(winget->Query(ctx, source("Microsoft.VisualStudioCode", args), Opts{}),
              std::make_pair(std::string(), true));

    EXPECT_EQ(fake.Calls("winget"),
              (ArgLists{installLine("Microsoft.VisualStudioCode", args, true),
                        line({"upgrade", "--id", "Microsoft.VisualStudioCode"}, {kBase, args}),
                        {"uninstall", "--id", "Microsoft.VisualStudioCode", "--exact", "--silent",
                         "--accept-source-agreements", "--disable-interactivity"},
                        {"list", "--id", "Microsoft.VisualStudioCode", "--exact",
                         "--accept-source-agreements", "--disable-interactivity"}}));
    EXPECT_NE(
        console.str().find("exec: " + fake.PathOf("winget") + " install --id Microsoft.VisualStudioCode"),
        std::string::npos)
        << console.str();
}

TEST_F(WingetTest, SuccessOutputIsNotExamined) {
    fake.Tool("winget").WhenHas("install").Stdout(
        "No applicable installer found; the requested scope is unavailable.\n");
    fake.Tool("winget").Stdout("Found an existing package already installed. No available upgrade found.\n");
    for (auto got : {winget->Install(ctx, source("Mozilla.Firefox"), Opts{}),
                     winget->Update(ctx, source("Mozilla.Firefox"), Opts{}),
                     winget->Uninstall(ctx, source("Mozilla.Firefox"), Opts{})}) {
        ASSERT_TRUE(got.ok()) << got.error().what();
        EXPECT_FALSE(got->NoOp);
        EXPECT_FALSE(got->RebootRequired);
        EXPECT_EQ(got->Message, "");
    }
    // A successful machine-scope install is never retried, whatever it says.
    EXPECT_EQ(fake.Calls("winget").size(), 3u);
}

TEST_F(WingetTest, RetriesWithoutMachineScope) {
    struct Case {
        std::string id;
        std::string firstOutput;  // what the failed machine-scope attempt says
        int secondExit;
        std::string secondOutput;
        std::string wantError;  // empty: success
        bool wantNoOp;
    } cases[] = {
        {"Retry.One", "No applicable installer found; see logs for more details.\n", 0, "", "", false},
        {"Retry.Two", "The installer does not support the requested SCOPE.\n", 0, "", "", false},
        {"Retry.Three", "Scope mismatch\n", 0, "Successfully installed\n", "", false},
        // The second run's result is the one that counts.
        {"Retry.Fails", "No applicable installer found.\n", 2, "Installer failed with exit code: 1603\n",
         "winget install Retry.Fails: exit status 2: Installer failed with exit code: 1603", false},
        {"Retry.Benign", "No applicable installer found.\n", 7,
         "Found an existing package already installed.\n", "", true},
    };
    for (const auto& c : cases) {
        fake.Tool("winget")
            .WhenSeq({"--id", c.id})
            .WhenSeq({"--scope", "machine"})
            .Stderr(c.firstOutput)
            .Exit(1);
        fake.Tool("winget").WhenSeq({"--id", c.id}).Stdout(c.secondOutput).Exit(c.secondExit);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        fake.ClearCalls();
        std::ostringstream out;
        logx::Logger caseLog(out, logx::Level::debug);
        Opts opts;
        opts.Log = &caseLog;

        auto got = winget->Install(ctx, source(c.id, {"--locale", "en-US"}), opts);
        EXPECT_EQ(fake.Calls("winget"), (ArgLists{installLine(c.id, {"--locale", "en-US"}, true),
                                                  installLine(c.id, {"--locale", "en-US"}, false)}));
        EXPECT_NE(out.str().find("  | winget: " + c.id +
                                 " has no machine-scope installer, retrying in default scope\n"),
                  std::string::npos)
            << out.str();
        if (c.wantError.empty()) {
            ASSERT_TRUE(got.ok()) << got.error().what();
            EXPECT_EQ(got->NoOp, c.wantNoOp);
            EXPECT_EQ(got->Message, c.wantNoOp ? "already up to date" : "");
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().what(), c.wantError);
        }
    }
    // Without a logger the retry happens all the same.
    fake.ClearCalls();
    ASSERT_TRUE(winget->Install(ctx, source("Retry.One"), Opts{}).ok());
    EXPECT_EQ(fake.Calls("winget"),
              (ArgLists{installLine("Retry.One", {}, true), installLine("Retry.One", {}, false)}));
}

TEST_F(WingetTest, NoRetryForOtherFailuresOrBenignOutput) {
    fake.Tool("winget")
        .WhenHas("Benign.Scope")
        .Stdout("Found an existing package Already Installed in the machine scope.\n")
        .Exit(1);
    fake.Tool("winget")
        .WhenHas("Broken.App")
        .Stdout("Starting package install...\n")
        .Stderr("Installer hash does not match.\n")
        .Exit(3);
    fake.Tool("winget").WhenHas("Silent.Fail").Exit(4);

    auto benign = winget->Install(ctx, source("Benign.Scope"), logged());
    ASSERT_TRUE(benign.ok()) << benign.error().what();
    EXPECT_TRUE(benign->NoOp);
    EXPECT_EQ(benign->Message, "already up to date");

    auto broken = winget->Install(ctx, source("Broken.App"), logged());
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().what(),
              "winget install Broken.App: exit status 3: Installer hash does not match.");

    auto silent = winget->Install(ctx, source("Silent.Fail"), logged());
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().what(), "winget install Silent.Fail: exit status 4");

    EXPECT_EQ(fake.Calls("winget"),
              (ArgLists{installLine("Benign.Scope", {}, true), installLine("Broken.App", {}, true),
                        installLine("Silent.Fail", {}, true)}));
    EXPECT_EQ(console.str().find("retrying"), std::string::npos) << console.str();
}

TEST_F(WingetTest, FailureOutcomes) {
    struct Benign {
        std::string verb, id, output;
    } benign[] = {
        {"upgrade", "Up.ToDate", "NO AVAILABLE UPGRADE found.\n"},
        {"upgrade", "No.Newer", "No newer package versions are available\n"},
        {"upgrade", "No.Applicable", "No applicable upgrade found.\n"},
        {"uninstall", "Gone.App", "No installed package found matching input criteria.\n"},
    };
    for (const auto& b : benign)
        fake.Tool("winget").WhenSeq({b.verb, "--id", b.id}).Stderr(b.output).Exit(1);
    fake.Tool("winget")
        .WhenSeq({"upgrade", "--id", "Bad.App"})
        .Stdout("line one\n")
        .Stderr("An unexpected error occurred\n\n  \n")
        .Exit(5);
    fake.Tool("winget").WhenSeq({"uninstall", "--id", "Bad.App"}).Stderr("Uninstall failed\n").Exit(6);
    fake.Tool("winget").WhenHas("Slow.App").Sleep(5s);

    for (const auto& b : benign) {
        auto got = b.verb == "upgrade" ? winget->Update(ctx, source(b.id), Opts{})
                                       : winget->Uninstall(ctx, source(b.id), Opts{});
        ASSERT_TRUE(got.ok()) << b.id << ": " << got.error().what();
        EXPECT_TRUE(got->NoOp) << b.id;
        EXPECT_FALSE(got->RebootRequired) << b.id;
        EXPECT_EQ(got->Message, "already up to date") << b.id;
    }

    auto update = winget->Update(ctx, source("Bad.App"), Opts{});
    ASSERT_FALSE(update.ok());
    EXPECT_EQ(update.error().what(), "winget upgrade Bad.App: exit status 5: An unexpected error occurred");
    auto uninstall = winget->Uninstall(ctx, source("Bad.App"), Opts{});
    ASSERT_FALSE(uninstall.ok());
    EXPECT_EQ(uninstall.error().what(), "winget uninstall Bad.App: exit status 6: Uninstall failed");

    // Neither upgrade nor uninstall retries.
    EXPECT_EQ(fake.Calls("winget").size(), 6u);

    // The options' time limit reaches the command.
    Opts quick;
    quick.Timeout = 200ms;
    auto slow = winget->Install(ctx, source("Slow.App"), quick);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().what().rfind("winget install Slow.App: timed out after ", 0), 0u)
        << slow.error().what();
}

TEST_F(WingetTest, RebootExitsAreSuccess) {
#ifndef _WIN32
    GTEST_SKIP() << "exit statuses above 255 reach a parent only on Windows";
#endif
    // The reboot code wins over scope wording: no second attempt.
    fake.Tool("winget")
        .WhenHas("Needs.Reboot")
        .Stdout("machine scope install done, restart needed\n")
        .Exit(3010);
    fake.Tool("winget").WhenHas("Restarting").Exit(1641);
    for (auto got : {winget->Install(ctx, source("Needs.Reboot"), Opts{}),
                     winget->Update(ctx, source("Restarting"), Opts{}),
                     winget->Uninstall(ctx, source("Needs.Reboot"), Opts{})}) {
        ASSERT_TRUE(got.ok()) << got.error().what();
        EXPECT_TRUE(got->RebootRequired);
        EXPECT_FALSE(got->NoOp);
        EXPECT_EQ(got->Message, "");
    }
    EXPECT_EQ(fake.Calls("winget").size(), 3u);
}

TEST_F(WingetTest, DryRunLogsAndQueryStillRuns) {
    fake.Tool("winget")
        .WhenSeq({"list", "--id", "Mozilla.Firefox"})
        .Stdout(
            "Name                        Id              Version Available Source\n"
            "-------------------------------------------------------------------\n"
            "Mozilla Firefox (x64 en-US) Mozilla.Firefox 128.0.3 129.0     winget\n");
    Opts dry = logged();
    dry.DryRun = true;
    auto installed = winget->Install(ctx, source("Mozilla.Firefox", {"--locale", "en-US"}), dry);
    EXPECT_EQ(console.str(), "  | exec: " + fake.PathOf("winget") +
                                 " install --id Mozilla.Firefox --exact --silent --accept-package-agreements "
                                 "--accept-source-agreements --disable-interactivity --locale en-US --scope "
                                 "machine\n");
    for (auto got : {installed, winget->Update(ctx, source("Mozilla.Firefox"), dry),
                     winget->Uninstall(ctx, source("Mozilla.Firefox"), dry)}) {
        ASSERT_TRUE(got.ok()) << got.error().what();
        EXPECT_EQ(got->Message, "dry run");
        EXPECT_FALSE(got->NoOp);
        EXPECT_FALSE(got->RebootRequired);
    }
    EXPECT_TRUE(fake.AllCalls().empty());

    EXPECT_EQ(winget->Query(ctx, source("Mozilla.Firefox"), dry),
              std::make_pair(std::string("128.0.3"), true));
    EXPECT_EQ(fake.Calls("winget"), (ArgLists{{"list", "--id", "Mozilla.Firefox", "--exact",
                                               "--accept-source-agreements", "--disable-interactivity"}}));
}

TEST_F(WingetTest, QueryReadsTheListTable) {
    fake.Tool("winget")
        .WhenHas("Mozilla.Firefox")
        .Stdout(
            "Name                        Id              Version Source\r\n"
            "Mozilla Firefox (x64 en-US) Mozilla.Firefox 128.0.3 winget\r\n");
    fake.Tool("winget").WhenHas("Other.App").Stdout("No version column\n");
    fake.Tool("winget")
        .WhenHas("Missing.App")
        .Stdout("No installed package found matching input criteria.\n")
        .Exit(1);
    EXPECT_EQ(winget->Query(ctx, source("Mozilla.Firefox"), Opts{}),
              std::make_pair(std::string("128.0.3"), true));
    // Found, but no version could be read.
    EXPECT_EQ(winget->Query(ctx, source("Other.App"), Opts{}), std::make_pair(std::string(), true));
    EXPECT_EQ(winget->Query(ctx, source("Missing.App"), Opts{}), std::make_pair(std::string(), false));
}

TEST(WingetListVersion, Table) {
    const std::string header =
        "Name                         Id                     Version      Available Source\n"
        "---------------------------------------------------------------------------------\n";
    struct Case {
        std::string what, output, id, want;
    } cases[] = {
        {"name with blanks",
         header + "Mozilla Firefox (x64 en-US)  Mozilla.Firefox        128.0.3      winget\n",
         "Mozilla.Firefox", "128.0.3"},
        {"id in another case",
         header + "Mozilla Firefox (x64 en-US)  Mozilla.Firefox        128.0.3      winget\n",
         "mozilla.firefox", ""},
        {"longer id on an earlier line",
         header + "Firefox Nightly  Mozilla.Firefox.Nightly  130.0a1  winget\n"
                  "Mozilla Firefox  Mozilla.Firefox          128.0.3  winget\n",
         "Mozilla.Firefox", "128.0.3"},
        {"id is the last field", header + "Tool  Vendor.Tool\n", "Vendor.Tool", ""},
        {"tabs and carriage returns", "Tool\tVendor.Tool\t2.0\twinget\r\n", "Vendor.Tool", "2.0"},
        {"version with upgrade available", header + "7-Zip  7zip.7zip  23.01  24.08  winget\n", "7zip.7zip",
         "23.01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wingetListVersion(c.output, c.id), c.want) << c.what;
}

// The search over real folders: one fresh Program Files folder per case.
TEST(WingetSearch, NewestWinsAmongRealFolders) {
    using std::chrono::seconds;
    struct Folder {
        std::string name;
        long long time;  // seconds since 1970
    };
    struct Case {
        std::string what;
        std::vector<Folder> folders;
        std::string want;  // folder name
    } cases[] = {
        {"newest wins across patterns",
         {{kX64, 1'700'000'000}, {kArm64, 1'700'000'100}, {kNeutral, 1'700'000'050}},
         kArm64},
        {"newest wins within one pattern",
         {{"Microsoft.DesktopAppInstaller_1.21.0.0_x64__8wekyb3d8bbwe", 1'600'000'000},
          {kX64, 1'700'000'000}},
         kX64},
        // The x64 folder also matches the general pattern: seen twice, it
        // still wins.
        {"equal times: x64 before arm64 before any",
         {{kNeutral, 1'700'000'000}, {kArm64, 1'700'000'000}, {kX64, 1'700'000'000}},
         kX64},
        {"equal times: arm64 before any", {{kNeutral, 1'700'000'000}, {kArm64, 1'700'000'000}}, kArm64},
        {"equal times within one pattern: first by name",
         {{"Microsoft.DesktopAppInstaller_1.3.0.0_x64__8wekyb3d8bbwe", 1'700'000'000},
          {"Microsoft.DesktopAppInstaller_1.21.0.0_x64__8wekyb3d8bbwe", 1'700'000'000}},
         "Microsoft.DesktopAppInstaller_1.21.0.0_x64__8wekyb3d8bbwe"},
        {"names that do not match",
         {{kNeutral, 1'600'000'000},
          {"Microsoft.DesktopAppInstaller", 1'800'000'000},
          {"Microsoft.DesktopAppInstallerX_1.0_x64__8wekyb3d8bbwe", 1'800'000'000},
          {"Other.Package_1.0_x64__8wekyb3d8bbwe", 1'800'000'000},
          {"xMicrosoft.DesktopAppInstaller_1.0_x64__8wekyb3d8bbwe", 1'800'000'000}},
         kNeutral},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir pf;
        for (const auto& f : c.folders)
            setTime(placeWinget(pf.path(), f.name), seconds(f.time));
        EXPECT_EQ(wingetSearch(pf.path().string(), fileSystemLookup()),
                  (pf.path() / "WindowsApps" / c.want / "winget.exe").string());
    }
}

TEST(WingetSearch, SkipsWhatIsNotAWingetFile) {
    TempDir pf;
    fs::path apps = pf.path() / "WindowsApps";
    fs::path kept = placeWinget(pf.path(), kArm64);
    setTime(kept, std::chrono::seconds(1'600'000'000));
    // A matching folder without winget.exe, one whose winget.exe is a folder,
    // and a matching name that is a plain file.
    fs::create_directories(apps / kX64);
    fs::create_directories(apps / "Microsoft.DesktopAppInstaller_2.0_x64__8wekyb3d8bbwe" / "winget.exe");
    std::ofstream(apps / "Microsoft.DesktopAppInstaller_3.0_x64__8wekyb3d8bbwe") << "not a folder";
    EXPECT_EQ(wingetSearch(pf.path().string(), fileSystemLookup()), kept.string());

    fs::remove_all(apps);
    EXPECT_EQ(wingetSearch(pf.path().string(), fileSystemLookup()), "");
}

// What real files cannot show: times at or before 1970, unreadable files and
// the Windows separator.
TEST(WingetSearch, InjectedLookup) {
    const std::string apps = "C:\\Program Files\\WindowsApps";
    auto lookup = [&](std::vector<std::string> names,
                      std::map<std::string, std::optional<std::int64_t>> times) {
        wingetLookup l;
        l.entries = [apps, names](const std::string& folder) {
            return folder == apps ? names : std::vector<std::string>{};
        };
        l.modTime = [times](const std::string& path) -> std::optional<std::int64_t> {
            auto it = times.find(path);
            return it == times.end() ? std::nullopt : it->second;
        };
        l.join = [](const std::string& folder, const std::string& name) { return folder + "\\" + name; };
        return l;
    };
    auto exe = [&](const std::string& folder) { return apps + "\\" + folder + "\\winget.exe"; };

    // At or before 1970 is never kept, however early its pattern.
    EXPECT_EQ(wingetSearch("C:\\Program Files", lookup({kX64, kArm64}, {{exe(kX64), 0}, {exe(kArm64), -5}})),
              "");
    EXPECT_EQ(wingetSearch("C:\\Program Files", lookup({kX64, kArm64}, {{exe(kX64), 0}, {exe(kArm64), 1}})),
              exe(kArm64));
    // An unreadable file is passed over, also when it would be newest.
    EXPECT_EQ(wingetSearch("C:\\Program Files",
                           lookup({kX64, kArm64, kNeutral},
                                  {{exe(kX64), std::nullopt}, {exe(kArm64), 100}, {exe(kNeutral), 100}})),
              exe(kArm64));
    // The folder order given by the lookup does not matter: names are sorted.
    const std::string older = "Microsoft.DesktopAppInstaller_1.0_x64__8wekyb3d8bbwe";
    EXPECT_EQ(wingetSearch("C:\\Program Files", lookup({kX64, older}, {{exe(kX64), 100}, {exe(older), 100}})),
              exe(older));
}

// winget missing from the search path: the provider runs the winget.exe of
// the App Installer folder under ProgramFiles.
TEST(WingetResolve, FindsWingetUnderProgramFiles) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fs::path pf = fake.Dir() / "Program Files";
    fs::path older = placeWinget(pf, kArm64, true);
    fs::path newer = placeWinget(pf, kX64, true);
    setTime(older, std::chrono::seconds(1'600'000'000));
    setTime(newer, std::chrono::seconds(1'700'000'000));
    ScopedEnv env("ProgramFiles", pf.string());
    auto ctx = base::Context::Background();
    std::ostringstream console;
    logx::Logger log(console, logx::Level::debug);
    Opts opts;
    opts.Log = &log;

    auto winget = newWinget();
    ASSERT_TRUE(winget->Available(ctx, opts));
    auto got = winget->Install(ctx, source("Git.Git"), opts);
    ASSERT_TRUE(got.ok()) << got.error().what();
    EXPECT_EQ(fake.Calls("winget"), (ArgLists{installLine("Git.Git", {}, true)}));
    EXPECT_NE(console.str().find("exec: " + newer.string() + " install --id Git.Git "), std::string::npos)
        << console.str();

    // The search is done once: a newer folder appearing later is not seen.
    setTime(placeWinget(pf, kNeutral, true), std::chrono::seconds(1'800'000'000));
    console.str("");
    ASSERT_TRUE(winget->Uninstall(ctx, source("Git.Git"), opts).ok());
    EXPECT_NE(console.str().find("exec: " + newer.string() + " uninstall --id Git.Git "), std::string::npos)
        << console.str();
}

// With ProgramFiles unset or empty the search runs under "C:\Program Files".
// On POSIX that name is a relative folder, so a folder of that name in the
// current directory shows the default is used.
TEST(WingetResolve, DefaultProgramFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "the machine's own Program Files may hold winget";
#else
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fs::path oldCwd = fs::current_path();
    fs::current_path(fake.Dir());
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{oldCwd};
    auto ctx = base::Context::Background();

    {
        ScopedEnv env("ProgramFiles", std::nullopt);
        auto winget = newWinget();
        EXPECT_FALSE(winget->Available(ctx, Opts{}));
        // The runner's own words for a command with no program name.
        const std::string noProgram = run::Exec(ctx, run::Cmd{}).Error();
        ASSERT_FALSE(noProgram.empty());
        auto installed = winget->Install(ctx, source("Git.Git"), Opts{});
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.error().what(), "winget install Git.Git: " + noProgram);
        auto updated = winget->Update(ctx, source("Git.Git"), Opts{});
        ASSERT_FALSE(updated.ok());
        EXPECT_EQ(updated.error().what(), "winget upgrade Git.Git: " + noProgram);
        EXPECT_EQ(winget->Query(ctx, source("Git.Git"), Opts{}), std::make_pair(std::string(), false));
    }

    fs::path exe = placeWinget(fake.Dir() / "C:\\Program Files", kX64, true);
    setTime(exe, std::chrono::seconds(1'700'000'000));
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv env("ProgramFiles", value);
        auto winget = newWinget();
        EXPECT_TRUE(winget->Available(ctx, Opts{})) << (value ? "empty" : "unset");
        EXPECT_TRUE(winget->Install(ctx, source("Git.Git"), Opts{}).ok());
    }
    EXPECT_EQ(fake.Calls("winget"),
              (ArgLists{installLine("Git.Git", {}, true), installLine("Git.Git", {}, true)}));
#endif
}

TEST_F(WingetTest, RefusesIdsThatAreNotPackages) {
    Opts dry;
    dry.DryRun = true;
    for (std::string id : {"", "  ", "-x", "--id", "--scope=user"}) {
        for (const Opts& opts : {Opts{}, dry}) {
            const std::string q = base::Quote(id);
            struct {
                base::Result<Outcome> got;
                std::string want;
            } cases[] = {
                {winget->Install(ctx, source(id), opts), "winget install " + q + ": invalid package name"},
                {winget->Update(ctx, source(id), opts), "winget upgrade " + q + ": invalid package name"},
                {winget->Uninstall(ctx, source(id), opts),
                 "winget uninstall " + q + ": invalid package name"},
            };
            for (const auto& c : cases) {
                ASSERT_FALSE(c.got.ok()) << c.want;
                EXPECT_EQ(c.got.error().what(), c.want);
            }
            EXPECT_EQ(winget->Query(ctx, source(id), opts), std::make_pair(std::string(), false));
        }
    }
    EXPECT_TRUE(fake.AllCalls().empty());
}

}  // namespace
}  // namespace trovane::provider
