// The life of the two snapshots in one command: taken only when a lookup
// needs them, once, by one of several concurrent first callers, and never
// refreshed; a new Machine takes new ones. One test on purpose: the order of
// the steps is the point.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "detect/machine.h"

namespace trovane::detect {
namespace {

std::atomic<int> registryReads{0};
std::atomic<int> driverReads{0};
std::atomic<bool> chromeInstalledLater{false};

catalog::Detect rules(std::vector<std::string> registry, std::vector<std::string> drivers = {},
                      std::vector<std::string> paths = {}) {
    catalog::Detect d;
    d.Registry = std::move(registry);
    d.PrinterDrivers = std::move(drivers);
    d.Paths = std::move(paths);
    return d;
}

TEST(Snapshots, TakenOnceOnlyWhenNeeded) {
    const Machine::Readers readers{
        [] {
            ++registryReads;
            // Slow enough that concurrent first callers really overlap.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<Entry> entries(1);
            entries[0].DisplayName = "Mozilla Firefox";
            entries[0].DisplayVersion = "121.0";
            if (chromeInstalledLater) entries.push_back(Entry{"Google Chrome", "120", "", "", ""});
            return entries;
        },
        [] {
            ++driverReads;
            return std::vector<PrinterDriver>{{"HP Universal Printing PCL 6 (v7.1.0)", 3, "HP"}};
        },
    };
    Machine machine(readers);

    // No rules: nothing is looked up.
    EXPECT_FALSE(machine.Installed(catalog::Detect{}));
    // An empty name list does not take the registry snapshot, nor does a
    // detection that has only path rules.
    EXPECT_FALSE(machine.FindRegistry({}));
    EXPECT_FALSE(machine.Installed(rules({}, {}, {"/nonexistent/trovane-detect-test"})));
    EXPECT_EQ(registryReads, 0);
    EXPECT_EQ(driverReads, 0);

    // The driver snapshot is taken by any FindPrinterDriver, even an empty one.
    EXPECT_FALSE(machine.FindPrinterDriver({}));
    EXPECT_EQ(driverReads, 1);
    EXPECT_EQ(registryReads, 0);

    // Concurrent first callers: one reads, the others wait and see its result.
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (machine.Installed(rules({"firefox"})) == "121.0") ++found;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(found, 8);
    EXPECT_EQ(registryReads, 1);

    // An install made later in the command stays invisible to registry rules.
    chromeInstalledLater = true;
    EXPECT_FALSE(machine.Installed(rules({"chrome"})));
    EXPECT_EQ(machine.Installed(rules({}, {"HP Universal"})), "v7.1.0");
    EXPECT_EQ(registryReads, 1);
    EXPECT_EQ(driverReads, 1);

    // The next command (or the web page after a run) takes fresh snapshots.
    Machine next(readers);
    EXPECT_EQ(next.Installed(rules({"chrome"})), "120");
    EXPECT_EQ(registryReads, 2);
}

catalog::AppRef app(std::string id, catalog::Detect detect, bool forThisSystem = true) {
    auto a = std::make_shared<catalog::App>();
    a->ID = std::move(id);
    catalog::Target target;
    target.Detect = std::move(detect);
    // A target for another system only: the rules are never looked at here.
    const catalog::OS here = *catalog::ParseOS(Machine().OS());
    const catalog::OS other = here == catalog::OS::Darwin ? catalog::OS::Linux : catalog::OS::Darwin;
    a->Recipe(forThisSystem ? here : other) = std::move(target);
    return a;
}

// Expect starts the spooler query ahead, on another thread, only when one of
// the applications' rules for this system asks the spooler; the lookups then
// use that one query, however many rules and Expect calls follow.
TEST(Snapshots, ExpectedSpoolerQueryRunsAheadOnce) {
    std::atomic<int> reads{0};
    std::atomic<bool> onOtherThread{false};
    const auto caller = std::this_thread::get_id();
    const Machine::Readers readers{
        [] { return std::vector<Entry>{}; },
        [&] {
            ++reads;
            onOtherThread = std::this_thread::get_id() != caller;
            return std::vector<PrinterDriver>{{"Xerox Global Print Driver PCL6", 5, "Xerox"}};
        },
    };
    const auto firefox = app("firefox", rules({"Firefox"}));
    const auto xeroxElsewhere = app("xerox-mac", rules({}, {"Xerox"}), false);
    const auto xerox = app("xerox", rules({}, {"Xerox Global"}));
    const auto hp = app("hp", rules({}, {"HP Universal"}));
    {
        // No printer rules for this system: the spooler is never asked.
        Machine machine(readers);
        machine.Expect({firefox, xeroxElsewhere});
        EXPECT_FALSE(machine.Installed(firefox->TargetFor(machine.OS())->Detect));
    }
    EXPECT_EQ(reads, 0);
    {
        Machine machine(readers);
        machine.Expect({firefox, xerox, hp});
        machine.Expect({hp});
        EXPECT_EQ(machine.Installed(xerox->TargetFor(machine.OS())->Detect), "v5");
        EXPECT_FALSE(machine.Installed(hp->TargetFor(machine.OS())->Detect));
        machine.Expect({xerox});
        EXPECT_EQ(reads, 1);
        EXPECT_TRUE(onOtherThread);
    }
    EXPECT_EQ(reads, 1);
    {
        // Asked before any Expect: the lookup reads it itself, and a later
        // Expect starts nothing more.
        Machine machine(readers);
        EXPECT_TRUE(machine.FindPrinterDriver({"xerox"}));
        machine.Expect({xerox});
    }
    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(onOtherThread);
}

}  // namespace
}  // namespace trovane::detect
