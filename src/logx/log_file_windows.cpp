// Windows log-file opening; paths are UTF-8 and converted to wide text. The
// log is written as SYSTEM, so a final reparse point (a symbolic link or a
// junction) is opened as itself and refused, and only a file on disk is used.
// Elevated, the folder is judged as on POSIX systems: one where others may
// remove or replace entries is refused, and one where they may only add
// entries (as %ProgramData%, the counterpart of a sticky folder) is used
// only for a log that is already there and is ours or the system's alone.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "logx/log_file.h"
#include "platform/handle_windows.h"
#include "platform/platform.h"
#include "platform/security.h"
#include "platform/system.h"

namespace trovane::logx {
using platform::Handle;

base::Expected<std::FILE*> openAppend(const std::string& path) {
    auto fail = [&path](const std::string& why) -> base::Expected<std::FILE*> {
        return base::Error("open " + path + ": " + why);
    };
    std::string folder = platform::FromPath(platform::ToPath(path).parent_path());
    if (folder.empty()) folder = ".";
    const std::string openToOthers = "the folder " + folder + " is writable by others";

    // The folder is held open, without leave to delete or rename it, until
    // the file is open: the folder judged is the one the file is opened in.
    const bool elevated = platform::IsElevated();
    Handle dir(elevated ? ::CreateFileW(platform::Wide(folder).c_str(), READ_CONTROL,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                        : INVALID_HANDLE_VALUE);
    bool addOnly = false;
    if (elevated) {
        if (!dir.valid()) return fail(platform::LastErrorText(::GetLastError()));
        auto folderAccess = platform::ReadAccess(dir.get(), true, true);
        if (!folderAccess) return fail(folderAccess.error().message);
        if (folderAccess->othersWrite) return fail(openToOthers);
        addOnly = folderAccess->othersAdd;
    }

    // Where others may add entries, a new file could be theirs by the time
    // it is opened: only an existing one is used, and judged.
    const DWORD access = FILE_APPEND_DATA | SYNCHRONIZE | (addOnly ? READ_CONTROL : 0);
    Handle file(::CreateFileW(platform::Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, addOnly ? OPEN_EXISTING : OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD err = ::GetLastError();
        if (addOnly && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND))
            return fail(openToOthers);
        return fail(platform::LastErrorText(err));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info))
        return fail(platform::LastErrorText(::GetLastError()));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return fail("is a symbolic link, which is not followed");
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ::GetFileType(file.get()) != FILE_TYPE_DISK)
        return fail("not a regular file");
    if (addOnly) {
        auto fileAccess = platform::ReadAccess(file.get(), false, true);
        if (!fileAccess || !fileAccess->ownerTrusted || fileAccess->othersWrite) return fail(openToOthers);
    }
    // Binary mode: lines end in "\n" as on every other system.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_APPEND | _O_BINARY);
    if (fd < 0) return fail("cannot use the file handle");
    file.release();
    std::FILE* f = ::_fdopen(fd, "ab");
    if (f == nullptr) {
        ::_close(fd);
        return fail("cannot use the file handle");
    }
    return f;
}

}  // namespace trovane::logx
