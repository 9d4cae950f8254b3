// trovane.exe status on the office PC of tests/data/real-pc: its uninstall
// entries written to the real registry (both views of the machine's key and
// the user's), its program files under folders the environment points at,
// and every built-in Windows application's answer against the fixture's table.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/system.h"
#include "support/real_pc.h"

namespace trovane::e2e {
namespace {

using Json = nlohmann::ordered_json;
using testsupport::RealPc;

constexpr wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

struct Location {
    HKEY hive;
    REGSAM view;
};

// The three places a PC keeps uninstall entries, in the order detection reads them.
const Location kLocations[] = {
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
    {HKEY_CURRENT_USER, 0},
};

// Entries writes the fixture's entries as uninstall keys and removes them again.
class Entries {
public:
    explicit Entries(const RealPc& pc) {
        // Half under the machine's 64-bit view, a quarter under each of the
        // others, so neighbours in the fixture stay neighbours in a location.
        const size_t n = pc.entries.size();
        for (size_t i = 0; i < n; ++i) {
            const Location& at = kLocations[i < n / 2 ? 0 : i < n * 3 / 4 ? 1 : 2];
            wchar_t index[8];
            swprintf(index, 8, L"%03zu", i);
            std::wstring path = std::wstring(kUninstall) + L"TrovaneRealPc" + index;
            HKEY key = nullptr;
            LONG rc = RegCreateKeyExW(at.hive, path.c_str(), 0, nullptr, 0, KEY_WRITE | at.view, nullptr,
                                      &key, nullptr);
            if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot create " + platform::Narrow(path));
            written_.push_back({at, path});
            const auto& e = pc.entries[i];
            setString(key, L"DisplayName", e.name);
            if (!e.version.empty()) setString(key, L"DisplayVersion", e.version);
            if (!e.publisher.empty()) setString(key, L"Publisher", e.publisher);
            setString(key, L"UninstallString", "MsiExec.exe /X{00000000-0000-0000-0000-" + pad(i) + "}");
            RegCloseKey(key);
        }
    }
    ~Entries() {
        for (const auto& [at, path] : written_)
            RegDeleteKeyExW(at.hive, path.c_str(), at.view, 0);
    }
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;

private:
    static std::string pad(size_t i) {
        std::string digits = std::to_string(i);
        return std::string(12 - digits.size(), '0') + digits;
    }
    static void setString(HKEY key, const wchar_t* name, const std::string& value) {
        const std::wstring wide = platform::Wide(value);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    }
    std::vector<std::pair<Location, std::wstring>> written_;
};

TEST(RealPcWindows, StatusReportsExactlyTheApplicationsThatAreThere) {
    const RealPc pc = testsupport::LoadRealPc(std::string(TROVANE_TESTDATA) + "/real-pc");
    ASSERT_GE(pc.entries.size(), 40u);
    Sandbox box;
    std::vector<std::string> env;
    for (const auto& var : RealPc::variables())
        env.push_back(var + "=" + (box.root() / "pc" / var).string());
    // A 64-bit process takes ProgramFiles from ProgramW6432 as it starts.
    env.push_back("ProgramW6432=" + (box.root() / "pc" / "ProgramFiles").string());
    for (const auto& file : pc.files)
        box.write("pc\\" + file.variable + "\\" + file.relative, "x");

    Entries entries(pc);
    auto inv = box.trovane({"status", "--json"}, env);
    ASSERT_EQ(inv.status, 0) << inv.error << "\n" << inv.err;
    Json rows = Json::parse(inv.out);
    std::map<std::string, Json> byApp;
    for (const auto& row : rows)
        byApp[row.value("app", "")] = row;

    ASSERT_EQ(byApp.size(), pc.answers.size()) << "status and the table list different applications";
    for (const auto& want : pc.answers) {
        auto row = byApp.find(want.app);
        if (row == byApp.end()) {
            ADD_FAILURE() << want.app << " is missing from status";
            continue;
        }
        EXPECT_EQ(row->second.value("installed", !want.installed), want.installed) << row->second.dump();
        EXPECT_EQ(row->second.value("version", ""), want.installed ? want.version : "") << row->second.dump();
    }
}

}  // namespace
}  // namespace trovane::e2e
