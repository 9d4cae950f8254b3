#include "engine/engine.h"

#include <fmt/format.h>

#include "base/text.h"
#include "detect/detect.h"
#include "logx/logx.h"
#include "platform/platform.h"

namespace trovane::engine {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool knownAction(const Action& action) {
    return action == "install" || action == "update" || action == "uninstall";
}

base::Expected<provider::Outcome> act(provider::Provider& p, const Action& action, const base::Context& ctx,
                                      const catalog::Source& src, const provider::Opts& opts) {
    if (action == "install") return p.Install(ctx, src, opts);
    if (action == "update") return p.Update(ctx, src, opts);
    return p.Uninstall(ctx, src, opts);
}

provider::Opts providerOpts(const Options& options, const catalog::Target& target) {
    provider::Opts opts;
    opts.DryRun = options.DryRun;
    opts.Timeout = options.Timeout;
    opts.Log = options.Log;
    opts.CacheDir = options.CacheDir;
    opts.Arch = platform::Arch();
    opts.RequireChecksum = options.RequireChecksum;
    opts.Detect = target.Detect;
    opts.KeepDownloads = options.KeepDownloads;
    return opts;
}

// walkSources fills result from the first source that succeeds, or with the
// failure that explains why none did.
void walkSources(const base::Context& ctx, const catalog::App& app, const catalog::Target& target,
                 const Options& options, AppResult& result) {
    const provider::Opts opts = providerOpts(options, target);
    const std::string arch = platform::Arch();
    int tried = 0;

    for (const catalog::Source& src : target.Sources) {
        if (ctx.Done()) {
            result.Status = "fail";
            result.Error = "cancelled";
            return;
        }
        if (!src.SupportsArch(arch)) continue;
        if (!options.Only.empty() && !base::EqualFold(src.Provider, options.Only)) continue;

        std::optional<provider::ProviderRef> found = provider::Get(src.Provider);
        if (!found || !*found) {
            result.Attempts.push_back({src.Provider, "unknown provider"});
            continue;
        }
        provider::Provider& p = **found;
        if (!p.Available(ctx, opts)) {
            result.Attempts.push_back({src.Provider, "not available on this machine"});
            continue;
        }

        if (options.Log != nullptr) options.Log->Debugf("{}: trying {} ({})", app.ID, src.Provider, src.ID);
        base::Expected<provider::Outcome> outcome = act(p, options.Action, ctx, src, opts);
        if (!outcome) {
            result.Attempts.push_back({src.Provider, outcome.error().message});
            ++tried;
            if (options.Strict) break;
            continue;
        }

        result.Provider = p.Name();
        result.RebootRequired = outcome->RebootRequired;
        result.Message = outcome->Message;
        if (outcome->NoOp) {
            result.Status = "skip";
            if (result.Message.empty()) result.Message = "nothing to do";
        } else {
            result.Status = "ok";
        }
        result.Version = finalVersion(ctx, p, target, src, opts, *outcome, options.Action);
        if (result.RebootRequired) result.Message = base::TrimSpace(result.Message + " (reboot required)");
        return;
    }

    result.Status = "fail";
    if (tried > 0) {
        result.Error = summarizeAttempts(result.Attempts);
    } else if (result.Attempts.empty()) {
        result.Error = "no source matches this machine";
    } else {
        result.Error = "no usable install route on this machine";
    }
}

}  // namespace

std::optional<Skip> decide(const Action& action, bool installed, const std::string& version, bool force,
                           bool rulesEmpty) {
    if (force) return std::nullopt;
    if (action == "install") {
        if (!installed) return std::nullopt;
        Skip skip{version, "already installed"};
        if (!version.empty()) skip.Message += " (" + version + ")";
        return skip;
    }
    // Without detection rules an absent application cannot be told from an
    // undetectable one, so the providers decide.
    if (!installed && !rulesEmpty) return Skip{"", "not installed"};
    return std::nullopt;
}

std::string finalVersion(const base::Context& ctx, provider::Provider& p, const catalog::Target& target,
                         const catalog::Source& src, const provider::Opts& opts,
                         const provider::Outcome& outcome, const Action& action) {
    if (!outcome.Version.empty()) return outcome.Version;
    if (opts.DryRun || action == "uninstall") return "";
    auto [version, found] = p.Query(ctx, src, opts);
    if (found && !version.empty()) return version;
    return detect::Installed(target.Detect).second;
}

AppResult runOne(const base::Context& ctx, const catalog::App& app, const Options& options) {
    const Clock::time_point start = Clock::now();
    AppResult result;
    result.App = app.ID;
    result.Name = app.Name;

    auto finish = [&]() -> AppResult {
        result.DurationMS = millisSince(start);
        return result;
    };

    // A caller's mistake must not reach a provider as the wrong operation.
    if (!knownAction(options.Action)) {
        result.Status = "fail";
        result.Error = fmt::format("unknown action {}", base::Quote(options.Action));
        return finish();
    }

    const std::string os = platform::OS();
    const catalog::Target* target = app.TargetFor(os);
    if (target == nullptr) {
        result.Status = "n/a";
        result.Message = fmt::format("no {} recipe in the catalog", os);
        return finish();
    }

    auto [installed, version] = detect::Installed(target->Detect);
    if (std::optional<Skip> skip =
            decide(options.Action, installed, version, options.Force, target->Detect.Empty())) {
        result.Status = "skip";
        result.Version = skip->Version;
        result.Message = skip->Message;
        return finish();
    }

    walkSources(ctx, app, *target, options, result);
    return finish();
}

Summary Run(const base::Context& ctx, const std::vector<catalog::AppRef>& apps, const Options& options) {
    const Clock::time_point start = Clock::now();
    Summary summary;
    summary.Action = options.Action;
    summary.Host = platform::Hostname();
    summary.OS = platform::OS();
    summary.Arch = platform::Arch();
    summary.StartedAt = formatStartedAt(std::chrono::system_clock::now());
    summary.DryRun = options.DryRun;
    summary.Total = static_cast<int>(apps.size());

    for (const catalog::AppRef& app : apps) {
        if (!app) continue;
        if (options.OnStart) options.OnStart(*app);

        AppResult result = runOne(ctx, *app, options);
        if (result.Status == "ok") {
            ++summary.Changed;
        } else if (result.Status == "fail") {
            ++summary.Failed;
        } else if (result.Status == "skip") {
            ++summary.Skipped;
        } else if (result.Status == "n/a") {
            ++summary.Unsupported;
        }
        if (result.RebootRequired) summary.RebootRequired = true;
        if (options.Log != nullptr) logResult(*options.Log, result);
        if (options.OnResult) options.OnResult(result);
        summary.Results.push_back(std::move(result));

        if (ctx.Done()) break;
    }

    summary.DurationMS = millisSince(start);
    return summary;
}

}  // namespace trovane::engine
