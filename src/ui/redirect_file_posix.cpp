// The forwarding page on POSIX systems: a folder made by mkdtemp (mode 0700)
// and the page in it created afresh with mode 0600, never through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/system.h"
#include "ui/redirect_file.h"

namespace trovane::ui {

namespace {

constexpr const char* kPageName = "open.html";

base::Error failure(const std::string& what, int err) {
    return base::Error("redirect file: " + what + ": " + platform::ErrnoText(err));
}

}  // namespace

base::Expected<std::unique_ptr<RedirectFile>> writeRedirectFile(const std::string& url,
                                                                const std::string& root) {
    std::string parent = root;
    if (parent.empty()) {
        std::error_code ec;
        parent = std::filesystem::temp_directory_path(ec).string();
        if (ec) parent = "/tmp";
    }
    std::string folder = (std::filesystem::path(parent) / "trovane-ui-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return failure("create a folder in " + parent, errno);
    auto file = std::make_unique<RedirectFile>(folder, folder + "/" + kPageName);

    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return failure("open " + folder, errno);
    const int fd = ::openat(dir, kPageName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openErr = errno;
    ::close(dir);
    if (fd < 0) return failure("create " + file->path(), openErr);
    const std::string page = redirectPage(url);
    std::size_t done = 0;
    while (done < page.size()) {
        const ssize_t n = ::write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return failure("write " + file->path(), err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return failure("write " + file->path(), errno);
    return file;
}

RedirectFile::~RedirectFile() {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
}

}  // namespace trovane::ui
