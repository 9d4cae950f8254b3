// Windows log-file opening; paths are UTF-8 and converted to wide text. The
// log is written as SYSTEM, so a final reparse point (a symbolic link or a
// junction) is opened as itself and refused, and only a file on disk is used.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "logx/log_file.h"
#include "platform/system.h"

namespace trovane::logx {

base::Expected<std::FILE*> openAppend(const std::string& path) {
    auto fail = [&path](const std::string& why) -> base::Expected<std::FILE*> {
        return base::Error("open " + path + ": " + why);
    };
    HANDLE h = ::CreateFileW(platform::Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(platform::LastErrorText(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    std::string refused;
    if (!::GetFileInformationByHandle(h, &info)) {
        refused = platform::LastErrorText(::GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refused = "is a symbolic link, which is not followed";
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
               ::GetFileType(h) != FILE_TYPE_DISK) {
        refused = "not a regular file";
    }
    if (!refused.empty()) {
        ::CloseHandle(h);
        return fail(refused);
    }
    // Binary mode: lines end in "\n" as on every other system.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return fail("cannot use the file handle");
    }
    std::FILE* f = ::_fdopen(fd, "ab");
    if (f == nullptr) {
        ::_close(fd);
        return fail("cannot use the file handle");
    }
    return f;
}

}  // namespace trovane::logx
