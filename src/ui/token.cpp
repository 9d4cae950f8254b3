// The session token, from OpenSSL's secure random source.
#include <openssl/err.h>
#include <openssl/rand.h>

#include "ui/internal.h"

namespace trovane::ui {

base::Expected<std::string> newToken() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        char reason[256] = "random source unavailable";
        if (const unsigned long code = ERR_get_error(); code != 0)
            ERR_error_string_n(code, reason, sizeof reason);
        return base::Error(std::string("generate session token: ") + reason);
    }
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
