// Host answers that only POSIX systems give this way.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/platform.h"
#include "test_env.h"

namespace trovane::platform {
namespace {

TEST(Host, HostnameIsTheKernelsName) {
    std::ifstream in("/proc/sys/kernel/hostname");
    std::string name;
    if (!std::getline(in, name) || name.empty()) GTEST_SKIP() << "no /proc hostname";
    EXPECT_EQ(Hostname(), name);
}

TEST(Host, CanEscalateFindsSudoOnPath) {
    testing::TempDir tmp;
    const std::string sudo = tmp.touch("bin/sudo");
    bool notExecutable, executable, emptyPath;
    {
        testing::ScopedEnv path("PATH", "/nonexistent::" + tmp / "bin");
        notExecutable = CanEscalate();
        chmod(sudo.c_str(), 0755);
        executable = CanEscalate();
    }
    {
        testing::ScopedEnv path("PATH", "");
        emptyPath = CanEscalate();
    }
    if (IsElevated()) {
        // Root needs no helper.
        EXPECT_TRUE(notExecutable && executable && emptyPath);
    } else {
        EXPECT_FALSE(notExecutable);
        EXPECT_TRUE(executable);
        EXPECT_FALSE(emptyPath);
    }
}

}  // namespace
}  // namespace trovane::platform
#endif
