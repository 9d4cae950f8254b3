// Opening files by the safe rules on POSIX systems: links, FIFOs, folders
// and devices as they are on disk, owners and modes as root sets them.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/safe_file.h"
#include "test_env.h"

namespace trovane::platform {
namespace {

namespace fs = std::filesystem;

// Changing an owner by number needs no entry in the password file, so the usual id serves where
// the name is unknown.
uid_t nobody() {
    const struct passwd* pw = ::getpwnam("nobody");
    return pw != nullptr ? pw->pw_uid : 65534;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// without a separate check.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What stands at "f" in the case's folder.
enum class Entry { None, File, FileOfNobody, Link, Fifo, Folder };

// One row of the table: how the folder and the entry in it are set up, the rules to open with and
// the outcome expected. The test makes each row in a folder of its own, so rows cannot affect each
// other.
struct Case {
    const char* name;
    mode_t folderMode;
    bool folderOfNobody;
    Entry entry;
    // Applied only to the two kinds of regular file; in the other rows it has no effect.
    mode_t fileMode;
    OpenRules rules;
    // What stops the open ("" for a file that opens), as "STEP: REASON";
    // "F" in it stands for the folder.
    std::string want;
    // Tells a refusal over who could have tampered with the file, such as a link, a foreign owner
    // or an open folder, from a plain mismatch such as a FIFO or a folder, which stays false.
    bool untrusted;
};

// The flags stand in the order of the OpenRules fields: follow a link as the last part, judge the
// folder, and require a file that is root's and that others cannot write.
OpenRules reading(bool follow, bool folder, bool system) {
    return OpenRules{OpenAs::Read, follow, folder, system};
}
// Links are not followed and the last flag is off, so another account's log is turned away by the
// folder rule alone.
OpenRules appending(bool folder) {
    return OpenRules{OpenAs::Append, false, folder, false};
}
// CreateNew puts a new file in place of what is there, so a link at the path is replaced and not
// followed.
OpenRules creating(bool folder) {
    return OpenRules{OpenAs::CreateNew, false, folder, false};
}

const OpenRules kOverlay = reading(false, true, true);  // a machine overlay read as root
const OpenRules kLog = appending(true);

// Built at run time because the uid of nobody goes into some expected reasons. The step in a
// reason depends on the mode: a FIFO or folder is refused at "read" when reading but already at
// "open" when appending. A sticky folder that anyone may write to is accepted for a new log or for
// root's own file, but a log in it that belongs to another account is refused with the folder as
// the reason.
std::vector<Case> cases() {
    const std::string other = std::to_string(nobody());
    return {
        // The kind of file.
        {"plain file", 0755, false, Entry::File, 0644, kOverlay, "", false},
        {"link as last part", 0755, false, Entry::Link, 0644, kOverlay, "open: " + std::string(kLinkRefusal),
         true},
        {"link, appending", 0755, false, Entry::Link, 0644, kLog, "open: " + std::string(kLinkRefusal), true},
        {"link followed as asked", 0755, false, Entry::Link, 0644, reading(true, false, false), "", false},
        {"fifo", 0755, false, Entry::Fifo, 0644, reading(true, false, false), "read: not a regular file",
         false},
        {"fifo, appending", 0755, false, Entry::Fifo, 0644, kLog, "open: not a regular file", false},
        {"folder", 0755, false, Entry::Folder, 0755, reading(true, false, false), "read: is a directory",
         false},
        {"folder, appending", 0755, false, Entry::Folder, 0755, kLog, "open: is a directory", false},
        // The file's owner and mode.
        {"other owner", 0755, false, Entry::FileOfNobody, 0644, kOverlay,
         "read: owned by uid " + other + ", not root", true},
        {"group-writable", 0755, false, Entry::File, 0664, kOverlay, "read: writable by group or others",
         true},
        {"other-writable", 0755, false, Entry::File, 0646, kOverlay, "read: writable by group or others",
         true},
        {"other owner, not asked", 0755, false, Entry::FileOfNobody, 0666, reading(false, true, false), "",
         false},
        // The folder.
        {"folder of another account", 0755, true, Entry::File, 0644, kOverlay,
         "open: the folder F is writable by others", true},
        {"folder of another account, appending", 0755, true, Entry::None, 0644, kLog,
         "open: the folder F is writable by others", true},
        {"folder of another account, creating", 0700, true, Entry::None, 0644, creating(true),
         "create: the folder F is writable by others", true},
        {"world-writable folder", 0777, false, Entry::File, 0644, kOverlay,
         "open: the folder F is writable by others", true},
        {"world-writable folder, appending", 0777, false, Entry::None, 0644, kLog,
         "open: the folder F is writable by others", true},
        {"sticky folder of another account", 01755, true, Entry::File, 0644, kOverlay, "", false},
        {"sticky folder of another account, their file", 01755, true, Entry::FileOfNobody, 0644, kLog,
         "open: the folder F is writable by others", true},
        {"sticky folder", 01777, false, Entry::File, 0644, kOverlay, "", false},
        {"sticky folder, another's file", 01777, false, Entry::FileOfNobody, 0644, kOverlay,
         "read: owned by uid " + other + ", not root", true},
        {"sticky folder, another's log", 01777, false, Entry::FileOfNobody, 0644, kLog,
         "open: the folder F is writable by others", true},
        {"sticky folder, new log", 01777, false, Entry::None, 0644, kLog, "", false},
        {"group-writable folder", 0775, false, Entry::File, 0644, kOverlay, "", false},
        {"folder not judged", 0777, true, Entry::File, 0644, reading(false, false, true), "", false},
        {"creating over a link", 0700, false, Entry::Link, 0644, creating(true), "", false},
    };
}

TEST(OpenSafely, RulesOnTheRealDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files and folders to another account";
    testing::TempDir tmp("safe-file");
    // Shared by all link rows and compared after every row, so a write through any link would be
    // noticed.
    const std::string target = tmp.write("target", "the target\n");
    int n = 0;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp / std::to_string(n++);
        fs::create_directories(dir);
        const std::string path = dir + "/f";
        switch (c.entry) {
            case Entry::None:
                break;
            case Entry::File:
            case Entry::FileOfNobody:
                // The stream is a temporary that closes at the end of the statement, so the text
                // is on disk before the mode changes and the file is opened.
                std::ofstream(path) << "the file\n";
                // Set explicitly because the mode of a newly made file is cut down by the umask,
                // which would turn 0664 or 0666 into something stricter.
                ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
                if (c.entry == Entry::FileOfNobody) {
                    // A group of -1 leaves the group unchanged, so only the owner differs from the
                    // plain file.
                    ASSERT_EQ(::chown(path.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
                }
                break;
            case Entry::Link:
                fs::create_symlink(target, path);
                break;
            case Entry::Fifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
            case Entry::Folder:
                fs::create_directories(path);
                break;
        }
        if (c.folderOfNobody) {
            ASSERT_EQ(::chown(dir.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
        }
        // Done last and for each row, since the umask also limits what create_directories gives,
        // and bits such as 01777 have to be exact.
        ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);

        Opened opened = OpenSafely(path, c.rules);
        std::string want = c.want;
        // The match starts at the blank, so the letter sits one further on; only that letter is
        // replaced by the folder's path. Reasons without it stay as they are.
        if (auto at = want.find(" F "); at != std::string::npos) want.replace(at + 1, 1, dir);
        // Success is compared as an empty string, so one check covers both whether the file opened
        // and why it did not.
        EXPECT_EQ(opened.ok() ? "" : opened.step + ": " + opened.reason, want);
        EXPECT_EQ(opened.untrusted, c.untrusted);
        // A refusal must not leave a descriptor open behind it.
        EXPECT_EQ(opened.file.IsOpen(), opened.ok());
        if (!opened.ok()) {
            EXPECT_EQ(opened.Error(path).message, opened.step + " " + path + ": " + opened.reason);
            // symlink_status looks at the link itself, so a link row counts as present whatever it
            // points to. A refused append or create must not leave a new file either.
            EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.entry != Entry::None) << "nothing is made";
        }
        EXPECT_EQ(contents(target), "the target\n") << "a link's target is never written";
    }
}

// Reading, appending and making afresh through what was opened.
TEST(OpenSafely, ReadsAppendsAndCreates) {
    testing::TempDir tmp("safe-file");
    const std::string file = tmp.write("f", "0123456789");

    Opened read = OpenSafely(file, OpenRules{});
    ASSERT_TRUE(read.ok()) << read.reason;
    char buf[8] = {};
    // Ten bytes are in the file, so reading at offset 6 into a buffer of 8 gives 4. The count
    // returned sets the length of the string, as the buffer is not filled.
    auto got = read.file.ReadAt(6, buf);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::string(buf, *got), "6789");

    Opened log = OpenSafely(file, OpenRules{OpenAs::Append, false, true, false});
    ASSERT_TRUE(log.ok()) << log.reason;
    auto f = log.file.ToStdio();
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE(log.file.IsOpen()) << "the stream owns the file now";
    std::fputs("ab\n", *f);
    // Closing the stream flushes it, which has to happen before the file is read back.
    std::fclose(*f);
    EXPECT_EQ(contents(file), "0123456789ab\n");

    // A new log is made 0644 whatever the umask.
    const mode_t old = ::umask(0);
    Opened fresh = OpenSafely(tmp / "new.log", OpenRules{OpenAs::Append, false, true, false});
    ::umask(old);
    ASSERT_TRUE(fresh.ok()) << fresh.reason;
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "new.log").c_str(), &st), 0);
    // With the umask at zero nothing is masked off, so these bits are the ones the opener asked
    // for. The wider mask also shows that no setuid, setgid or sticky bit is set.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Made afresh: what was there goes, the new file is private.
    Opened part = OpenSafely(file, OpenRules{OpenAs::CreateNew, false, true, false});
    ASSERT_TRUE(part.ok()) << part.reason;
    ASSERT_TRUE(part.file.Write("new", 3).ok());
    // Closed explicitly so that a failed close is reported before the contents are compared.
    ASSERT_TRUE(part.file.Close().ok());
    EXPECT_FALSE(part.file.IsOpen());
    EXPECT_EQ(contents(file), "new");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file that stood here was not made private, so 0600 shows that the new one does not take
    // over the old mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    Opened missing = OpenSafely(tmp / "missing", OpenRules{});
    EXPECT_EQ(missing.Error(tmp / "missing").message,
              "open " + tmp / "missing" + ": no such file or directory");
    // An absent file is an ordinary failure, not a sign of tampering.
    EXPECT_FALSE(missing.untrusted);
}

TEST(OpenSafely, DevicesAreRefused) {
    for (const auto& rules : {OpenRules{}, OpenRules{OpenAs::Read, false, true, true},
                              OpenRules{OpenAs::Append, false, true, false}}) {
        Opened dev = OpenSafely("/dev/null", rules);
        // Only the reason is compared, because the step differs between reading and appending.
        EXPECT_EQ(dev.reason, kNotRegular);
        // /dev/null is normally writable by everyone, which the second set of rules would count
        // against it. The flag staying false shows that the kind of file is judged before its
        // mode.
        EXPECT_FALSE(dev.untrusted);
    }
}

// The same rules for an ordinary account: a folder of root's is closed to
// others, a log root left in a sticky folder is not ours.
TEST(OpenSafely, AnOrdinaryAccountsOwnRules) {
    testing::TempDir tmp("safe-file");
    // Lets the ordinary account pass through the temporary folder to reach the sticky one; write
    // access stays with the owner.
    ASSERT_EQ(::chmod(tmp.str().c_str(), 0755), 0);
    const std::string sticky = tmp / "sticky";
    fs::create_directories(sticky);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string rootLog = tmp.write("sticky/root.log", "");
    ASSERT_EQ(::chmod(rootLog.c_str(), 0666), 0);  // writable: the rules, not the mode, refuse it
    // The three reasons are joined with bars: root's log, a new log of the account's own, and that
    // log opened again now that it exists. An empty part means that the open succeeded.
    const std::string got = testing::asOrdinaryUser([&] {
        const OpenRules log{OpenAs::Append, false, true, false};
        std::string out;
        out += OpenSafely(sticky + "/root.log", log).reason + "|";
        out += OpenSafely(sticky + "/mine.log", log).reason + "|";
        out += OpenSafely(sticky + "/mine.log", log).reason;
        return out;
    });
    if (::geteuid() == 0) {
        // Only the first open is refused. The folder is writable by all, and the sticky bit
        // protects a file only if it belongs to the account that opens it, so the reason names the
        // folder.
        EXPECT_EQ(got, FolderRefusal(sticky) + "||");
    } else {
        EXPECT_EQ(got, "||");  // our own file, made as the same account
    }
}

}  // namespace
}  // namespace trovane::platform
#endif
