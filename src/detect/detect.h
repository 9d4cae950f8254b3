// Installed-software detection: is a catalog application present, and at
// which version? Never changes the machine and never fails: every problem
// below it counts as "not found".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"

namespace trovane::detect {

struct Entry {
    std::string DisplayName;
    std::string DisplayVersion;
    std::string Publisher;
    std::string UninstallString;
    std::string QuietUninstallString;
};

struct PrinterDriver {
    std::string Name;
    std::int64_t MajorVersion = 0;
    std::string Manufacturer;
};

// Installed: (installed, version) from the rules, tried in the fixed order
// printer drivers, registry, paths, commands.
std::pair<bool, std::string> Installed(const catalog::Detect& rules);

std::optional<Entry> FindRegistry(const std::vector<std::string>& names);
const std::vector<Entry>& RegistryEntries();
std::optional<PrinterDriver> FindPrinterDriver(const std::vector<std::string>& names);
const std::vector<PrinterDriver>& PrinterDrivers();

// The matching rules over a given snapshot, so every platform's tests cover them.
std::optional<Entry> findRegistryIn(const std::vector<Entry>& snapshot,
                                    const std::vector<std::string>& names);
std::optional<PrinterDriver> findPrinterDriverIn(const std::vector<PrinterDriver>& snapshot,
                                                 const std::vector<std::string>& names);
std::string driverVersion(const PrinterDriver& driver);
// parsePrinterDrivers decodes PowerShell's JSON (a lone object or an array); bad text gives none.
std::vector<PrinterDriver> parsePrinterDrivers(const std::string& output);
// dedupEntries keeps the first entry of each (DisplayName, DisplayVersion) pair.
std::vector<Entry> dedupEntries(const std::vector<Entry>& entries);

// setSnapshotReaders replaces the platform readers behind RegistryEntries and
// PrinterDrivers (an empty function keeps the platform's). It only has an
// effect before the first lookup takes the snapshot; tests use it to give
// Linux a registry and a spooler.
void setSnapshotReaders(std::function<std::vector<Entry>()> registry,
                        std::function<std::vector<PrinterDriver>()> drivers);

}  // namespace trovane::detect
