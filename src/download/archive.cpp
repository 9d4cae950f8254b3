#include "download/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/text.h"
#include "download/lazy_lib.h"

namespace trovane::download {
namespace fs = std::filesystem;
namespace {

struct Arc {
    decltype(&archive_read_new) readNew = nullptr;
    decltype(&archive_read_support_filter_gzip) filterGzip = nullptr;
    decltype(&archive_read_support_format_zip) formatZip = nullptr;
    decltype(&archive_read_support_format_tar) formatTar = nullptr;
    decltype(&archive_read_open_filename) openFilename = nullptr;
    decltype(&archive_read_next_header) nextHeader = nullptr;
    decltype(&archive_read_data) readData = nullptr;
    decltype(&archive_read_free) readFree = nullptr;
    decltype(&archive_error_string) errorString = nullptr;
    decltype(&archive_entry_pathname) pathname = nullptr;
    decltype(&archive_entry_filetype) filetype = nullptr;
    decltype(&archive_entry_perm) perm = nullptr;
    decltype(&archive_entry_symlink) symlink = nullptr;
    decltype(&archive_entry_hardlink) hardlink = nullptr;
    std::string err;
};

const Arc& arc() {
    static Arc a;
    static std::once_flag once;
    std::call_once(once, [] {
        auto lib = LazyLib::Open("libarchive.so.13");
        if (!lib) {
            a.err = lib.error().what();
            return;
        }
        bool ok = lib->Bind(a.readNew, "archive_read_new") &&
                  lib->Bind(a.filterGzip, "archive_read_support_filter_gzip") &&
                  lib->Bind(a.formatZip, "archive_read_support_format_zip") &&
                  lib->Bind(a.formatTar, "archive_read_support_format_tar") &&
                  lib->Bind(a.openFilename, "archive_read_open_filename") &&
                  lib->Bind(a.nextHeader, "archive_read_next_header") &&
                  lib->Bind(a.readData, "archive_read_data") && lib->Bind(a.readFree, "archive_read_free") &&
                  lib->Bind(a.errorString, "archive_error_string") &&
                  lib->Bind(a.pathname, "archive_entry_pathname") &&
                  lib->Bind(a.filetype, "archive_entry_filetype") &&
                  lib->Bind(a.perm, "archive_entry_perm") && lib->Bind(a.symlink, "archive_entry_symlink") &&
                  lib->Bind(a.hardlink, "archive_entry_hardlink");
        if (!ok) a.err = "libarchive.so.13 lacks the functions used";
    });
    return a;
}

std::string errnoText(int e) {
    return base::ToLower(std::strerror(e));
}

// within: target is root or below it (both absolute and normalised).
bool within(const fs::path& root, const fs::path& target) {
    std::string r = root.string(), t = target.string();
    if (t == r) return true;
    if (!r.empty() && r.back() == '/') return base::HasPrefix(t, r);
    return base::HasPrefix(t, r + "/");
}

// noLinkOnTheWay: no existing element between root and target (target
// excluded) is a symbolic link, so nothing is written through one.
base::Expected<void> noLinkOnTheWay(const fs::path& root, const fs::path& target) {
    fs::path at = root;
    fs::path rel = target.lexically_relative(root);
    auto parts = std::vector<fs::path>(rel.begin(), rel.end());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= parts[i];
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0) return {};  // missing: created fresh below
        if (S_ISLNK(st.st_mode)) return base::Error("refusing to extract through the link " + at.string());
    }
    return {};
}

base::Expected<void> makeDirs(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return base::Error("mkdir " + p.string() + ": " + ec.message());
    return {};
}

struct Reader {
    archive* a = nullptr;
    ~Reader() {
        if (a) arc().readFree(a);
    }
};

}  // namespace

base::Expected<void> Extract(const std::string& archivePath, const std::string& dest, ArchiveFormat format,
                             std::vector<std::string>* written) {
    const Arc& A = arc();
    if (!A.err.empty()) return base::Error(A.err);
    Reader r;
    r.a = A.readNew();
    if (format == ArchiveFormat::Zip) {
        A.formatZip(r.a);
    } else {
        A.filterGzip(r.a);
        A.formatTar(r.a);
    }
    if (A.openFilename(r.a, archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
        const char* why = A.errorString(r.a);
        return base::Error("open " + archivePath + ": " + (why ? base::ToLower(why) : "cannot read"));
    }
    if (auto ok = makeDirs(dest); !ok) return ok.error();
    std::error_code ec;
    fs::path root = fs::absolute(dest, ec).lexically_normal();
    if (ec) return base::Error("abs " + dest + ": " + ec.message());
    if (root.has_relative_path() && root.filename().empty()) root = root.parent_path();

    std::vector<char> buf(1 << 16);
    for (;;) {
        archive_entry* e = nullptr;
        int rc = A.nextHeader(r.a, &e);
        if (rc == ARCHIVE_EOF) return {};
        if (rc < ARCHIVE_WARN) {
            const char* why = A.errorString(r.a);
            return base::Error("read " + archivePath + ": " + (why ? base::ToLower(why) : "bad entry"));
        }
        const char* raw = A.pathname(e);
        std::string name = raw ? raw : "";
        fs::path rel(name);
        fs::path target = (root / rel).lexically_normal();
        bool absolute = !name.empty() && name[0] == '/';
        if (name.empty() || absolute || !within(root, target))
            return base::Error("refusing to extract " + base::Quote(name) + " outside " + dest);
        if (auto ok = noLinkOnTheWay(root, target); !ok) return ok.error();
        if (target.filename().empty()) target = target.parent_path();

        auto type = A.filetype(e);
        if (type == AE_IFDIR) {
            if (auto ok = makeDirs(target); !ok) return ok.error();
            continue;
        }
        if (auto ok = makeDirs(target.parent_path()); !ok) return ok.error();
        const char* hard = A.hardlink(e);
        if (hard && *hard) {
            fs::path to = (root / fs::path(hard)).lexically_normal();
            if (hard[0] == '/' || !within(root, to) || to == root)
                return base::Error("refusing to extract " + base::Quote(name) + " outside " + dest);
            ::unlink(target.c_str());
            if (::link(to.c_str(), target.c_str()) != 0)
                return base::Error("link " + target.string() + ": " + errnoText(errno));
            if (written) written->push_back(target.lexically_relative(root).string());
            continue;
        }
        if (type == AE_IFLNK) {
            const char* link = A.symlink(e);
            std::string linkText = link ? link : "";
            fs::path to = (target.parent_path() / fs::path(linkText)).lexically_normal();
            if (linkText.empty() || linkText[0] == '/' || !within(root, to))
                return base::Error("refusing to extract " + base::Quote(name) + " outside " + dest);
            ::unlink(target.c_str());
            if (::symlink(linkText.c_str(), target.c_str()) != 0)
                return base::Error("symlink " + target.string() + ": " + errnoText(errno));
            if (written) written->push_back(target.lexically_relative(root).string());
            continue;
        }
        if (type != AE_IFREG) continue;  // devices and pipes are never made
        if (written) written->push_back(target.lexically_relative(root).string());
        mode_t mode = (A.perm(e) & 0777) | 0200;
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return base::Error("create " + target.string() + ": " + errnoText(errno));
        ::fchmod(fd, mode);
        for (;;) {
            la_ssize_t n = A.readData(r.a, buf.data(), buf.size());
            if (n < 0) {
                ::close(fd);
                const char* why = A.errorString(r.a);
                return base::Error("read " + name + ": " + (why ? base::ToLower(why) : "bad data"));
            }
            if (n == 0) break;
            const char* p = buf.data();
            std::size_t left = static_cast<std::size_t>(n);
            while (left > 0) {
                ssize_t w = ::write(fd, p, left);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    int err = errno;
                    ::close(fd);
                    return base::Error("write " + target.string() + ": " + errnoText(err));
                }
                p += w;
                left -= static_cast<std::size_t>(w);
            }
        }
        if (::close(fd) != 0) return base::Error("close " + target.string() + ": " + errnoText(errno));
    }
}

}  // namespace trovane::download
