// Host answers that only POSIX systems give this way.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fstream>

#include "platform/platform.h"

namespace trovane::platform {
namespace {

TEST(Host, HostnameIsTheKernelsName) {
    std::ifstream in("/proc/sys/kernel/hostname");
    std::string name;
    if (!std::getline(in, name) || name.empty()) GTEST_SKIP() << "no /proc hostname";
    EXPECT_EQ(Hostname(), name);
}

TEST(Host, ElevationHintNamesRoot) {
    EXPECT_EQ(std::string(ElevationHint()), "run trovane as root, for example with sudo");
}

}  // namespace
}  // namespace trovane::platform
#endif
