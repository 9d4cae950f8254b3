// POSIX log-file opening with explicit modes, so the umask of a service
// cannot leave the log folder writable by everyone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "logx/log_file.h"

namespace trovane::logx {

base::Expected<void> createParents(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) return {};
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return base::Error("mkdir " + dir + ": " + sysError(ENOTDIR));
    }
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        const std::string prefix = dir.substr(0, i);
        if (mkdir(prefix.c_str(), 0755) == 0) continue;
        const int err = errno;
        if (err == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return base::Error("mkdir " + prefix + ": " + sysError(err == EEXIST ? ENOTDIR : err));
    }
    return {};
}

base::Expected<std::FILE*> openAppend(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return base::Error("open " + path + ": " + sysError(errno));
    std::FILE* f = fdopen(fd, "a");
    if (f == nullptr) {
        const int err = errno;
        close(fd);
        return base::Error("open " + path + ": " + sysError(err));
    }
    return f;
}

}  // namespace trovane::logx
