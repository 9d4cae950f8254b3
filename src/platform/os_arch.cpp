// The running operating system, its path separator and the architecture,
// fixed at build time.
#include "platform/host.h"
#include "platform/platform.h"

namespace trovane::platform {

const char* OS() {
#ifdef _WIN32
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

char Separator() {
    return hostSeparator;
}

const char* Arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "386";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#else
    return "unknown";
#endif
}

}  // namespace trovane::platform
