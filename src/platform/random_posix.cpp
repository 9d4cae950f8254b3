// Random bytes from the kernel, without a library: the web session token is
// the only user, and loading libcrypto for it would slow every start-up.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"

namespace trovane::platform {

base::Expected<void> SecureRandom(void* buf, std::size_t n) {
    auto* out = static_cast<unsigned char*>(buf);
#if defined(__APPLE__)
    // getentropy gives at most 256 bytes per call.
    while (n > 0) {
        const std::size_t chunk = n < 256 ? n : 256;
        if (getentropy(out, chunk) != 0) return base::Error("read random bytes: " + ErrnoText(errno));
        out += chunk;
        n -= chunk;
    }
#else
    while (n > 0) {
        const ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return base::Error("read random bytes: " + ErrnoText(errno));
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
#endif
    return {};
}

}  // namespace trovane::platform
