// The rpm-family providers driven through fake dnf5/dnf/yum, zypper, rpm and
// sudo: the program choice, command lines, elevation, outcomes and queries.
// Only the fakes are on the search path. The search-path cache lives per
// process, so each choice of programs is a test of its own (ctest runs every
// test in a fresh process).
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

const std::vector<std::string> kDnfBins = {"dnf5", "dnf", "yum"};
const fakes::Args kRpmQuery = {"-q", "--qf", "%{VERSION}-%{RELEASE}"};

catalog::Source source(std::string id, std::vector<std::string> args = {}) {
    catalog::Source s;
    s.Provider = "dnf";
    s.ID = std::move(id);
    s.Args = std::move(args);
    return s;
}

fakes::Args plus(fakes::Args head, const fakes::Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// expectElevated: program ran with want; when we are not root each run went
// through "sudo -n" with the resolved program, as root sudo stays out.
void expectElevated(const fakes::FakeEnv& fake, const std::string& program, const ArgLists& want) {
    EXPECT_EQ(fake.Calls(program), want) << program;
    ArgLists viaSudo, wantSudo;
    for (auto& call : fake.Calls("sudo")) {
        if (call.size() > 2 && call[2] == fake.PathOf(program)) viaSudo.push_back(call);
    }
    if (::geteuid() != 0) {
        for (const auto& args : want)
            wantSudo.push_back(plus({"-n", "--", fake.PathOf(program)}, args));
    }
    EXPECT_EQ(viaSudo, wantSudo) << program;
}

// chosen installs the given programs as the only ones on the search path and
// names the programs a dnf install ran (sudo aside).
std::string chosen(std::initializer_list<std::string> present) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fake.Tool("sudo").ExecRest();
    fake.Install(present);
    auto dnf = newRpm("dnf", kDnfBins);
    auto ctx = base::Context::Background();
    EXPECT_TRUE(dnf->Available(ctx, Opts{}));
    auto got = dnf->Install(ctx, source("firefox"), Opts{});
    EXPECT_TRUE(got.ok()) << got.error().what();
    std::string ran;
    for (const auto& call : fake.AllCalls()) {
        if (call.tool == "sudo") continue;
        ran += call.tool + " ";
        EXPECT_EQ(call.args, (fakes::Args{"install", "firefox", "-y"}));
    }
    return ran;
}

TEST(RpmChoice, PrefersDnf5) {
    EXPECT_EQ(chosen({"dnf5", "dnf", "yum"}), "dnf5 ");
}

TEST(RpmChoice, ThenDnf) {
    EXPECT_EQ(chosen({"yum", "dnf"}), "dnf ");
}

TEST(RpmChoice, ThenYum) {
    EXPECT_EQ(chosen({"yum"}), "yum ");
}

TEST(RpmChoice, YumFailuresStillNameDnf) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fake.Tool("sudo").ExecRest();
    fake.Tool("yum").Stderr("Error: Unable to find a match: firefox\n").Exit(1);
    auto got = newRpm("dnf", kDnfBins)->Install(base::Context::Background(), source("firefox"), Opts{});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().what(),
              "dnf install firefox: exit status 1: Error: Unable to find a match: firefox");
    EXPECT_EQ(fake.Calls("yum"), (ArgLists{{"install", "firefox", "-y"}}));
}

TEST(RpmChoice, NoCandidateIsNotAvailable) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fake.Tool("sudo").ExecRest();
    fake.Install("rpm");
    auto ctx = base::Context::Background();
    auto dnf = newRpm("dnf", kDnfBins);
    auto zypper = newRpm("zypper", {"zypper"});
    EXPECT_FALSE(dnf->Available(ctx, Opts{}));
    EXPECT_FALSE(zypper->Available(ctx, Opts{}));
    // Called anyway: a failure in the provider's words, and nothing ran.
    auto got = dnf->Install(ctx, source("firefox"), Opts{});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().what().rfind("dnf install firefox: ", 0), 0u) << got.error().what();
    EXPECT_TRUE(fake.AllCalls().empty());
}

class RpmTest : public testing::Test {
protected:
    void SetUp() override {
        fake.Tool("sudo").ExecRest();
        fake.Install({"dnf", "zypper", "rpm"});
    }

    fakes::FakeEnv fake{fakes::PathMode::Only};
    ProviderRef dnf = newRpm("dnf", kDnfBins);
    ProviderRef zypper = newRpm("zypper", {"zypper"});
    base::Context ctx = base::Context::Background();
};

TEST_F(RpmTest, CommandLinesAndElevation) {
    for (const auto& p : {dnf, zypper}) {
        ASSERT_TRUE(p->Available(ctx, Opts{})) << p->Name();
        for (auto got : {p->Install(ctx, source("firefox", {"--setopt=tsflags=nodocs"}), Opts{}),
                         p->Update(ctx, source("firefox", {"--setopt=tsflags=nodocs"}), Opts{}),
                         p->Uninstall(ctx, source("firefox", {"--setopt=tsflags=nodocs"}), Opts{})}) {
            ASSERT_TRUE(got.ok()) << p->Name() << ": " << got.error().what();
            EXPECT_FALSE(got->NoOp);
            EXPECT_EQ(got->Message, "");
        }
    }
    expectElevated(fake, "dnf",
                   {{"install", "firefox", "--setopt=tsflags=nodocs", "-y"},
                    {"upgrade", "firefox", "-y"},
                    {"remove", "firefox", "-y"}});
    expectElevated(fake, "zypper",
                   {{"--non-interactive", "install", "firefox", "--setopt=tsflags=nodocs"},
                    {"--non-interactive", "update", "firefox"},
                    {"--non-interactive", "remove", "firefox"}});
}

TEST_F(RpmTest, Outcomes) {
    fake.Tool("dnf")
        .WhenSeq({"install", "firefox"})
        .Stdout(
            "Package firefox-128.0-1.fc40.x86_64 is already "
            "installed.\nDependencies resolved.\nNothing to do.\n");
    fake.Tool("zypper").WhenSeq({"install", "vlc"}).Stdout("'vlc' is already installed.\n").Exit(106);
    fake.Tool("dnf").WhenHas("ghost").Stderr("Error: Unable to find a match: ghost\n").Exit(1);
    fake.Tool("zypper")
        .WhenSeq({"update", "firefox"})
        .Stderr("System management is locked by the application with pid 1234 (zypper).\n")
        .Exit(7);
    fake.Tool("zypper").WhenHas("ghost").Stderr("No provider of 'ghost' found.\n").Exit(104);

    for (auto got :
         {dnf->Install(ctx, source("firefox"), Opts{}), zypper->Install(ctx, source("vlc"), Opts{})}) {
        ASSERT_TRUE(got.ok()) << got.error().what();
        EXPECT_TRUE(got->NoOp);
        EXPECT_EQ(got->Message, "already up to date");
    }

    struct Case {
        base::Result<Outcome> got;
        std::string want;
    } cases[] = {
        {dnf->Install(ctx, source("ghost"), Opts{}),
         "dnf install ghost: exit status 1: Error: Unable to find a match: ghost"},
        {dnf->Update(ctx, source("ghost"), Opts{}),
         "dnf upgrade ghost: exit status 1: Error: Unable to find a match: ghost"},
        {dnf->Uninstall(ctx, source("ghost"), Opts{}),
         "dnf remove ghost: exit status 1: Error: Unable to find a match: ghost"},
        {zypper->Update(ctx, source("firefox"), Opts{}),
         "zypper update firefox: exit status 7: System management is locked by the application with pid 1234 "
         "(zypper)."},
        {zypper->Uninstall(ctx, source("ghost"), Opts{}),
         "zypper remove ghost: exit status 104: No provider of 'ghost' found."},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got.ok()) << c.want;
        EXPECT_EQ(c.got.error().what(), c.want);
    }
}

TEST_F(RpmTest, QueryReadsTheRpmDatabase) {
    fake.Tool("rpm").WhenArgs(plus(kRpmQuery, {"firefox"})).Stdout("128.0-1.fc40\n");
    fake.Tool("rpm").WhenArgs(plus(kRpmQuery, {"blank"})).Stdout("  \n");
    fake.Tool("rpm").WhenArgs(plus(kRpmQuery, {"ghost"})).Stdout("package ghost is not installed\n").Exit(1);

    EXPECT_EQ(dnf->Query(ctx, source("firefox", {"--ignored"}), Opts{}),
              std::make_pair(std::string("128.0-1.fc40"), true));
    EXPECT_EQ(zypper->Query(ctx, source("ghost"), Opts{}), std::make_pair(std::string(), false));
    EXPECT_EQ(dnf->Query(ctx, source("blank"), Opts{}), std::make_pair(std::string(), false));
    EXPECT_EQ(fake.Calls("rpm"), (ArgLists{plus(kRpmQuery, {"firefox"}), plus(kRpmQuery, {"ghost"}),
                                           plus(kRpmQuery, {"blank"})}));
    // Reading the database needs no root rights.
    EXPECT_TRUE(fake.Calls("sudo").empty());
    EXPECT_TRUE(fake.Calls("dnf").empty());
}

TEST_F(RpmTest, DryRunChangesNothingButStillQueries) {
    fake.Tool("dnf").Stderr("Error: must not run\n").Exit(1);
    fake.Tool("zypper").Stderr("must not run\n").Exit(1);
    fake.Tool("rpm").WhenArgs(plus(kRpmQuery, {"firefox"})).Stdout("128.0-1.fc40\n");
    std::ostringstream console;
    logx::Logger log(console, logx::Level::debug);
    Opts dry;
    dry.DryRun = true;
    dry.Log = &log;
    for (auto got :
         {dnf->Install(ctx, source("firefox", {"--refresh"}), dry), dnf->Update(ctx, source("firefox"), dry),
          zypper->Install(ctx, source("firefox"), dry), zypper->Uninstall(ctx, source("firefox"), dry)}) {
        ASSERT_TRUE(got.ok()) << got.error().what();
        EXPECT_EQ(got->Message, "dry run");
        EXPECT_FALSE(got->NoOp);
    }
    EXPECT_EQ(dnf->Query(ctx, source("firefox"), dry), std::make_pair(std::string("128.0-1.fc40"), true));

    EXPECT_EQ(fake.Calls("rpm"), (ArgLists{plus(kRpmQuery, {"firefox"})}));
    EXPECT_TRUE(fake.Calls("dnf").empty());
    EXPECT_TRUE(fake.Calls("zypper").empty());
    EXPECT_TRUE(fake.Calls("sudo").empty());
    const std::string logged = console.str();
    for (std::string line : {fake.PathOf("dnf") + " install firefox --refresh -y",
                             fake.PathOf("zypper") + " --non-interactive remove firefox",
                             std::string("rpm -q --qf %{VERSION}-%{RELEASE} firefox")})
        EXPECT_NE(logged.find("exec: " + line + "\n"), std::string::npos) << line << "\n" << logged;
}

TEST_F(RpmTest, RefusesNamesThatAreNotPackages) {
    for (std::string id : {"", "   ", "-y", "--nogpgcheck"}) {
        struct Case {
            base::Result<Outcome> got;
            std::string verb;
        } cases[] = {{dnf->Install(ctx, source(id), Opts{}), "dnf install"},
                     {dnf->Update(ctx, source(id), Opts{}), "dnf upgrade"},
                     {dnf->Uninstall(ctx, source(id), Opts{}), "dnf remove"},
                     {zypper->Install(ctx, source(id), Opts{}), "zypper install"},
                     {zypper->Update(ctx, source(id), Opts{}), "zypper update"}};
        for (const auto& c : cases) {
            ASSERT_FALSE(c.got.ok()) << c.verb << " \"" << id << '"';
            EXPECT_EQ(c.got.error().what(), c.verb + " " + base::Quote(id) + ": invalid package name");
        }
        EXPECT_EQ(dnf->Query(ctx, source(id), Opts{}), std::make_pair(std::string(), false));
    }
    EXPECT_TRUE(fake.AllCalls().empty());
}

}  // namespace
}  // namespace trovane::provider
