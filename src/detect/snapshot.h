// The platform readers behind the two process-wide snapshots. On Linux and
// macOS both are empty; on Windows they read the uninstall keys and ask the
// print spooler through PowerShell.
#pragma once

#include <vector>

#include "detect/detect.h"

namespace trovane::detect {

std::vector<Entry> readRegistryEntries();
std::vector<PrinterDriver> readPrinterDrivers();

}  // namespace trovane::detect
