// The POSIX writer: every step below the destination is an openat of one
// element with O_NOFOLLOW (or, where the Linux kernel has it, one openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), so a link anywhere on the way
// is refused, not followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "download/confined_folder.h"
#include "platform/system.h"

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace trovane::download {
namespace {

namespace fs = std::filesystem;

// Owns one descriptor and closes it on destruction. Declaring the moves takes the copies away, so
// no two Fd objects close the same number; -1 stands for holding nothing.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over without closing it, so WriteFile can call close itself and see its
    // result.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// openBeneath opens rel below dir in one call, refusing any link and any
// way out; -1 with errno ENOSYS where the kernel cannot.
int openBeneath(int dir, const std::string& rel, int flags) {
#if defined(__linux__) && defined(SYS_openat2)
    // Shared by the whole process: once openat2 proves unusable, later calls skip it. Relaxed
    // order is enough because the flag guards no other data.
    static std::atomic<bool> missing{false};
    if (!missing.load(std::memory_order_relaxed)) {
        // Zeroed so that mode stays 0: openat2 rejects a mode when the flags create nothing.
        struct open_how how = {};
        how.flags = static_cast<unsigned long long>(flags);
        // These hold for each element of rel, whereas O_NOFOLLOW in flags covers the last one
        // only.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        missing.store(true, std::memory_order_relaxed);  // an old kernel or a filter refusing it
    }
#else
    (void)dir;
    (void)rel;
    (void)flags;
#endif
    errno = ENOSYS;
    return -1;
}

// Needs at least one element, since end() - 1 of an empty path is undefined. {"a","b"} gives
// {"a"}, and {"a"} gives {}, which openFolder answers with the root.
Components prefix(const Components& at) {
    return Components(at.begin(), at.end() - 1);
}

// Process 4711 gets ".trovane-new-4711-0", then "-1" and so on, which keeps threads and running
// processes apart. A leftover of an earlier process with the same number can still hold a name, so
// replace retries.
std::string newName() {
    static std::atomic<unsigned> counter{0};
    return ".trovane-new-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Each operation starts at root_: openFolder gives a descriptor of the parent folder, and the last
// element is then handled by name relative to it. The three writers go through replace, which
// records new entries for Undo.
class posixFolder final : public ConfinedFolder {
public:
    posixFolder(Fd root, std::string dest, std::vector<std::string> madeParents)
        : root_(std::move(root)), dest_(std::move(dest)), madeParents_(std::move(madeParents)) {}

    std::string Show(const Components& at) const override {
        if (at.empty()) return dest_;
        return (!dest_.empty() && dest_.back() == '/' ? dest_ : dest_ + "/") + joinComponents(at);
    }

    DiskNode Look(const Components& at) override {
        if (at.empty()) return {DiskNode::Folder, std::nullopt};
        int err = 0;
        auto dir = openFolder(prefix(at), false, &err);
        // A plain file in the way gives ENOTDIR: nothing can exist below it, so the entry is
        // Missing. A link in the way gives ELOOP and so Other.
        if (!dir)
            return {err == ENOENT || err == ENOTDIR ? DiskNode::Missing : DiskNode::Other, std::nullopt};
        return lookIn(dir->get(), at.back());
    }

    base::Expected<void> MakeFolders(const Components& at) override {
        auto dir = openFolder(at, true, nullptr);
        if (!dir) return dir.error();
        return {};
    }

    base::Expected<void> WriteFile(const Components& at, unsigned mode, const Data& data) override {
        // data can be read only once, so a retry must not come after bytes were taken from it.
        // That holds because taken is set only when the open fails, before the first call of data.
        return replace(at, [&](int dir, const std::string& name, bool& taken) -> base::Expected<void> {
            // O_EXCL fails on any existing name, a link included. 0600 holds back the final access
            // bits until the content is complete.
            Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.valid()) {
                taken = errno == EEXIST;
                return base::Error("create " + Show(at) + ": " + platform::ErrnoText(errno));
            }
            std::vector<char> buf(1 << 16);
            for (;;) {
                auto n = data(buf.data(), buf.size());
                if (!n) return n.error();
                if (*n == 0) break;
                const char* p = buf.data();
                std::size_t left = *n;
                // write may take fewer bytes than asked: of 65536 it may take 40000, and the next
                // round sends the other 25536 from p + 40000.
                while (left > 0) {
                    ssize_t w = ::write(fd.get(), p, left);
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        return base::Error("write " + Show(at) + ": " + platform::ErrnoText(errno));
                    }
                    p += w;
                    left -= static_cast<std::size_t>(w);
                }
            }
            // fchmod ignores the umask, which the mode given to openat does not. It follows the
            // last write because writing can clear the set-user-ID bit. The mask drops file type
            // bits: 0100644 becomes 0644.
            if (::fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) != 0)
                return base::Error("chmod " + Show(at) + ": " + platform::ErrnoText(errno));
            // close can report a write error that was delayed, and the destructor would lose it.
            // release comes first so the descriptor is not closed twice.
            if (::close(fd.release()) != 0)
                return base::Error("close " + Show(at) + ": " + platform::ErrnoText(errno));
            return {};
        });
    }

    // The text is stored as it stands and its target is not looked up, so the target may be made
    // later. The last parameter is unused: POSIX links have no folder kind.
    base::Expected<void> MakeSymlink(const Components& at, const std::string& text, bool) override {
        return replace(at, [&](int dir, const std::string& name, bool& taken) -> base::Expected<void> {
            if (::symlinkat(text.c_str(), dir, name.c_str()) != 0) {
                taken = errno == EEXIST;
                return base::Error("symlink " + Show(at) + ": " + platform::ErrnoText(errno));
            }
            return {};
        });
    }

    base::Expected<void> MakeHardLink(const Components& at, const Components& target) override {
        if (at == target) return {};
        int err = 0;
        auto from = openFolder(prefix(target), false, &err);
        if (!from) return base::Error("link " + Show(at) + ": " + from.error().what());
        struct stat st;
        if (::fstatat(from->get(), target.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return base::Error("link " + Show(at) + " to " + Show(target) + ": " +
                               platform::ErrnoText(errno));
        // The stat did not follow links, so a symbolic link fails here even when it names a
        // regular file.
        if (!S_ISREG(st.st_mode))
            return base::Error("link " + Show(at) + ": " + Show(target) + " is not a regular file");
        return replace(at, [&](int dir, const std::string& name, bool& taken) -> base::Expected<void> {
            // Without AT_SYMLINK_FOLLOW, linkat links the entry itself, so a target that became a
            // link after the check still leads nowhere else.
            if (::linkat(from->get(), target.back().c_str(), dir, name.c_str(), 0) != 0) {
                taken = errno == EEXIST;
                return base::Error("link " + Show(at) + " to " + Show(target) + ": " +
                                   platform::ErrnoText(errno));
            }
            return {};
        });
    }

    base::Expected<bool> Remove(const Components& at, bool folder) override {
        if (at.empty()) return base::Error("remove " + dest_ + ": it is the destination");
        int err = 0;
        auto dir = openFolder(prefix(at), false, &err);
        if (!dir) {
            // No parent means no entry, which is not an error. A link or a plain file in the way
            // is one, unlike in Look, where a plain file counts as Missing.
            if (err == ENOENT) return false;
            return dir.error();
        }
        // AT_REMOVEDIR acts like rmdir and fails on a folder that still holds something, so Undo
        // leaves folders with other content in place.
        if (::unlinkat(dir->get(), at.back().c_str(), folder ? AT_REMOVEDIR : 0) == 0) return true;
        if (errno == ENOENT) return false;
        return base::Error("remove " + Show(at) + ": " + platform::ErrnoText(errno));
    }

    base::Expected<std::optional<std::string>> ReadFile(const Components& at, std::size_t limit) override {
        int err = 0;
        auto dir = openFolder(prefix(at), false, &err);
        if (!dir) {
            if (err == ENOENT) return std::optional<std::string>();
            return dir.error();
        }
        // O_NONBLOCK: a FIFO planted under the name must not hang the read.
        Fd fd(::openat(dir->get(), at.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) {
            if (errno == ENOENT) return std::optional<std::string>();
            if (errno == ELOOP) return base::Error("refusing to follow the link " + Show(at));
            return base::Error("open " + Show(at) + ": " + platform::ErrnoText(errno));
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            return base::Error("stat " + Show(at) + ": " + platform::ErrnoText(errno));
        // Asked of the open descriptor, so it describes exactly what is read below. A folder opens
        // without error and is turned away here.
        if (!S_ISREG(st.st_mode)) return base::Error("read " + Show(at) + ": not a regular file");
        std::string out;
        char buf[1 << 14];
        for (;;) {
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return base::Error("read " + Show(at) + ": " + platform::ErrnoText(errno));
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            // Tested after each append: exactly limit bytes pass, and out exceeds limit by at most
            // one buffer. With limit 20000, two full reads of 16384 end here at 32768.
            if (out.size() > limit) return base::Error("read " + Show(at) + ": too large");
        }
        return std::optional<std::string>(std::move(out));
    }

protected:
    void removeMadeParents() override {
        // From here on openFolder fails, as there is no root to duplicate; Undo therefore removes
        // the recorded entries before this call.
        root_.reset();
        // Deepest first, so each folder can be empty when its turn comes. One that holds something
        // else stays, and so do its parents.
        for (const auto& p : madeParents_)
            ::rmdir(p.c_str());
    }

private:
    // openFolder opens the folder at `at`, one element at a time without
    // following links; create makes missing elements. err receives the
    // errno of a failure (ELOOP for a link on the way).
    base::Expected<Fd> openFolder(const Components& at, bool create, int* err) {
        constexpr int kDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        if (at.empty()) {
            // A duplicate, because the caller's Fd closes what it gets and root_ must stay open.
            Fd fd(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
            if (!fd.valid()) return base::Error("open " + dest_ + ": " + platform::ErrnoText(errno));
            return fd;
        }
        // The whole path in one call. On any failure the walk below starts again from the root,
        // since it can make missing elements and tell which one failed.
        Fd fast(openBeneath(root_.get(), joinComponents(at), kDir));
        if (fast.valid()) return fast;
        Fd cur(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
        if (!cur.valid()) return base::Error("open " + dest_ + ": " + platform::ErrnoText(errno));
        for (std::size_t i = 0; i < at.size(); ++i) {
            const char* name = at[i].c_str();
            const Components upTo(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            if (create) {
                // Made without asking first, so EEXIST is the usual answer for a folder already
                // there. It says nothing of the entry's kind; the openat below settles that. Only
                // a folder made here is recorded, so Undo spares older ones.
                if (::mkdirat(cur.get(), name, 0755) == 0) {
                    made(upTo, true);
                } else if (errno != EEXIST) {
                    if (err) *err = errno;
                    return base::Error("mkdir " + Show(upTo) + ": " + platform::ErrnoText(errno));
                }
            }
            Fd next(::openat(cur.get(), name, kDir));
            if (!next.valid()) {
                // Kept because fstatat may change errno. The extra look is needed since systems
                // differ in the error for a link opened with O_DIRECTORY and O_NOFOLLOW; Linux
                // says ENOTDIR, as for a plain file.
                int e = errno;
                struct stat st;
                if (::fstatat(cur.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                    if (err) *err = ELOOP;
                    return base::Error("refusing to follow the link " + Show(upTo));
                }
                if (err) *err = e;
                return base::Error("open " + Show(upTo) + ": " + platform::ErrnoText(e));
            }
            // Closes the parent, so a deep path does not pile up descriptors.
            cur = std::move(next);
        }
        return cur;
    }

    DiskNode lookIn(int dir, const std::string& name) {
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {errno == ENOENT || errno == ENOTDIR ? DiskNode::Missing : DiskNode::Other, std::nullopt};
        if (S_ISDIR(st.st_mode)) return {DiskNode::Folder, std::nullopt};
        if (S_ISREG(st.st_mode)) return {DiskNode::File, std::nullopt};
        if (!S_ISLNK(st.st_mode)) return {DiskNode::Other, std::nullopt};
        std::string text(4096, '\0');
        ssize_t n = ::readlinkat(dir, name.c_str(), text.data(), text.size());
        // readlinkat cuts a long text without telling, so a full buffer may be a cut one. 4095
        // bytes are accepted; 4096 give a link without text.
        if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return {DiskNode::Link, std::nullopt};
        text.resize(static_cast<std::size_t>(n));
        return {DiskNode::Link, std::move(text)};
    }

    // replace makes an entry under a fresh name with make, then renames it
    // over `at`: what was there is replaced, never written through.
    template <typename Make>
    base::Expected<void> replace(const Components& at, const Make& make) {
        if (at.empty()) return base::Error("replace " + dest_ + ": it is the destination");
        auto dir = openFolder(prefix(at), true, nullptr);
        if (!dir) return dir.error();
        // Looked up before the rename, after which the entry exists in either case and a new one
        // could not be told from a replaced one.
        DiskNode before = lookIn(dir->get(), at.back());
        if (before.kind == DiskNode::Folder) return base::Error("replace " + Show(at) + ": it is a folder");
        std::string temp;
        for (int attempt = 0;; ++attempt) {
            temp = newName();
            bool taken = false;
            auto ok = make(dir->get(), temp, taken);
            if (ok) break;
            if (!taken) ::unlinkat(dir->get(), temp.c_str(), 0);  // a half-written file of ours
            // Only a taken name is worth another try, and it is left alone as it is not ours.
            // Attempts run from 0 to 100, so the 101st collision is returned as the error.
            if (!taken || attempt >= 100) return ok.error();
        }
        // Both names are in one folder, so the rename stays on one file system and swaps the entry
        // in a single step: a reader finds the old entry or the new one.
        if (::renameat(dir->get(), temp.c_str(), dir->get(), at.back().c_str()) != 0) {
            int e = errno;
            ::unlinkat(dir->get(), temp.c_str(), 0);
            return base::Error("rename into " + Show(at) + ": " + platform::ErrnoText(e));
        }
        // Two names of one file: rename leaves both, so the fresh one goes.
        ::unlinkat(dir->get(), temp.c_str(), 0);
        // A replaced entry is not recorded: Undo neither removes it nor brings back the old one.
        if (before.kind == DiskNode::Missing) made(at, false);
        return {};
    }

    Fd root_;
    std::string dest_;
    std::vector<std::string> madeParents_;  // deepest first
};

}  // namespace

base::Expected<std::unique_ptr<ConfinedFolder>> ConfinedFolder::Open(const std::string& dest, bool create) {
    std::vector<std::string> madeParents;
    if (create) {
        std::error_code ec;
        for (fs::path p = fs::absolute(dest, ec).lexically_normal(); !ec && p.has_relative_path();
             p = p.parent_path()) {
            // A trailing slash leaves an empty last name: "/srv/a/" is skipped here and comes
            // round again as "/srv/a", so it is not listed twice.
            if (p.filename().empty()) continue;
            // symlink_status looks at the entry itself, so a link whose target is gone still
            // counts as existing. This search must come before MakeDirs, which makes what it looks
            // for.
            if (fs::exists(fs::symlink_status(p, ec))) break;
            madeParents.push_back(p.string());
        }
        if (auto ok = platform::MakeDirs(dest); !ok) return ok.error();
    }
    Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        // A null pointer is a success value here, so callers must test for it apart from the
        // error. After create a missing folder is an error.
        if (!create && errno == ENOENT) return std::unique_ptr<ConfinedFolder>();
        return base::Error("open " + dest + ": " + platform::ErrnoText(errno));
    }
    return std::unique_ptr<ConfinedFolder>(new posixFolder(std::move(root), dest, std::move(madeParents)));
}

}  // namespace trovane::download
