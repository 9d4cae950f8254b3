// The print spooler's driver list, asked once through PowerShell. The query
// has its own 60-second limit, independent of the run's context, --timeout
// and --dry-run, and is not written to the run log.
#include <chrono>
#include <utility>

#include "base/context.h"
#include "detect/snapshot.h"
#include "run/run.h"

namespace trovane::detect {

std::vector<PrinterDriver> readPrinterDrivers() {
    run::Cmd cmd;
    cmd.Name = "powershell";
    cmd.Args = {
        "-NoProfile", "-NonInteractive", "-Command",
        "Get-PrinterDriver | Select-Object Name,MajorVersion,Manufacturer | ConvertTo-Json -Compress"};
    cmd.Timeout = std::chrono::seconds(60);
    // Log stays unset: this query is not part of the run's record. The runner
    // hides the window on Windows; only standard output is read.
    run::ProcessResult result = run::Exec(base::Context::Background(), std::move(cmd));
    if (result.Failed()) return {};
    return parsePrinterDrivers(result.Stdout);
}

}  // namespace trovane::detect
