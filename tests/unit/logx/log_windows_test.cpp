// Elevated, the log is written on Windows only in a folder others cannot
// remove or replace entries of; where they may only add entries (as in
// %ProgramData%), only into a log that is already there and is the system's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "logx/logx.h"
#include "platform/platform.h"
#include "support/descriptors_windows.h"
#include "support/scratch.h"

namespace trovane::logx {
namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Case {
    const char* name;
    const wchar_t* folder;  // the folder's descriptor
    const wchar_t* file;    // the existing log's, or none for no log yet
    bool ok;
};

void expectOpening(const testsupport::ScratchDir& scratch, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const std::string dir = scratch / c.name;
        fs::create_directories(dir);
        const std::string file = dir + "\\trovane.log";
        ASSERT_EQ(testsupport::SetDescriptor(dir, c.folder), 0u) << c.name;
        if (c.file != nullptr) {
            std::ofstream(file, std::ios::binary) << "old\n";
            ASSERT_EQ(testsupport::SetDescriptor(file, c.file), 0u) << c.name;
        }
        std::ostringstream console;
        Logger log(console, Level::info);
        auto st = log.AttachFile(file);
        EXPECT_EQ(st.ok(), c.ok) << c.name << ": " << (st ? "" : st.error().message);
        log.Close();
        if (c.ok) continue;
        if (!st) {
            EXPECT_EQ(st.error().message, "open " + file + ": the folder " + dir + " is writable by others")
                << c.name;
        }
        EXPECT_EQ(fs::exists(file), c.file != nullptr) << c.name;  // nothing made where it is refused
        if (c.file != nullptr) {
            EXPECT_EQ(read(file), "old\n") << c.name;
        }
    }
}

// What Wine shows too: it turns a list that lets everyone write into a Unix
// mode and back, and owns every file by the account the test runs as.
TEST(LogFileWindows, ElevatedRefusesAFolderEveryoneMayWrite) {
    if (!platform::IsElevated()) GTEST_SKIP() << "the log's folder is judged only in an elevated process";
    testsupport::ScratchDir scratch("logx");
    expectOpening(
        scratch,
        {
            {"own", L"O:SELFD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;SELF)(A;OICI;0x1200a9;;;WD)", nullptr, true},
            {"open", L"O:SELFD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;SELF)(A;OICI;FA;;;WD)", nullptr, false},
            {"open, log there", L"O:SELFD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;SELF)(A;OICI;FA;;;WD)",
             L"O:SELFD:P(A;;FA;;;SY)(A;;FA;;;SELF)", false},
        });
}

TEST(LogFileWindows, ElevatedUsesAFolderOthersMayAddToOnlyForTheSystemsLog) {
    if (!platform::IsElevated()) GTEST_SKIP() << "the log's folder is judged only in an elevated process";
    testsupport::ScratchDir scratch("logx");
    if (auto why = testsupport::DescriptorsNotKept(scratch.str())) GTEST_SKIP() << *why;
    // As %ProgramData%: users may add files and folders, nothing more.
    const wchar_t* addOnly =
        L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)";
    const wchar_t* systemLog = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
    expectOpening(
        scratch,
        {
            {"closed", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", nullptr, true},
            {"add-only, system's log", addOnly, systemLog, true},
            {"add-only, no log yet", addOnly, nullptr, false},
            {"add-only, log users may write", addOnly, L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFW;;;BU)",
             false},
            {"users delete entries",
             L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;;0x156;;;BU)", systemLog,
             false},
            {"users change the folder",
             L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;;WD;;;BU)", systemLog, false},
            {"folder of the account", L"O:SELFD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", nullptr, true},
        });
}

}  // namespace
}  // namespace trovane::logx
