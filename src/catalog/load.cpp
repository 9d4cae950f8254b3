#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "base/text.h"
#include "catalog/internal.h"
#include "catalog/yaml_document.h"
#include "platform/handle_windows.h"
#include "platform/platform.h"
#include "platform/security.h"
#include "platform/system.h"

namespace trovane::catalog {
namespace fs = std::filesystem;

namespace {

// No catalog comes near this; a larger file is a mistake (or /dev/zero).
constexpr std::size_t kMaxCatalogBytes = std::size_t{64} << 20;

std::string errorText(const std::error_code& ec) {
    return platform::ErrorText(ec);
}

// An open catalog file, closed whichever way the read ends.
#ifndef _WIN32
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
#else
using FileHandle = platform::Handle;
#endif

#ifndef _WIN32

std::string errnoText(int code) {
    return errorText(std::error_code(code, std::generic_category()));
}
#endif

// A catalog file, open for reading in pieces: a large overlay is never held
// whole beside its records. A read that fails is remembered, so that it is
// reported as the file's error rather than as the text's.
class CatalogFile : public YamlText {
public:
#ifndef _WIN32
    CatalogFile(std::string path, int fd) : path_(std::move(path)), file_(fd) {}
#else
    CatalogFile(std::string path, HANDLE h) : path_(std::move(path)), file_(h) {}
#endif

    base::Expected<std::size_t> ReadAt(std::uint64_t at, std::span<char> buf) override {
        auto got = readAt(at, buf);
        if (got && at + *got > kMaxCatalogBytes) {
            got = base::Error(
                fmt::format("read {}: file is larger than {} MiB", path_, kMaxCatalogBytes >> 20));
        }
        if (!got && !failure_) failure_ = got.error();
        return got;
    }
    const std::optional<base::Error>& Failure() const {
        return failure_;
    }

private:
    base::Expected<std::size_t> readAt(std::uint64_t at, std::span<char> buf) {
        std::size_t size = 0;
#ifndef _WIN32
        while (size < buf.size()) {
            ssize_t got =
                ::pread(file_.get(), buf.data() + size, buf.size() - size, static_cast<off_t>(at + size));
            if (got < 0) {
                if (errno == EINTR) continue;
                return base::Error(fmt::format("read {}: {}", path_, errnoText(errno)));
            }
            if (got == 0) break;
            size += static_cast<std::size_t>(got);
        }
#else
        while (size < buf.size()) {
            const std::uint64_t pos = at + size;
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(pos);
            where.OffsetHigh = static_cast<DWORD>(pos >> 32);
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size() - size, 1u << 20));
            if (!::ReadFile(file_.get(), buf.data() + size, want, &got, &where)) {
                if (::GetLastError() == ERROR_HANDLE_EOF) break;
                return base::Error(fmt::format("read {}: input/output error", path_));
            }
            if (got == 0) break;
            size += got;
        }
#endif
        return size;
    }

    std::string path_;
    FileHandle file_;
    std::optional<base::Error> failure_;
};

// openCatalogFile opens a regular file. Anything else (a FIFO, a device, a
// folder) is refused without waiting on it: the file is opened without
// blocking and judged by what was opened, not by its name. With trusted set,
// the file must also be root's and writable by nobody else; otherwise
// *untrusted tells why it is not read, and no file is returned.
base::Expected<std::unique_ptr<CatalogFile>> openCatalogFile(const std::string& path, bool trusted = false,
                                                             std::string* untrusted = nullptr) {
#ifndef _WIN32
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return base::Error(fmt::format("open {}: {}", path, errnoText(errno)));
    auto file = std::make_unique<CatalogFile>(path, fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return base::Error(fmt::format("stat {}: {}", path, errnoText(errno)));
    if (S_ISDIR(st.st_mode)) return base::Error(fmt::format("read {}: is a directory", path));
    if (!S_ISREG(st.st_mode)) return base::Error(fmt::format("read {}: not a regular file", path));
    if (trusted) {
        if (st.st_uid != 0) {
            *untrusted = fmt::format("owned by uid {}, not root", st.st_uid);
            return std::unique_ptr<CatalogFile>();
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            *untrusted = "writable by group or others";
            return std::unique_ptr<CatalogFile>();
        }
    }
    return file;
#else
    // Folders open too (backup semantics), so that they are refused by what
    // was opened; a pipe or device is never waited on, only opened.
    HANDLE h = ::CreateFileW(platform::Wide(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // The texts of the C library, as the program has always given them.
        int code = 0;
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) code = ENOENT;
        if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) code = EACCES;
        return base::Error(fmt::format("open {}: {}", path,
                                       code != 0 ? errorText(std::error_code(code, std::generic_category()))
                                                 : platform::LastErrorText(err)));
    }
    auto file = std::make_unique<CatalogFile>(path, h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) == FILE_TYPE_DISK && !::GetFileInformationByHandle(h, &info))
        return base::Error(fmt::format("stat {}: {}", path, platform::LastErrorText(::GetLastError())));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return base::Error(fmt::format("read {}: is a directory", path));
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return base::Error(fmt::format("read {}: not a regular file", path));
    if (trusted) {
        auto access = platform::ReadAccess(h, false, false);
        if (!access) {
            *untrusted = "its owner and access list cannot be read: " + access.error().message;
            return std::unique_ptr<CatalogFile>();
        }
        if (!access->ownerTrusted) {
            *untrusted = fmt::format("owned by {}, not SYSTEM or Administrators", access->owner);
            return std::unique_ptr<CatalogFile>();
        }
        if (access->othersWrite) {
            *untrusted = "writable by others";
            return std::unique_ptr<CatalogFile>();
        }
    }
    return file;
#endif
}

// listYamlFiles is yamlFilesIn that reports a folder it cannot list.
base::Expected<std::vector<std::string>> listYamlFiles(const std::string& dir) {
    std::vector<std::string> files;
    std::vector<std::string> yml;
    std::error_code ec;
    try {
        fs::directory_iterator it(platform::ToPath(dir), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = platform::FromPath(it->path().filename());
            if (base::HasSuffix(name, ".yaml")) {
                files.push_back(
                    platform::CleanPath(dir + platform::Separator() + name, platform::Separator()));
            } else if (base::HasSuffix(name, ".yml")) {
                yml.push_back(platform::CleanPath(dir + platform::Separator() + name, platform::Separator()));
            }
        }
    } catch (const std::exception&) {
        return base::Error(fmt::format("open {}: a file name cannot be read", dir));
    }
    if (ec) return base::Error(fmt::format("open {}: {}", dir, errorText(ec)));
    files.insert(files.end(), yml.begin(), yml.end());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<std::string> yamlFilesIn(const std::string& dir) {
    auto files = listYamlFiles(dir);
    return files ? std::move(*files) : std::vector<std::string>{};
}

base::Expected<Catalog> LoadWith(const LoadOptions& options, const std::vector<std::string>& paths) {
    auto embedded = Embedded();
    if (!embedded) return embedded.error();
    Catalog catalog = std::move(*embedded);
    auto warn = [&options](std::string text) {
        if (options.warnings != nullptr) options.warnings->push_back(std::move(text));
    };

    // The overlay folders' files, and whether each must be root's own.
    struct File {
        std::string path;
        bool trusted = false;
    };
    std::vector<File> files;
    for (const auto& dir : options.machineDirs) {
        for (auto& path : yamlFilesIn(dir))
            files.push_back({std::move(path), options.privileged});
    }
    // As root, what a user's folder says is not installed: HOME and the XDG
    // variables may be another user's (sudo -E).
    for (const auto& dir : options.userDirs) {
        for (auto& path : yamlFilesIn(dir)) {
            if (options.privileged) {
                warn(fmt::format("catalog {}: skipped: overlays in a user's folder are not read as root",
                                 base::Quote(path)));
            } else {
                files.push_back({std::move(path), false});
            }
        }
    }
    for (const auto& given : paths) {
        std::string path = platform::ExpandPath(given);
        std::error_code ec;
        fs::file_status status = fs::status(platform::ToPath(path), ec);
        if (ec) {
            return base::Error(
                fmt::format("catalog {}: stat {}: {}", base::Quote(path), path, errorText(ec)));
        }
        if (fs::is_directory(status)) {
            auto found = listYamlFiles(path);
            if (!found) return found.error().Wrap("catalog " + base::Quote(path));
            for (auto& file : *found)
                files.push_back({std::move(file), false});
        } else {
            files.push_back({path, false});
        }
    }

    for (const auto& file : files) {
        std::string untrusted;
        auto opened = openCatalogFile(file.path, file.trusted, &untrusted);
        if (!opened) return opened.error().Wrap("catalog " + base::Quote(file.path));
        if (!untrusted.empty()) {
            warn(fmt::format("catalog {}: skipped: {}", base::Quote(file.path), untrusted));
            continue;
        }
        CatalogFile& text = **opened;
        auto overlay = Parse(text, file.path);
        if (!overlay) {
            if (text.Failure()) return text.Failure()->Wrap("catalog " + base::Quote(file.path));
            return overlay.error();
        }
        merge(catalog, *overlay);
    }
    reindex(catalog);
    return catalog;
}

base::Expected<Catalog> LoadFrom(const std::vector<std::string>& overlayDirs,
                                 const std::vector<std::string>& paths) {
    LoadOptions options;
    options.machineDirs = overlayDirs;
    return LoadWith(options, paths);
}

base::Expected<Catalog> Load(const std::vector<std::string>& paths, std::vector<std::string>* warnings) {
    // The first folder is the machine's; any after it belong to the user.
    auto dirs = platform::CatalogDirs();
    LoadOptions options;
    if (!dirs.empty()) {
        options.machineDirs.push_back(dirs.front());
        options.userDirs.assign(dirs.begin() + 1, dirs.end());
    }
    options.privileged = platform::IsElevated();
    options.warnings = warnings;
    return LoadWith(options, paths);
}

}  // namespace trovane::catalog
