/*
 * Writes a download through a POSIX file descriptor held in fd_, with -1 meaning that none is
 * open. The calls run Create, Write, Close, MoveTo, or end in Discard at any point; MoveTo and
 * Discard work by the path that Create stored.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/text.h"
#include "download/part_file.h"

namespace trovane::download {
namespace fs = std::filesystem;
namespace {

std::string errnoText(int e) {
    return base::ToLower(std::strerror(e));
}

}  // namespace

base::Expected<void> makePrivateDir(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return base::Error("create download dir: " + ec.message());
    // The mode is set even on a folder that already existed, and independently of the umask.
    if (::chmod(dir.c_str(), 0700) != 0)
        return base::Error("create download dir: chmod " + dir + ": " + errnoText(errno));
    return {};
}

std::string joinPath(const std::string& dir, const std::string& name) {
    return (fs::path(dir) / name).string();
}

// Closes but does not delete: an unfinished file stays on disk unless Discard is called.
PartFile::~PartFile() {
    if (fd_ >= 0) ::close(fd_);
}

base::Expected<void> PartFile::Create(const std::string& path) {
    ::unlink(path.c_str());
    // O_EXCL makes the call fail if the name exists, even as a link.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return base::Error(errnoText(errno));
    path_ = path;
    return {};
}

bool PartFile::IsOpen() const {
    return fd_ >= 0;
}

base::Expected<void> PartFile::Write(const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return base::Error(errnoText(errno));
        }
        // write may take fewer bytes than asked, so the rest is sent in further rounds.
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

base::Expected<void> PartFile::Close() {
    int fd = fd_;
    // Cleared before the close, so that the destructor cannot close the same number again after an
    // error.
    fd_ = -1;
    if (::close(fd) != 0) return base::Error(errnoText(errno));
    return {};
}

void PartFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
}

base::Expected<void> PartFile::MoveTo(const std::string& path) {
    if (::rename(path_.c_str(), path.c_str()) != 0) return base::Error(errnoText(errno));
    return {};
}

}  // namespace trovane::download
