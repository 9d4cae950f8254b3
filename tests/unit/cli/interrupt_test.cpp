#include "cli/interrupt.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace trovane::cli {
namespace {

bool blocked(int sig) {
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

TEST(InterruptGuard, SignalCancelsTheContextAndReleaseRestoresTheMask) {
    for (int sig : {SIGINT, SIGTERM}) {
        ASSERT_FALSE(blocked(sig));
        {
            InterruptGuard guard;
            EXPECT_TRUE(blocked(sig));
            EXPECT_FALSE(guard.Context().Done());
            // A process-wide signal, as the terminal or a service manager sends it.
            ASSERT_EQ(kill(getpid(), sig), 0);
            EXPECT_TRUE(guard.Context().WaitFor(std::chrono::seconds(10)));
            EXPECT_EQ(guard.Context().Err(), "context canceled");
        }
        EXPECT_FALSE(blocked(sig));
    }
}

TEST(InterruptGuard, ReleaseWithoutSignalKeepsAnEarlierMask) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTERM);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &only, &before), 0);
    {
        InterruptGuard guard;
        EXPECT_TRUE(blocked(SIGINT));
        EXPECT_FALSE(guard.Context().Done());
    }
    EXPECT_FALSE(blocked(SIGINT));
    EXPECT_TRUE(blocked(SIGTERM));
    // The wake-up used on release must not have left a pending signal behind.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGTERM));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace trovane::cli
