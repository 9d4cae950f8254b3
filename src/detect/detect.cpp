// Installed and the two process-wide snapshots it looks into. Each snapshot
// is taken once, on first use, and then only read: a report over the whole
// catalog enumerates the registry once and asks the spooler at most once.
#include "detect/detect.h"

#include <mutex>
#include <utility>

#include "detect/snapshot.h"
#include "platform/platform.h"
#include "run/run.h"

namespace trovane::detect {
namespace {

struct Readers {
    std::mutex mu;
    std::function<std::vector<Entry>()> registry = readRegistryEntries;
    std::function<std::vector<PrinterDriver>()> drivers = readPrinterDrivers;
};

Readers& readers() {
    static Readers r;
    return r;
}

template <typename T>
T callReader(std::function<T()> Readers::*member) {
    std::function<T()> reader;
    {
        std::lock_guard<std::mutex> lock(readers().mu);
        reader = readers().*member;
    }
    // The reader may run outside programs; the lock is not held meanwhile.
    return reader();
}

}  // namespace

void setSnapshotReaders(std::function<std::vector<Entry>()> registry,
                        std::function<std::vector<PrinterDriver>()> drivers) {
    std::lock_guard<std::mutex> lock(readers().mu);
    if (registry) readers().registry = std::move(registry);
    if (drivers) readers().drivers = std::move(drivers);
}

const std::vector<Entry>& RegistryEntries() {
    static std::once_flag once;
    static std::vector<Entry> snapshot;
    std::call_once(once, [] { snapshot = dedupEntries(callReader(&Readers::registry)); });
    return snapshot;
}

const std::vector<PrinterDriver>& PrinterDrivers() {
    static std::once_flag once;
    static std::vector<PrinterDriver> snapshot;
    std::call_once(once, [] { snapshot = callReader(&Readers::drivers); });
    return snapshot;
}

std::optional<Entry> FindRegistry(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    return findRegistryIn(RegistryEntries(), names);
}

std::optional<PrinterDriver> FindPrinterDriver(const std::vector<std::string>& names) {
    return findPrinterDriverIn(PrinterDrivers(), names);
}

std::pair<bool, std::string> Installed(const catalog::Detect& rules) {
    if (rules.Empty()) return {false, ""};
    if (!rules.PrinterDrivers.empty()) {
        if (auto driver = FindPrinterDriver(rules.PrinterDrivers)) return {true, driverVersion(*driver)};
    }
    if (!rules.Registry.empty()) {
        if (auto entry = FindRegistry(rules.Registry)) return {true, entry->DisplayVersion};
    }
    for (const auto& path : rules.Paths) {
        if (platform::PathExists(path)) return {true, ""};
    }
    for (const auto& command : rules.Commands) {
        if (run::Available(command)) return {true, ""};
    }
    return {false, ""};
}

}  // namespace trovane::detect
