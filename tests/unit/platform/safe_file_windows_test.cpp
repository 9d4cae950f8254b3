// Opening files by the safe rules on Windows: pipes, devices, folders and
// reparse points as the system opens them, and owners and access lists
// judged from security descriptors (on kernel objects, whose descriptors
// Wine keeps as set, as well as on real folders where it keeps them).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/safe_file.h"
#include "platform/security.h"
#include "platform/system.h"
#include "support/descriptors_windows.h"
#include "test_env.h"

namespace trovane::platform {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk, so the comparisons below see the exact bytes. A
// file that cannot be opened gives an empty string, just as an empty file does.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An event carrying the descriptor sddl stands in for a folder or file.
class Object {
public:
    // A descriptor that cannot be parsed or an event that cannot be made leaves h_ null. The
    // constructor cannot assert, so the test checks get() before using it.
    explicit Object(const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        // SELF is not an account that SDDL knows, so the string goes through WithSelf before the
        // system parses it.
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(testsupport::WithSelf(sddl).c_str(),
                                                                   SDDL_REVISION_1, &sd, nullptr)) {
            // The descriptor is read while the event is being created and the object keeps its own
            // copy, so sd can be freed straight after the call.
            SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
            // The event has no name: a named one could already exist, and then the call would open
            // it and ignore the descriptor. The creator's handle comes with full access whatever
            // the list says, so even a list that leaves out the test's account can be read back
            // through it.
            h_ = ::CreateEventW(&sa, TRUE, FALSE, nullptr);
            ::LocalFree(sd);
        }
    }
    // CreateEventW reports failure with null, not INVALID_HANDLE_VALUE, so null is the one value
    // to leave out here.
    ~Object() {
        if (h_ != nullptr) ::CloseHandle(h_);
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_ = nullptr;
};

// SYSTEM and Administrators have full access, and the cases below expect the mask given to Users
// to count as not writing. P keeps entries from a parent out, and OICI hands these entries on to
// files and folders made inside.
constexpr const wchar_t* kClosedFolder = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// As %ProgramData%: users may add files and folders, nothing more.
constexpr const wchar_t* kAddOnlyFolder =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)(A;OICIIO;GA;;;CO)";
// The closed folder's list without the inheritance flags, which mean nothing on a file. Its owner,
// Administrators, is one of the two that a machine overlay accepts.
constexpr const wchar_t* kSystemFile = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
// Owned by the account that runs the test. This is the file on which the two rule sets part: the
// overlay refuses it and the log takes it.
constexpr const wchar_t* kOwnFile = L"O:SELFD:P(A;;FA;;;SY)(A;;FA;;;SELF)(A;;0x1200a9;;;BU)";
// The list names none but SYSTEM and Administrators, so a refusal can come only from the owner. An
// owner matters even then, since Windows lets the owner of an object rewrite its list.
constexpr const wchar_t* kForeignFile = L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)";
// Here the owner is accepted and the list is what fails: Users hold read and write, which gives
// the "writable by others" text rather than one about the owner.
constexpr const wchar_t* kUsersWriteFile = L"O:BAD:P(A;;FA;;;SY)(A;;FRFW;;;BU)";

// Each case is judged in two steps: the folder's standing becomes a FolderUse, and then that use
// and the rules decide whether the file's own standing counts. Neighbouring rows often change one
// thing, so a failing row shows which input the judgement misread.
TEST(SafeFileRules, JudgedFromSecurityDescriptors) {
    const OpenRules overlay{OpenAs::Read, false, true, true};  // a machine overlay, elevated
    const OpenRules log{OpenAs::Append, false, true, false};
    // Refusals name the owner by SID, so the expected text is built from the SID of whoever runs
    // the test.
    const std::string self = Narrow(testsupport::SelfSid());
    // The name "F" has to be the one given to JudgeFile below, as the folder's name is part of the
    // refusal text.
    const std::string refused = FolderRefusal("F");
    struct Case {
        const char* name;
        const wchar_t* folder;
        const wchar_t* file;
        OpenRules rules;
        std::string want;  // "" when the file is used
    } cases[] = {
        {"closed folder, system's file", kClosedFolder, kSystemFile, overlay, ""},
        {"closed folder, own file", kClosedFolder, kOwnFile, overlay,
         "owned by " + self + ", not SYSTEM or Administrators"},
        {"closed folder, own log", kClosedFolder, kOwnFile, log, ""},
        {"closed folder, another's file", kClosedFolder, kForeignFile, overlay,
         "owned by S-1-5-21-1-2-3-1001, not SYSTEM or Administrators"},
        {"closed folder, users write the file", kClosedFolder, kUsersWriteFile, overlay,
         "writable by others"},
        {"folder of another account", L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
         kSystemFile, overlay, refused},
        {"folder of another account, log", L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
         kOwnFile, log, refused},
        {"own folder, own log", L"O:SELFD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;SELF)", kOwnFile, log, ""},
        {"everyone writes the folder", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)", kSystemFile, overlay,
         refused},
        {"users delete entries", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x156;;;BU)", kSystemFile,
         overlay, refused},
        {"users change the folder", L"O:BAD:P(A;OICI;FA;;;SY)(A;;WD;;;BU)", kSystemFile, overlay, refused},
        {"add-only folder, system's file", kAddOnlyFolder, kSystemFile, overlay, ""},
        {"add-only folder, system's log", kAddOnlyFolder, kSystemFile, log, ""},
        {"add-only folder, another's file", kAddOnlyFolder, kForeignFile, overlay,
         "owned by S-1-5-21-1-2-3-1001, not SYSTEM or Administrators"},
        {"add-only folder, another's log", kAddOnlyFolder, kForeignFile, log, refused},
        {"add-only folder, log users may write", kAddOnlyFolder, kUsersWriteFile, log, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh objects for each row, closed at the end of the pass, so no descriptor carries over
        // to the next case.
        Object folder(c.folder);
        Object file(c.file);
        ASSERT_NE(folder.get(), nullptr);
        ASSERT_NE(file.get(), nullptr);
        auto standing = FolderStandingOf(folder.get());
        ASSERT_TRUE(standing.ok()) << standing.error().message;
        // The folder is judged without the rules. They come in afterwards, which is how one
        // add-only folder serves both the overlay and the log rows.
        const FolderUse use = JudgeFolder(*standing);
        // Read for every row, even where the verdict will not need it, so that a descriptor that
        // cannot be read shows up in all of them.
        const FileStanding fileStanding = FileStandingOf(file.get());
        EXPECT_TRUE(fileStanding.unreadable.empty()) << fileStanding.unreadable;
        // JudgeFile is asked when the folder is refused or the file's standing matters; otherwise
        // the file counts as used. Its text depends on the rules: in the add-only folder another's
        // file gives the owner text for the overlay, but the folder refusal for the log.
        const std::string got = use == FolderUse::Refused || NeedsFileStanding(c.rules, use)
                                    ? JudgeFile(fileStanding, c.rules, use, "F")
                                    : "";
        EXPECT_EQ(got, c.want);
    }
}

TEST(SafeFile, PipesDevicesAndFoldersAreRefusedWithoutWaiting) {
    testing::TempDir tmp("safe-file");
    fs::create_directories(tmp.path() / "folder");
    // The process id keeps test programs running at the same time from meeting on one pipe name.
    const std::wstring pipeName =
        L"\\\\.\\pipe\\trovane-safe-file-" + std::to_wstring(::GetCurrentProcessId());
    // Nothing ever writes to this blocking pipe, so an open that went on to read from it would
    // hang the test. The handle stays open until after the loop because the name lasts only as
    // long as the pipe does.
    HANDLE pipe = ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                     4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    struct Case {
        std::string path;
        OpenRules rules;
        std::string want;
    } cases[] = {
        {tmp / "folder", OpenRules{OpenAs::Read, true, false, false}, "read: is a directory"},
        {tmp / "folder", OpenRules{OpenAs::Read, false, true, true}, "read: is a directory"},
        {Narrow(pipeName), OpenRules{OpenAs::Read, true, false, false}, "read: not a regular file"},
        {"NUL", OpenRules{OpenAs::Read, true, false, false}, "read: not a regular file"},
        {"NUL", OpenRules{OpenAs::Append, false, false, false}, "open: not a regular file"},
        {tmp / "missing", OpenRules{}, "open: no such file or directory"},
    };
    // The step tells where the refusal came from: NUL gives "read" when opened for reading and
    // "open" when opened for appending. The untrusted flag stays false, since these are the wrong
    // kind of thing or missing, not in the wrong hands.
    for (const auto& c : cases) {
        Opened opened = OpenSafely(c.path, c.rules);
        EXPECT_EQ(opened.step + ": " + opened.reason, c.want) << c.path;
        EXPECT_FALSE(opened.untrusted) << c.path;
        EXPECT_FALSE(opened.file.IsOpen()) << c.path;
    }
    ::CloseHandle(pipe);
}

TEST(SafeFile, ALinkAsTheLastPartIsNotFollowed) {
    testing::TempDir tmp("safe-file");
    const std::string target = tmp.write("target", "the target\n");
    const std::string link = tmp / "link";
    // The flag lets an account without the symbolic link privilege make one where Windows is in
    // developer mode. Elsewhere the call may fail, and the test is skipped rather than failed.
    if (!::CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(),
                               0x2 /* SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE */))
        GTEST_SKIP() << "cannot make a symbolic link here: " << LastErrorText(::GetLastError());
    // Wine makes a Unix link it cannot then open as itself.
    HANDLE itself = ::CreateFileW(Wide(link).c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (itself == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "a symbolic link cannot be opened as itself here: "
                     << LastErrorText(::GetLastError());
    ::CloseHandle(itself);
    // The three rule sets, the default one among them, have the second flag off, and each refuses
    // the link. Unlike a pipe or a folder, a link does set untrusted.
    for (const auto& rules : {OpenRules{}, OpenRules{OpenAs::Read, false, true, true},
                              OpenRules{OpenAs::Append, false, true, false}}) {
        Opened opened = OpenSafely(link, rules);
        EXPECT_EQ(opened.reason, kLinkRefusal);
        EXPECT_TRUE(opened.untrusted);
    }
    // With the second flag on, the same link opens and leads to its target.
    Opened followed = OpenSafely(link, OpenRules{OpenAs::Read, true, false, false});
    EXPECT_TRUE(followed.ok()) << followed.reason;
    // Made afresh, the link goes and its target stays.
    Opened fresh = OpenSafely(link, OpenRules{OpenAs::CreateNew, false, true, false});
    ASSERT_TRUE(fresh.ok()) << fresh.reason;
    // Write and Close are both checked before contents() opens the same path, so the bytes have
    // been handed over and the handle is gone by then.
    ASSERT_TRUE(fresh.file.Write("new", 3).ok());
    ASSERT_TRUE(fresh.file.Close().ok());
    EXPECT_EQ(contents(target), "the target\n");
    EXPECT_EQ(contents(link), "new");
}

// What Wine keeps of a folder's list: whether everyone may write it.
TEST(SafeFile, AFolderEveryoneMayWriteIsRefusedOnDisk) {
    testing::TempDir tmp("safe-file");
    const std::string open = tmp / "open";
    const std::string closed = tmp / "closed";
    // The two lists differ in the entry for everyone alone: FA for the open folder, a lesser mask
    // for the closed one.
    for (const auto& [dir, sddl] :
         {std::pair{open, L"O:SELFD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;SELF)(A;OICI;FA;;;WD)"},
          std::pair{closed, L"O:SELFD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;SELF)(A;OICI;0x1200a9;;;WD)"}}) {
        fs::create_directories(ToPath(dir));
        ASSERT_EQ(testsupport::SetDescriptor(dir, sddl), 0u) << dir;
    }
    const OpenRules log{OpenAs::Append, false, true, false};
    // Error() joins step, path and reason, so the whole message is compared here, with the file's
    // path and the folder's both in it.
    Opened refused = OpenSafely(open + "\\trovane.log", log);
    EXPECT_EQ(refused.Error(open + "\\trovane.log").message,
              "open " + open + "\\trovane.log: the folder " + open + " is writable by others");
    EXPECT_TRUE(refused.untrusted);
    EXPECT_FALSE(fs::exists(ToPath(open + "\\trovane.log"))) << "nothing is made where it is refused";
    // CreateNew meets the same folder refusal but reports it under the step "create" instead of
    // "open".
    Opened part = OpenSafely(open + "\\x.part", OpenRules{OpenAs::CreateNew, false, true, false});
    EXPECT_EQ(part.step + ": " + part.reason, "create: " + FolderRefusal(open));

    Opened used = OpenSafely(closed + "\\trovane.log", log);
    ASSERT_TRUE(used.ok()) << used.reason;
    // From here the FILE owns the open file, and fclose both writes out the buffered line and
    // closes it. The read below depends on that having happened.
    auto f = used.file.ToStdio();
    ASSERT_TRUE(f.ok()) << f.error().message;
    std::fputs("line\n", *f);
    std::fclose(*f);
    Opened read = OpenSafely(closed + "\\trovane.log", OpenRules{});
    ASSERT_TRUE(read.ok()) << read.reason;
    char buf[16] = {};
    // Reading at offset 1 skips the "l" of "line\n" and gives the four bytes "ine\n". The length
    // comes from the result, as the buffer is larger than the file.
    auto got = read.file.ReadAt(1, buf);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(std::string(buf, *got), "ine\n");
}

}  // namespace
}  // namespace trovane::platform
