// The session token: 24 bytes from the system's secure random source, in hex.
#include "platform/system.h"
#include "ui/internal.h"

namespace trovane::ui {

base::Expected<std::string> newToken() {
    unsigned char bytes[24];
    if (auto r = platform::SecureRandom(bytes, sizeof bytes); !r)
        return base::Error("generate session token: " + r.error().message);
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0xf];
    }
    return token;
}

}  // namespace trovane::ui
