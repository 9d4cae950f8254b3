/*
 * Finds winget.exe inside the WindowsApps package folders and reads a version out of winget's list
 * output. wingetSearch reaches the disk only through the functions in wingetLookup, which
 * fileSystemLookup fills with real ones, so the search can run on made-up folders. Failures do not
 * throw from the directory and time lookups: they turn into an empty list or no time, and a search
 * without a hit returns an empty string.
 */
#include "provider/winget_search.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "platform/platform.h"

namespace trovane::provider {
namespace {

namespace fs = std::filesystem;

// The order settles ties between equal file times. The last pattern also matches the folders of
// the first two, which changes nothing, as an equal time never replaces the best.
constexpr std::array<std::string_view, 3> kPackageFolders = {
    "Microsoft.DesktopAppInstaller_*_x64__8wekyb3d8bbwe",
    "Microsoft.DesktopAppInstaller_*_arm64__8wekyb3d8bbwe",
    "Microsoft.DesktopAppInstaller_*",
};

}  // namespace

wingetLookup fileSystemLookup() {
    wingetLookup l;
    l.entries = [](const std::string& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        fs::directory_iterator it(platform::ToPath(folder), ec), end;
        // An error ends the loop and keeps the names read so far; a folder that cannot be opened
        // gives none.
        for (; !ec && it != end; it.increment(ec))
            names.push_back(platform::FromPath(it->path().filename()));
        return names;
    };
    l.modTime = [](const std::string& path) -> std::optional<std::int64_t> {
        std::error_code ec;
        auto status = fs::status(platform::ToPath(path), ec);
        if (ec || !fs::is_regular_file(status)) return std::nullopt;
        auto t = fs::last_write_time(platform::ToPath(path), ec);
        if (ec) return std::nullopt;
        auto sys = std::chrono::file_clock::to_sys(t);
        return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    };
    l.join = [](const std::string& folder, const std::string& name) {
        return platform::FromPath(platform::ToPath(folder) / platform::ToPath(name));
    };
    return l;
}

std::string wingetSearch(const std::string& programFiles, const wingetLookup& files) {
    const std::string apps = files.join(programFiles, "WindowsApps");
    std::vector<std::string> names = files.entries(apps);
    // Directory order is unspecified, so sorting makes the choice among equal times repeatable.
    std::sort(names.begin(), names.end());
    std::string best;
    std::int64_t bestTime = 0;  // a time at or before 1970 is never kept
    for (auto pattern : kPackageFolders) {
        for (const auto& name : names) {
            if (!platform::WildcardMatch(pattern, name, false, false)) continue;
            std::string exe = files.join(files.join(apps, name), "winget.exe");
            auto t = files.modTime(exe);
            // Strictly newer only: among equal times the first seen stays.
            if (t && *t > bestTime) {
                best = exe;
                bestTime = *t;
            }
        }
    }
    return best;
}

std::string wingetListVersion(const std::string& output, const std::string& id) {
    for (const auto& line : base::Split(output, "\n")) {
        if (line.find(id) == std::string::npos) continue;
        auto fields = base::Fields(line);
        // Application names may contain spaces, so the version is found as the field after the ID,
        // not by column: "My App Example.App 1.2.3" gives "1.2.3". The bound skips an ID that ends
        // its line.
        for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
            if (base::EqualFold(fields[i], id)) return fields[i + 1];
        }
    }
    return "";
}

}  // namespace trovane::provider
