// The local web interface: a short-lived HTTP server on the loopback
// interface that serves the page, the catalog with installed state, runs of
// one action in the background and their progress as server-sent events.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/expected.h"
#include "catalog/catalog.h"

namespace trovane::logx {
class Logger;
}

namespace trovane::ui {

struct Config {
    const catalog::Catalog* Catalog = nullptr;  // read-only, outlives Serve
    logx::Logger* Log = nullptr;                // none: nothing is logged
    std::string Addr;                           // empty: "127.0.0.1:0"
    bool NoBrowser = false;
    base::Duration Timeout{0};  // per-installer time-out handed to the engine
    bool DryRun = false;

    // Interval of the keep-alive comment on idle event streams; tests shorten it.
    std::chrono::milliseconds PingInterval{std::chrono::seconds(20)};
    // OnListening, when set, receives the URL once the server listens (tests
    // and benchmarks learn the port and token from it).
    std::function<void(const std::string& url)> OnListening;
};

// Serve runs the server until ctx ends or a quit request arrives, then stops
// it; the error of a failed start or of an unclean stop.
base::Expected<void> Serve(const base::Context& ctx, const Config& cfg);

// isLoopbackHost: the Host value names this machine's loopback interface
// ("localhost", 127.0.0.0/8 or ::1), with or without a port.
bool isLoopbackHost(std::string_view hostport);

// originAllowed: no Origin, or exactly the page's own origin for this Host.
bool originAllowed(std::string_view origin, std::string_view host);

// tokenEqual compares in constant time for equal lengths.
bool tokenEqual(std::string_view presented, std::string_view token);

// RunRequest is the body of POST /api/run.
struct RunRequest {
    std::string Action;
    std::vector<std::string> Apps;
};

// kMaxRunBody: a run request body longer than this is refused.
inline constexpr std::size_t kMaxRunBody = 1 << 20;

// kMaxRunNesting: arrays and objects nested deeper than this are refused
// before the body is parsed (a run request needs two levels).
inline constexpr int kMaxRunNesting = 64;

// decodeRunRequest reads one JSON object (other members ignored); the error
// text is the decoder's reason.
base::Expected<RunRequest> decodeRunRequest(std::string_view body);

// Page is the embedded browser page.
std::string_view Page();

}  // namespace trovane::ui
