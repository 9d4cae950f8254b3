// The checks every request passes: same origin, a loopback Host, the token.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>

#include "ui/ui.h"

namespace trovane::ui {

namespace {

// splitHost takes the host out of "host:port" or "[host]:port"; nothing when
// the value has no port or too many colons, as the Go-style splitter does.
bool splitHost(std::string_view hostport, std::string_view* host) {
    if (!hostport.empty() && hostport.front() == '[') {
        const auto close = hostport.find(']');
        if (close == std::string_view::npos) return false;
        if (close + 1 >= hostport.size() || hostport[close + 1] != ':') return false;
        *host = hostport.substr(1, close - 1);
        return true;
    }
    const auto colon = hostport.rfind(':');
    if (colon == std::string_view::npos) return false;
    if (hostport.substr(0, colon).find(':') != std::string_view::npos) return false;
    *host = hostport.substr(0, colon);
    return true;
}

}  // namespace

bool isLoopbackHost(std::string_view hostport) {
    std::string_view host = hostport;
    splitHost(hostport, &host);
    if (host == "localhost") return true;
    const std::string text(host);
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
    unsigned char v6[16];
    if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
        static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(v6, kLoopback, 16) == 0) return true;
        return std::memcmp(v6, kMapped, 12) == 0 && v6[12] == 127;
    }
    return false;
}

bool originAllowed(std::string_view origin, std::string_view host) {
    if (origin.empty()) return true;
    // Only the page's own origin: a suffix test would let
    // "http://evil.example127.0.0.1:PORT" through.
    constexpr std::string_view kScheme = "http://";
    return origin.size() == kScheme.size() + host.size() && origin.substr(0, kScheme.size()) == kScheme &&
           origin.substr(kScheme.size()) == host;
}

bool tokenEqual(std::string_view presented, std::string_view token) {
    if (presented.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        diff |= static_cast<unsigned char>(presented[i] ^ token[i]);
    }
    // Read through a volatile so the loop is not cut short.
    volatile unsigned char result = diff;
    return result == 0;
}

}  // namespace trovane::ui
