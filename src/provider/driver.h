// The driver provider's pieces that tests reach directly: the text rules for
// package locations and PowerShell names, and the classification of the
// Windows programs' exit codes (those above 255 cannot come from a child
// process on other systems).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "provider/downloader.h"
#include "provider/provider.h"
#include "run/run.h"

namespace trovane::provider {

// psQuote doubles every single quote, for a name between single quotes.
std::string psQuote(std::string_view name);
// isLocalSource: a share, file:// URL, drive path, "./" or "/" path; anything
// else is downloaded.
bool isLocalSource(std::string_view text);
// localPath drops a leading "file://" (any case) and the "/" before a drive letter.
std::string localPath(std::string_view text);
// registeredMessage: "registered NAME", or the count and the first name.
std::string registeredMessage(const std::vector<std::string>& names);

// pnputilRun: whether pnputil's run counts as success (0, 259, 1641, 3010)
// and, if so, whether it asks for a restart.
base::Expected<bool> pnputilRun(const run::ProcessResult& r);
// packageRun: a vendor installer (msiexec or the package itself) succeeded,
// restart codes included; failPrefix starts the error ("msiexec: ").
base::Expected<void> packageRun(const run::ProcessResult& r, const std::string& failPrefix);

// addDriverResult is how one Add-PrinterDriver run ended.
enum class addDriverResult { registered, registeredReboot, failed };
addDriverResult addDriverRun(const run::ProcessResult& r);

// DriverConfig: what a driver provider may be pointed at in tests.
struct DriverConfig {
    provider::Downloader Download;
};
ProviderRef newDriverWith(DriverConfig config);

}  // namespace trovane::provider
