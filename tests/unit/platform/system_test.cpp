// The shared system layer: error texts, folder creation and time stamps.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/system.h"
#include "test_env.h"

namespace trovane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// In the two-line message the last dot and line break go, the first "T" becomes small and the
// inner break turns into one blank, while "Try" keeps its capital. Dots at the very end all go,
// however many there are.
TEST(ErrorText, SystemMessagesInTheProgramsStyle) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"No such file or directory", "no such file or directory"},
        {"Access is denied.\r\n", "access is denied"},
        {"The file cannot be accessed.\r\nTry again later.\r\n",
         "the file cannot be accessed. Try again later"},
        {"  Remote I/O error  ", "remote I/O error"},  // only the first letter changes
        {"Trailing dots...", "trailing dots"},
        {"\xc3\x89tat inconnu.", "\xc3\x89tat inconnu"},  // non-ASCII first letters stay
        {"", ""},
        {"\r\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorStyle(c.in), c.want) << c.in;
}

TEST(ErrorText, ErrnoAndErrorCodes) {
    EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
    EXPECT_EQ(ErrorText(std::error_code(ENOENT, std::generic_category())), "no such file or directory");
    EXPECT_EQ(ErrorText(std::make_error_code(std::errc::not_a_directory)), "not a directory");
#ifndef _WIN32
    // On POSIX the last error and the system category both use errno numbers. On Windows the same
    // numbers would be looked up as Win32 codes, so these checks stay out there.
    EXPECT_EQ(ErrnoText(EACCES), "permission denied");
    EXPECT_EQ(LastErrorText(EISDIR), "is a directory");
    EXPECT_EQ(ErrorText(std::error_code(EISDIR, std::system_category())), "is a directory");
#endif
}

TEST(MakeDirs, CreatesEveryLevelAndNamesTheOneThatFails) {
    TempDir tmp;
#ifndef _WIN32
    // With the mask cleared, the modes checked below are the ones MakeDirs asks for, not what the
    // caller's mask leaves of them.
    const mode_t old = umask(0);
#endif
    const auto made = MakeDirs(tmp / "a/b/c");
#ifndef _WIN32
    // Put back before the first ASSERT, which could leave the test early and let the open mask
    // reach later tests in the process.
    umask(old);
#endif
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
    EXPECT_TRUE(MakeDirs(tmp / "a/b").ok());  // existing is fine
#ifndef _WIN32
    // The levels in between are checked too, since they could be given a mode other than the last
    // one's.
    for (const char* level : {"a", "a/b", "a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(stat((tmp / level).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << level;
    }
#endif

    // A plain file stands where a folder is needed. For file/sub/deeper the message names the
    // file, the first level that fails, and not the whole path asked for.
    const std::string file = tmp.touch("file");
    struct Case {
        std::string path;
        std::string want;
    };
    const Case failures[] = {
        {file, "mkdir " + file + ": not a directory"},
        {file + "/sub/deeper", "mkdir " + file + ": not a directory"},
    };
    for (const auto& c : failures) {
        const auto r = MakeDirs(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().message, c.want);
    }
}

#ifndef _WIN32
TEST(MakeDirs, AFolderClosedToTheAccountIsReported) {
    TempDir tmp;
    // The folder is made first and closed afterwards; the other way round there would be nothing
    // to close.
    ASSERT_TRUE(MakeDirs(tmp / "closed").ok());
    // Open to enter, closed to writing, for any account but root.
    fs::permissions(tmp / "closed", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    // Root passes over permission bits, so the attempt has to be made as an ordinary account. The
    // outcome is brought back as text and compared outside.
    const std::string got = testing::asOrdinaryUser([&] {
        const auto r = MakeDirs(tmp / "closed/x/y");
        return r.ok() ? std::string("made") : r.error().message;
    });
    // The / joins before the +, so the end of the message is appended as part of the path. The
    // level named is x, where the walk stopped, not y.
    EXPECT_EQ(got, "mkdir " + tmp / "closed/x: permission denied");
    EXPECT_FALSE(fs::exists(tmp / "closed/x"));
}

// TZ belongs to the whole process, so it is saved before each test and put back after it.
class TimeStampTest : public ::testing::Test {
protected:
    // The value is copied because setenv may replace the text getenv points to. The optional keeps
    // a TZ that was unset apart from one that was empty.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // The C library keeps the zone it last worked out, so it is told to read TZ again.
        tzset();
    }
    std::optional<std::string> saved_;
};

// POSIX zones count westwards, so XYZ-2 is +02:00 and XYZ+5:30 turns 20:47:01 into 15:17:01.
// XYZ-14 passes midnight into the 27th. The CET rule has summer time from the last Sunday of March
// to the last of October, which makes August +02:00.
TEST_F(TimeStampTest, LocalTimeWithTheZoneOffset) {
    using namespace std::chrono;
    // sys_days counts in UTC, so both moments are the same whatever zone is set.
    const auto summer = sys_days{year{2026} / 8 / 26} + hours{20} + minutes{47} + seconds{1};
    const auto newYear = sys_days{year{2026} / 1 / 1} + minutes{30} + milliseconds{999};
    const struct {
        const char* tz;
        system_clock::time_point at;
        const char* want;
    } cases[] = {
        {"UTC0", summer, "2026-08-26T20:47:01Z"},
        {"XYZ-2", summer, "2026-08-26T22:47:01+02:00"},
        {"XYZ+5:30", summer, "2026-08-26T15:17:01-05:30"},
        {"XYZ-14", summer, "2026-08-27T10:47:01+14:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "2026-08-26T22:47:01+02:00"},
        // Fractions of a second are cut, and the day and year roll back with the zone.
        {"XYZ+1", newYear, "2025-12-31T23:30:00-01:00"},
    };
    for (const auto& c : cases) {
        // Without tzset the conversion to local time may go on using the zone of the row before.
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(TimeStamp(c.at), c.want) << c.tz;
    }
}
#endif

}  // namespace
}  // namespace trovane::platform
