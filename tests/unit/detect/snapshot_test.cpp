// The life of the two snapshots in one process: taken only when a lookup
// needs them, once, by one of several concurrent first callers, and never
// refreshed. One test on purpose: the order of the steps is the point.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "detect/detect.h"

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
    setSnapshotReaders(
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
        });

    // No rules: nothing is looked up.
    EXPECT_EQ(Installed(catalog::Detect{}), std::make_pair(false, std::string()));
    // An empty name list does not take the registry snapshot, nor does a
    // detection that has only path rules.
    EXPECT_FALSE(FindRegistry({}));
    EXPECT_EQ(Installed(rules({}, {}, {"/nonexistent/trovane-detect-test"})).first, false);
    EXPECT_EQ(registryReads, 0);
    EXPECT_EQ(driverReads, 0);

    // The driver snapshot is taken by any FindPrinterDriver, even an empty one.
    EXPECT_FALSE(FindPrinterDriver({}));
    EXPECT_EQ(driverReads, 1);
    EXPECT_EQ(registryReads, 0);

    // Concurrent first callers: one reads, the others wait and see its result.
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            auto [installed, version] = Installed(rules({"firefox"}));
            if (installed && version == "121.0") ++found;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(found, 8);
    EXPECT_EQ(registryReads, 1);

    // An install made later in the process stays invisible to registry rules.
    chromeInstalledLater = true;
    EXPECT_FALSE(Installed(rules({"chrome"})).first);
    EXPECT_EQ(Installed(rules({}, {"HP Universal"})), std::make_pair(true, std::string("v7.1.0")));
    EXPECT_EQ(registryReads, 1);
    EXPECT_EQ(driverReads, 1);
}

}  // namespace
}  // namespace trovane::detect
