// Search-path lookup on POSIX systems, after Go's exec.LookPath.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/text.h"
#include "run/spawn.h"

namespace trovane::run {

namespace {

// executableError: 0 when file is a regular file that we may execute, else
// the errno that says why not. A number, not a text: a search of PATH misses
// in most folders and reads none of the reasons.
int executableError(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

enum class Search { missing, found, relative };

// searchPath puts the first executable named name on PATH into path.
Search searchPath(const std::string& name, std::string& path) {
    const char* env = std::getenv("PATH");
    if (name.empty() || env == nullptr || *env == '\0') return Search::missing;
    for (std::string_view rest = env;;) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        path.assign(dir.empty() ? std::string_view(".") : dir);
        path += '/';
        path += name;
        // A match in a relative folder depends on where we happen to stand;
        // running it would let the current folder pick the program.
        if (executableError(path) == 0) return path[0] == '/' ? Search::found : Search::relative;
        if (colon == std::string_view::npos) return Search::missing;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

base::Expected<std::string> lookPath(const std::string& name) {
    auto fail = [&](const std::string& why) {
        return base::Error("exec: " + base::Quote(name) + ": " + why);
    };
    if (name.find('/') != std::string::npos) {
        if (int err = executableError(name); err != 0) return fail(errnoText(err));
        return name;
    }
    std::string path;
    switch (searchPath(name, path)) {
        case Search::found:
            return path;
        case Search::relative:
            return fail("cannot run executable found relative to current directory");
        case Search::missing:
            break;
    }
    return fail("executable file not found in $PATH");
}

std::optional<std::string> findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (executableError(name) != 0) return std::nullopt;
        return name;
    }
    std::string path;
    if (searchPath(name, path) != Search::found) return std::nullopt;
    return path;
}

}  // namespace trovane::run
