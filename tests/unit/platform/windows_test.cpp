// The host side on Windows: variables from the process's real environment
// (names without case), the folders it gives, token elevation and the host
// name as the system reports them.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/platform.h"
#include "platform/system.h"
#include "test_env.h"

namespace trovane::platform {
namespace {

// setVar changes the Win32 environment block directly, as a parent would
// hand it over, rather than the C runtime's copy.
class Var {
public:
    Var(const std::string& name, const std::optional<std::string>& value) : name_(Wide(name)) {
        ::SetEnvironmentVariableW(name_.c_str(), value ? Wide(*value).c_str() : nullptr);
    }
    ~Var() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

private:
    std::wstring name_;
};

std::string real(const wchar_t* name) {
    wchar_t buf[1024] = {};
    DWORD n = ::GetEnvironmentVariableW(name, buf, 1024);
    return Narrow(std::wstring(buf, n));
}

TEST(WindowsEnvironment, ExpandsFromTheRealEnvironment) {
    Var plain("TROVANE_EXPAND_TEST", "Wert ü ✓");
    Var share("TROVANE_DRIVER_SHARE", "\\\\server\\drivers");
    Var unset("TROVANE_EMPTY_TEST", std::nullopt);
    const std::string root = real(L"SystemRoot");
    ASSERT_FALSE(root.empty());

    struct Case {
        const char* in;
        std::string want;
    } cases[] = {
        {"%TROVANE_EXPAND_TEST%", "Wert ü ✓"},
        {"%trovane_expand_test%\\x", "Wert ü ✓\\x"},  // names compare without case
        {"$Trovane_Expand_Test/y", "Wert ü ✓/y"},
        {"%SystemRoot%\\System32", root + "\\System32"},
        {"%systemroot%", root},
        {"%ProgramFiles(x86)%", real(L"ProgramFiles(x86)")},
        {"%TROVANE_EMPTY_TEST%-", "-"},
        {"100% sure", "100% sure"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandVars(c.in), c.want) << c.in;

    EXPECT_EQ(LookupEnv("trovane_expand_test"), std::optional<std::string>("Wert ü ✓"));
    EXPECT_EQ(MissingVars("%TROVANE_EMPTY_TEST% %SYSTEMROOT% $TROVANE_EMPTY_TEST ${TROVANE_NOT_SET_2}"),
              (std::vector<std::string>{"TROVANE_EMPTY_TEST", "TROVANE_NOT_SET_2"}));
    // A UNC share in dollar form keeps its two leading backslashes.
    EXPECT_EQ(ExpandPath("$TROVANE_DRIVER_SHARE/hp/upd-pcl6"), "\\\\server\\drivers\\hp\\upd-pcl6");
}

TEST(WindowsEnvironment, PathsAndWildcardsOnTheRealDisk) {
    testing::TempDir tmp("platform");
    tmp.touch("twain_64\\Scanner Driver 2.dll");
    Var dir("TROVANE_TEST_DIR", tmp.str());
    EXPECT_TRUE(PathExists("%TROVANE_TEST_DIR%\\twain_64"));
    EXPECT_TRUE(PathExists("%trovane_test_dir%/twain_64/scanner*.DLL"));  // the disk has no case either
    EXPECT_FALSE(PathExists("%TROVANE_TEST_DIR%\\twain_64\\*.exe"));
    EXPECT_FALSE(PathExists("%TROVANE_TEST_DIR%\\twain_64\\[z-"));
    EXPECT_TRUE(PathExists("%SystemRoot%\\system32\\kernel32.dll"));

    Var profile("USERPROFILE", tmp.str());
    EXPECT_EQ(ExpandPath("~\\twain_64\\..\\x"), tmp.str() + "\\x");
}

TEST(WindowsEnvironment, FoldersFollowProgramDataAndLocalAppData) {
    testing::TempDir tmp("platform");
    Var data("ProgramData", tmp / "data");
    Var local("LocalAppData", tmp / "local");
    EXPECT_EQ(CatalogDirs(), (std::vector<std::string>{tmp / "data\\Trovane\\catalog.d",
                                                       tmp / "local\\trovane\\catalog.d"}));
    // Wine runs everything as an administrator, so the machine folder is made.
    EXPECT_EQ(LogDir(), tmp / "data\\Trovane\\logs");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "data" / "Trovane" / "logs"));
    EXPECT_EQ(CacheDir(), tmp / "data\\Trovane\\cache");
}

TEST(WindowsHost, NameElevationAndSeparator) {
    wchar_t buf[256] = {};
    DWORD n = 256;
    ASSERT_TRUE(::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n));
    EXPECT_EQ(Hostname(), Narrow(std::wstring(buf, n)));
    EXPECT_EQ(std::string(OS()), "windows");
    EXPECT_EQ(Separator(), '\\');
    EXPECT_EQ(std::string(ElevationHint()),
              "run trovane from an elevated (Administrator) shell, or as SYSTEM via your RMM");
    // The token's answer, asked the same way a second time, agrees.
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
    ::CloseHandle(token);
    EXPECT_EQ(IsElevated(), elevation.TokenIsElevated != 0);
}

}  // namespace
}  // namespace trovane::platform
