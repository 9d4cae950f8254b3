// Folder creation and the writability test on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/security.h"
#include "platform/system.h"

namespace trovane::platform {

base::Expected<void> MakeDirs(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(Wide(path));
    std::error_code ec;
    if (fs::is_directory(p, ec)) return {};
    // Level by level from the top, so that a failure names the level that
    // could not be made (create_directories names only the whole path).
    std::vector<fs::path> levels;
    for (fs::path q = p; !q.empty() && q != q.root_path(); q = q.parent_path()) {
        levels.push_back(q);
        if (q.parent_path() == q) break;
    }
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        if (fs::is_directory(*it, ec)) continue;
        if (fs::exists(*it, ec))
            ec = std::make_error_code(std::errc::not_a_directory);
        else if (fs::create_directory(*it, ec) || fs::is_directory(*it))
            continue;
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return base::Error("mkdir " + Narrow(it->native()) + ": " + ErrorText(ec));
    }
    return {};
}

void makeMachineDir(const std::string& path) {
    // %ProgramData% lets every user add files and folders, and what is made
    // there inherits that: users could plant catalog overlays or take the
    // log's place. Made elevated, the folder is closed to them instead. A
    // folder already there (or one that cannot be made) is left to the
    // checks on overlays and the log.
    if (IsElevated()) (void)MakeProtectedDir(path);
}

bool writableDir(const std::string& path) {
    // Folder access lists decide, and a folder's read-only attribute means
    // nothing: the honest test is to create a file there. It goes away when
    // its handle closes, even if the process dies first.
    static std::atomic<unsigned> counter{0};
    const std::string name =
        ".trovane-probe-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    const std::wstring probe = Wide(joinPath(path, name, '\\'));
    HANDLE h =
        CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

}  // namespace trovane::platform
