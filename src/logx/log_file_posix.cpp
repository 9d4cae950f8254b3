// POSIX log-file opening. The log is often written as root into a folder
// named on the command line, so the opening must not be turned against us:
// an explicit mode (a service's umask cannot leave the log writable by
// everyone), no final symbolic link followed, nothing but a regular file
// (a FIFO would block the open for ever), and no folder that others could
// use to swap the file under us.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "logx/log_file.h"
#include "platform/system.h"

namespace trovane::logx {
namespace {

base::Expected<std::FILE*> fail(const std::string& path, const std::string& why) {
    return base::Error("open " + path + ": " + why);
}

// othersMayWrite: accounts other than us (and root) can add, remove or
// rename entries in the folder.
bool othersMayWrite(const struct stat& dir) {
    if ((dir.st_mode & S_IWOTH) != 0) return true;
    return dir.st_uid != ::geteuid() && dir.st_uid != 0;
}

}  // namespace

base::Expected<std::FILE*> openAppend(const std::string& path) {
    const std::filesystem::path p(path);
    std::string folder = p.parent_path().string();
    if (folder.empty()) folder = ".";
    const std::string name = p.filename().string();

    // The folder is checked through the descriptor the file is opened from,
    // so the checked folder is the one used.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return fail(path, platform::ErrnoText(errno));
    struct stat dir {};
    if (::fstat(dirFd, &dir) != 0) {
        const int err = errno;
        ::close(dirFd);
        return fail(path, platform::ErrnoText(err));
    }
    const bool openToOthers = othersMayWrite(dir);
    if (openToOthers && (dir.st_mode & S_ISVTX) == 0) {
        ::close(dirFd);
        return fail(path, "the folder " + folder + " is writable by others");
    }
    // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader.
    // An existing file is opened without O_CREAT, a new one made with
    // O_EXCL: the kernel's guard for sticky folders (protected_regular)
    // would otherwise answer for a file of another's before our own check.
    const char* entry = name.empty() ? "." : name.c_str();
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::openat(dirFd, entry, kFlags);
        if (fd >= 0 || errno != ENOENT) break;
        fd = ::openat(dirFd, entry, kFlags | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    const int openErr = errno;
    ::close(dirFd);
    if (fd < 0) {
        if (openErr == ELOOP) return fail(path, "is a symbolic link, which is not followed");
        if (openErr == ENXIO) return fail(path, "not a regular file");
        return fail(path, platform::ErrnoText(openErr));
    }
    struct stat file {};
    std::string refused;
    if (::fstat(fd, &file) != 0) {
        refused = platform::ErrnoText(errno);
    } else if (!S_ISREG(file.st_mode)) {
        refused = "not a regular file";
    } else if (openToOthers && file.st_uid != ::geteuid()) {
        // A sticky folder (as /tmp) keeps others from replacing a file that
        // is ours; one they made there is not ours to write.
        refused = "the folder " + folder + " is writable by others";
    } else if (::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        refused = platform::ErrnoText(errno);
    }
    if (!refused.empty()) {
        ::close(fd);
        return fail(path, refused);
    }
    std::FILE* f = ::fdopen(fd, "a");
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        return fail(path, platform::ErrnoText(err));
    }
    return f;
}

}  // namespace trovane::logx
