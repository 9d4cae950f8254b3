// POSIX log-file opening with an explicit mode, so the umask of a service
// cannot leave the log writable by everyone.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "logx/log_file.h"
#include "platform/system.h"

namespace trovane::logx {

base::Expected<std::FILE*> openAppend(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return base::Error("open " + path + ": " + platform::ErrnoText(errno));
    std::FILE* f = fdopen(fd, "a");
    if (f == nullptr) {
        const int err = errno;
        close(fd);
        return base::Error("open " + path + ": " + platform::ErrnoText(err));
    }
    return f;
}

}  // namespace trovane::logx
