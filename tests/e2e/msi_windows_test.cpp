// The direct provider end to end under Wine: a tiny MSI (built with wixl
// from tests/data/msi) served from loopback with its digest in an overlay
// catalog, installed through the system's own msiexec, reported by status,
// and removed again by the product code of its uninstall entry.
#include <gtest/gtest.h>
#include <httplib.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "download/download.h"
#include "harness.h"

namespace trovane::e2e {
namespace {

constexpr const wchar_t* kDisplayName = L"Trovane Tiny Test";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::wstring readString(HKEY key, const wchar_t* name) {
    wchar_t buf[512];
    DWORD size = sizeof buf, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return L"";
    return std::wstring(buf, size / sizeof(wchar_t)).c_str();
}

// installedVersion: the DisplayVersion of the package's uninstall entry, if
// there is one.
std::optional<std::string> installedVersion() {
    HKEY root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_READ | KEY_WOW64_64KEY, &root) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::string> found;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD len = 256;
        if (RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY entry;
        if (RegOpenKeyExW(root, name, 0, KEY_READ | KEY_WOW64_64KEY, &entry) != ERROR_SUCCESS) continue;
        if (readString(entry, L"DisplayName") == kDisplayName) {
            std::wstring v = readString(entry, L"DisplayVersion");
            found = std::string(v.begin(), v.end());
        }
        RegCloseKey(entry);
    }
    RegCloseKey(root);
    return found;
}

// startDesktop makes sure the desktop is up before any installer runs. Wine
// starts its desktop process (explorer.exe /desktop) for the first program
// that asks for the desktop and hands it that program's standard handles,
// although it inherits nothing: started by msiexec, it holds the runner's
// output pipes for seconds after msiexec ended, and the runner rightly
// reports the abandoned streams. Windows has its desktop all along; here
// this test asks for it first, with standard handles that lead nowhere, and
// stays attached to it, which keeps it up for the test.
bool startDesktop() {
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE saved[3];
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    for (int i = 0; i < 3; ++i) {
        saved[i] = ::GetStdHandle(ids[i]);
        ::SetStdHandle(ids[i], nul);
    }
    const bool up = ::GetDesktopWindow() != nullptr;
    for (int i = 0; i < 3; ++i)
        ::SetStdHandle(ids[i], saved[i]);
    ::CloseHandle(nul);
    return up;
}

TEST(MsiRoundTrip, InstallStatusUninstall) {
    ASSERT_TRUE(startDesktop());
    const std::string msi = slurp(TROVANE_TINY_MSI);
    ASSERT_FALSE(msi.empty()) << TROVANE_TINY_MSI;
    download::Sha256 sum;
    ASSERT_TRUE(sum.Ready());
    sum.Update(msi.data(), msi.size());
    const std::string digest = sum.HexDigest();

    httplib::Server srv;
    srv.Get("/dl/tiny.msi", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(msi, "application/x-msi");
    });
    const int port = srv.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { srv.listen_after_bind(); });
    struct Stop {
        httplib::Server& srv;
        std::thread& t;
        ~Stop() {
            srv.stop();
            t.join();
        }
    } stop{srv, serving};

    Sandbox box;
    // Named on the command line: elevated (as under Wine), an overlay folder's
    // file is read only when SYSTEM or Administrators own it.
    const std::string catalog = box.write("tiny.yaml",
                                          "apps:\n"
                                          "  - id: zz-tiny\n"
                                          "    name: Tiny Test\n"
                                          "    windows:\n"
                                          "      sources:\n"
                                          "        - provider: direct\n"
                                          "          url: http://127.0.0.1:" +
                                              std::to_string(port) +
                                              "/dl/tiny.msi\n"
                                              "          sha256: " +
                                              digest +
                                              "\n"
                                              "      detect:\n"
                                              "        registry: [Trovane Tiny Test]\n")
                                    .string();
    ASSERT_FALSE(installedVersion()) << "left over from an earlier run";

    auto install = box.trovane({"install", "zz-tiny", "--catalog", catalog});
    EXPECT_EQ(install.status, 0) << install.out << install.err << install.error;
    EXPECT_EQ(installedVersion(), "1.2.3");

    auto status = box.trovane({"status", "zz-tiny", "--catalog", catalog});
    EXPECT_EQ(status.status, 0) << status.err;
    std::string table = status.out;  // console text ends its lines with CR LF here
    table.erase(std::remove(table.begin(), table.end(), '\r'), table.end());
    EXPECT_EQ(table,
              "APP      NAME       STATE      VERSION\n"
              "zz-tiny  Tiny Test  installed  1.2.3\n"
              "\n1 of 1 installed\n");

    auto uninstall = box.trovane({"uninstall", "zz-tiny", "--catalog", catalog});
    EXPECT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err << uninstall.error;
    EXPECT_FALSE(installedVersion());
    auto after = box.trovane({"status", "zz-tiny", "--catalog", catalog});
    EXPECT_NE(after.out.find("not installed"), std::string::npos) << after.out;
}

}  // namespace
}  // namespace trovane::e2e
