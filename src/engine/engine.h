// The deployment engine: one action over a list of applications, with
// detection, the decision to act, the walk through the sources with fallback,
// one result per application and the summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/json.h"
#include "catalog/catalog.h"
#include "provider/provider.h"

namespace trovane::logx {
class Logger;
}

namespace trovane::engine {

using Action = std::string;  // "install", "update", "uninstall"
using Status = std::string;  // "ok", "skip", "fail", "n/a"

struct Attempt {
    std::string Provider;
    std::string Error;
};

struct AppResult {
    std::string App;
    std::string Name;
    engine::Status Status;
    std::string Provider;
    std::string Version;
    std::string Message;
    std::string Error;
    bool RebootRequired = false;
    std::int64_t DurationMS = 0;
    std::vector<Attempt> Attempts;
};

struct Summary {
    engine::Action Action;
    std::string Host;
    std::string OS;
    std::string Arch;
    std::string StartedAt;
    std::int64_t DurationMS = 0;
    bool DryRun = false;
    int Total = 0;
    int Changed = 0;
    int Skipped = 0;
    int Failed = 0;
    int Unsupported = 0;
    bool RebootRequired = false;
    std::vector<AppResult> Results;

    int ExitCode() const { return Failed > 0 ? 1 : 0; }
};

struct Options {
    engine::Action Action;
    bool DryRun = false;
    bool Force = false;
    bool Strict = false;
    base::Duration Timeout{0};
    std::string CacheDir;
    bool RequireChecksum = false;
    bool KeepDownloads = false;
    std::string Only;
    logx::Logger* Log = nullptr;
    std::function<void(const catalog::App&)> OnStart;
    std::function<void(const AppResult&)> OnResult;
};

Summary Run(const base::Context& ctx, const std::vector<catalog::AppRef>& apps, const Options& options);
AppResult runOne(const base::Context& ctx, const catalog::App& app, const Options& options);
std::string summarizeAttempts(const std::vector<Attempt>& attempts);
void logResult(logx::Logger& log, const AppResult& result);

// finalVersion: the version to report after a successful change: the
// outcome's, else (not in a dry run, not for uninstall) the provider's Query,
// else what detection sees now.
std::string finalVersion(const base::Context& ctx, provider::Provider& p, const catalog::Target& target,
                         const catalog::Source& src, const provider::Opts& opts,
                         const provider::Outcome& outcome, const Action& action);

// Skip holds the result fields of an application that needs no provider.
struct Skip {
    std::string Version;
    std::string Message;
};
// decide: whether detection's answer leaves nothing to do (a Skip) or the
// sources must be walked (none).
std::optional<Skip> decide(const Action& action, bool installed, const std::string& version, bool force,
                           bool rulesEmpty);

// formatStartedAt: local time, RFC 3339 to the second, "Z" for a zero offset.
std::string formatStartedAt(std::chrono::system_clock::time_point t);

// The JSON forms (members in declared order, optional ones left out when empty).
base::Json ToJson(const Attempt& a);
base::Json ToJson(const AppResult& r);
base::Json ToJson(const Summary& s);

}  // namespace trovane::engine
