// Folder creation and the writability test on POSIX systems, with explicit
// modes so that the umask of a service cannot leave a folder open to all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"
#include "platform/system.h"

namespace trovane::platform {

base::Expected<void> MakeDirs(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return base::Error("mkdir " + path + ": " + ErrnoText(ENOTDIR));
    }
    // Create each missing level in turn; a level that appears meanwhile is fine.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string prefix = path.substr(0, i);
        if (mkdir(prefix.c_str(), 0755) == 0) continue;
        const int err = errno;
        if (err == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return base::Error("mkdir " + prefix + ": " + ErrnoText(err == EEXIST ? ENOTDIR : err));
    }
    return {};
}

// Modes already keep others out of what root makes.
void makeMachineDir(const std::string&) {}

bool writableDir(const std::string& path) {
    // The effective account decides, as it does when the file is opened;
    // a read-only file system answers EROFS even to root.
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace trovane::platform
