// Random bytes from the system's preferred generator.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <fmt/format.h>

#include <limits>

#include "platform/system.h"

namespace trovane::platform {

// A zero n succeeds without touching buf; after an error, buf may be partly filled.
base::Expected<void> SecureRandom(void* buf, std::size_t n) {
    auto* out = static_cast<unsigned char*>(buf);
    while (n > 0) {
        // ULONG has 32 bits, so a bare cast of a 4 GiB request would give 0 and the loop would
        // never advance.
        const ULONG chunk =
            n > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max() : static_cast<ULONG>(n);
        // The system-preferred flag requires the null algorithm handle.
        const NTSTATUS status = BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0)
            return base::Error(
                fmt::format("read random bytes: status {:#010x}", static_cast<unsigned long>(status)));
        out += chunk;
        n -= chunk;
    }
    return {};
}

}  // namespace trovane::platform
