/*
 * Runs whole lists of applications and checks what the engine adds around the single ones:
 * counters, exit code, callbacks, console lines, timing and stopping on cancellation. Each
 * application passes from the start callback through detection and its sources to a result, which
 * is counted, logged and handed to the result callback. Scripted providers stand in for real tools
 * and share their scripts and call records, so the fixture resets them before each test.
 * Applications are handled one after another, which lets the tests compare complete event
 * sequences.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "engine/engine.h"
#include "logx/logx.h"
#include "platform/platform.h"
#include "scripted_provider.h"

namespace trovane::engine {
namespace {

using namespace trovane::engine::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class RunTest : public ::testing::Test {
protected:
    void SetUp() override { ResetScripts(); }

    catalog::AppRef app(const std::string& id, catalog::Detect detect, std::vector<catalog::Source> sources) {
        catalog::Target t;
        t.Detect = std::move(detect);
        t.Sources = std::move(sources);
        return AppFor(id, std::move(t));
    }

    DetectDir dir_;
};

TEST_F(RunTest, SummaryCountsCallbacksAndResultLines) {
    Script reboot;
    // This provider reports a version and a reboot itself. Both must reach its result, and the
    // single reboot must raise the flag of the whole summary.
    reboot.outcome.RebootRequired = true;
    reboot.outcome.Version = "7.0";
    Scripted("test-ok2").set(reboot);

    // Together these cover the four statuses: two installs, one skip because the application is
    // present, one failure and one without a recipe for this system.
    std::vector<catalog::AppRef> apps = {
        app("one", dir_.Absent(), {Src("test-ok", "p1")}),
        app("two", dir_.Present(), {Src("test-ok", "p2")}),
        app("three", dir_.Absent(), {Src("test-fail", "p3")}),
        AppElsewhere("four"),
        app("five", dir_.Absent(), {Src("test-ok2", "p5")}),
    };

    std::ostringstream console;
    logx::Logger log(console, logx::Level::info);
    std::vector<std::string> events;
    Options o;
    o.Providers = ScriptedProviders();
    o.Action = Action::Install;
    o.Log = &log;
    o.OnStart = [&](const catalog::App& a) { events.push_back("start " + a.ID); };
    o.OnResult = [&](const AppResult& r) {
        events.push_back("result " + r.App + " " + std::string(Text(r.Status)));
    };

    // The qualifier is needed: inside a test body, plain Run would find the private member of the
    // GoogleTest base class first.
    Summary s = engine::Run(base::Context::Background(), apps, o);

    EXPECT_EQ(s.Action, Action::Install);
    EXPECT_EQ(s.Host, platform::Hostname());
    EXPECT_EQ(s.OS, platform::OS());
    EXPECT_EQ(s.Arch, platform::Arch());
    // Just the shape is checked, because the time and the offset depend on the machine; a zone at
    // UTC prints Z.
    EXPECT_TRUE(std::regex_match(s.StartedAt,
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))")))
        << s.StartedAt;
    EXPECT_FALSE(s.DryRun);
    // The four counters below add up to this total: 2 + 1 + 1 + 1. A single failure is enough for
    // exit code 1.
    EXPECT_EQ(s.Total, 5);
    EXPECT_EQ(s.Changed, 2);
    EXPECT_EQ(s.Skipped, 1);
    EXPECT_EQ(s.Failed, 1);
    EXPECT_EQ(s.Unsupported, 1);
    EXPECT_TRUE(s.RebootRequired);
    EXPECT_EQ(s.ExitCode(), 1);
    ASSERT_EQ(s.Results.size(), 5u);
    EXPECT_EQ(s.Results[4].Message, "(reboot required)");
    EXPECT_EQ(s.Results[4].Version, "7.0");

    // Start and result alternate strictly, and skipped or unsupported applications get both
    // callbacks too.
    EXPECT_THAT(events, ElementsAre("start one", "result one ok", "start two", "result two skip",
                                    "start three", "result three fail", "start four", "result four n/a",
                                    "start five", "result five ok"));

    const std::string na = fmt::format("no {} recipe in the catalog", platform::OS());
    // The first line has no version because neither the outcome nor the scripted default query
    // supplies one.
    EXPECT_EQ(console.str(),
              "[ok  ] one                    via test-ok\n"
              "[skip] two                    already installed\n"
              "[fail] three                  test-fail: test-fail boom\n"
              "[n/a ] four                   " +
                  na +
                  "\n"
                  "[ok  ] five                   via test-ok2 (7.0) - (reboot required)\n");
}

// "gone" is absent, so uninstalling it is a skip and its failing provider is not called. "here"
// counts as changed although this is a dry run. Neither a skip nor a missing recipe affects the
// exit code.
TEST_F(RunTest, SkippedAndUnsupportedDoNotFailTheRun) {
    Options o;
    o.Providers = ScriptedProviders();
    o.Action = Action::Uninstall;
    o.DryRun = true;
    Summary s = engine::Run(base::Context::Background(),
                            {app("gone", dir_.Absent(), {Src("test-fail", "x")}), AppElsewhere("far"),
                             app("here", dir_.Present(), {Src("test-ok", "y")})},
                            o);
    EXPECT_TRUE(s.DryRun);
    EXPECT_EQ(s.Skipped, 1);
    EXPECT_EQ(s.Unsupported, 1);
    EXPECT_EQ(s.Changed, 1);
    EXPECT_EQ(s.Failed, 0);
    EXPECT_FALSE(s.RebootRequired);
    EXPECT_EQ(s.ExitCode(), 0);
    EXPECT_THAT(Ops(), ElementsAre("test-ok:available", "test-ok:uninstall"));
}

TEST_F(RunTest, CancellationDuringTheSecondOfThreeApplications) {
    base::Context ctx = base::Context::WithCancel(base::Context::Background());
    Script cancel;
    cancel.error = "interrupted";
    // Captured by value; the copy shares its cancelled state with the context given to the run.
    cancel.during = [ctx] { ctx.Cancel(); };
    Scripted("test-cancel").set(cancel);

    std::vector<std::string> started;
    int results = 0;
    Options o;
    o.Providers = ScriptedProviders();
    o.Action = Action::Install;
    o.OnStart = [&](const catalog::App& a) { started.push_back(a.ID); };
    o.OnResult = [&](const AppResult&) { ++results; };

    Summary s = engine::Run(ctx,
                            {app("first", dir_.Absent(), {Src("test-ok", "a")}),
                             app("second", dir_.Absent(), {Src("test-cancel", "b"), Src("test-ok", "b2")}),
                             app("third", dir_.Absent(), {Src("test-ok2", "c")})},
                            o);

    // The total is the number of applications requested, but the one that was not started gets no
    // result, no callbacks and no counter. Here 1 changed and 1 failed stand against a total of 3.
    EXPECT_EQ(s.Total, 3);
    ASSERT_EQ(s.Results.size(), 2u);
    EXPECT_EQ(Text(s.Results[0].Status), "ok");
    EXPECT_EQ(Text(s.Results[1].Status), "fail");
    // The second application still had the source "b2" to try, so it ends as "cancelled" and not
    // with the provider's error.
    EXPECT_EQ(s.Results[1].Error, "cancelled");
    ASSERT_EQ(s.Results[1].Attempts.size(), 1u);
    EXPECT_EQ(s.Results[1].Attempts[0].Error, "interrupted");
    EXPECT_EQ(s.Changed, 1);
    EXPECT_EQ(s.Failed, 1);
    EXPECT_EQ(s.ExitCode(), 1);
    EXPECT_THAT(started, ElementsAre("first", "second"));
    EXPECT_EQ(results, 2);
    EXPECT_THAT(Ops(), ElementsAre("test-ok:available", "test-ok:install", "test-ok:query",
                                   "test-cancel:available", "test-cancel:install"));
}

// An empty list is a successful run, and its JSON keeps an empty results array.
TEST_F(RunTest, EmptyRun) {
    Options o;
    o.Providers = ScriptedProviders();
    o.Action = Action::Update;
    Summary s = engine::Run(base::Context::Background(), {}, o);
    EXPECT_EQ(s.Total, 0);
    EXPECT_THAT(s.Results, IsEmpty());
    EXPECT_EQ(s.ExitCode(), 0);
    EXPECT_THAT(base::JsonIndented(ToJson(s)), HasSubstr("\"results\": []"));
}

TEST_F(RunTest, DurationsCoverTheProviderCall) {
    Script slow;
    // sleep_for waits at least the given time, so 25 ms is a reliable lower limit. No upper limit
    // is checked, since a busy machine may take longer.
    slow.during = [] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); };
    Scripted("test-ok").set(slow);
    Options o;
    o.Providers = ScriptedProviders();
    o.Action = Action::Install;
    Summary s =
        engine::Run(base::Context::Background(), {app("slow", dir_.Absent(), {Src("test-ok", "a")})}, o);
    ASSERT_EQ(s.Results.size(), 1u);
    EXPECT_GE(s.Results[0].DurationMS, 25);
    // The run encloses its applications, so its duration can't be shorter than that of its one
    // result.
    EXPECT_GE(s.DurationMS, s.Results[0].DurationMS);
}

}  // namespace
}  // namespace trovane::engine
