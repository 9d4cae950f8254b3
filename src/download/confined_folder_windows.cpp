// The Windows writer: every folder on the way below the destination is
// opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and must be a plain folder,
// not a junction, symbolic link or other reparse point; the handles stay open
// without delete sharing, so none of those folders can be renamed or replaced
// while the entry is made by its path.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <map>
#include <vector>

#include "download/confined_folder.h"
#include "platform/handle_windows.h"
#include "platform/system.h"

namespace trovane::download {
namespace {

using platform::Handle;

// Needs at least one element, since end() - 1 of an empty path is undefined. {"a"} gives {}, for
// which openFolders has nothing to open.
Components prefix(const Components& at) {
    return Components(at.begin(), at.end() - 1);
}

std::string lastError() {
    return platform::LastErrorText(GetLastError());
}

// Windows tells a missing last element (file not found) from a missing folder before it (path not
// found); callers here treat both as absent.
bool notFound(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// openSelf opens path itself (a link or junction is not followed).
Handle openSelf(const std::wstring& path, DWORD access, DWORD share) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and the flag does no harm
    // to a plain file.
    return Handle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Asks the open handle, so the answer describes the object held and not whatever the path names by
// then. The failure value has all bits set, so callers must test for it before trusting a single
// bit.
DWORD attributesOf(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return INVALID_FILE_ATTRIBUTES;
    return info.dwFileAttributes;
}

// The process number and a counter shared by all threads make the name, such as
// ".trovane-new-4711-0". An older leftover can still hold it, which replace meets by trying the
// next one.
std::string newName() {
    static std::atomic<unsigned> counter{0};
    return ".trovane-new-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter.fetch_add(1));
}

// Works with full paths from wide, where the POSIX class uses names relative to a descriptor. Each
// operation on an entry first passes its parent folders through openFolders and only then touches
// the entry by path. links_ remembers link texts, since lookAt does not read them from disk.
class windowsFolder final : public ConfinedFolder {
public:
    windowsFolder(Handle root, std::string dest, std::string full, std::vector<std::string> madeParents)
        : root_(std::move(root)),
          dest_(std::move(dest)),
          full_(std::move(full)),
          madeParents_(std::move(madeParents)) {}

    std::string Show(const Components& at) const override {
        if (at.empty()) return dest_;
        // A dest that already ends in a separator gets no second one: "C:\" and {"a","b"} show as
        // "C:\a\b".
        return (!dest_.empty() && (dest_.back() == '\\' || dest_.back() == '/') ? dest_ : dest_ + "\\") +
               joinComponents(at, '\\');
    }

    DiskNode Look(const Components& at) override {
        if (at.empty()) return {DiskNode::Folder, std::nullopt};
        std::vector<Handle> held;
        DWORD err = 0;
        // openFolders reports ERROR_DIRECTORY for a plain file in the way, below which nothing can
        // exist, so that is Missing. A link in the way comes as ERROR_CANT_ACCESS_FILE and gives
        // Other.
        if (!openFolders(prefix(at), false, held, &err))
            return {notFound(err) || err == ERROR_DIRECTORY ? DiskNode::Missing : DiskNode::Other,
                    std::nullopt};
        return lookAt(at);
    }

    base::Expected<void> MakeFolders(const Components& at) override {
        std::vector<Handle> held;
        return openFolders(at, true, held, nullptr);
    }

    // The mode is ignored here. A retry by replace loses no content: taken is set only when the
    // create fails, before data is first called.
    base::Expected<void> WriteFile(const Components& at, unsigned, const Data& data) override {
        return replace(at, [&](const std::wstring& temp, bool& taken) -> base::Expected<void> {
            // CREATE_NEW fails on an existing name instead of opening it, and share mode 0 keeps
            // others from opening the file while it is being written.
            Handle f(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            if (!f.valid()) {
                DWORD err = GetLastError();
                taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
                return base::Error("create " + Show(at) + ": " + platform::LastErrorText(err));
            }
            std::vector<char> buf(1 << 16);
            for (;;) {
                auto n = data(buf.data(), buf.size());
                if (!n) return n.error();
                if (*n == 0) break;
                DWORD wrote = 0;
                // The leading :: picks the system function, which the method of the same name
                // would hide. A short write counts as a failure and is not continued. The cast
                // loses nothing, as data gives at most 65536 bytes.
                if (!::WriteFile(f.get(), buf.data(), static_cast<DWORD>(*n), &wrote, nullptr) ||
                    wrote != static_cast<DWORD>(*n))
                    return base::Error("write " + Show(at) + ": " + lastError());
            }
            // Closed before replace renames the file, because a handle open for writing without
            // delete sharing would make the move fail. release keeps the destructor from closing
            // it again.
            if (!CloseHandle(f.release())) return base::Error("close " + Show(at) + ": " + lastError());
            return {};
        });
    }

    base::Expected<void> MakeSymlink(const Components& at, const std::string& text, bool folder) override {
        std::wstring wtext = platform::Wide(text);
        // Link texts need backslashes to resolve on Windows: "../lib/a" is stored on disk as
        // "..\lib\a". text itself keeps its slashes for links_.
        for (auto& c : wtext)
            if (c == L'/') c = L'\\';
        // The first flag lets a user without the link privilege make links where developer mode is
        // on.
        DWORD flags =
            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
        auto ok = replace(at, [&](const std::wstring& temp, bool& taken) -> base::Expected<void> {
            if (!CreateSymbolicLinkW(temp.c_str(), wtext.c_str(), flags)) {
                DWORD err = GetLastError();
                taken = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
                return base::Error("symlink " + Show(at) + ": " + platform::LastErrorText(err));
            }
            return {};
        });
        // Must follow replace, which erases the name's old text from links_ at its end. The stored
        // text is the caller's own, so Look gives it back with the original slashes.
        if (ok) links_[joinComponents(at)] = text;
        return ok;
    }

    base::Expected<void> MakeHardLink(const Components& at, const Components& target) override {
        if (at == target) return {};
        std::vector<Handle> held;
        if (auto ok = openFolders(prefix(target), false, held, nullptr); !ok)
            return base::Error("link " + Show(at) + ": " + ok.error().what());
        const std::wstring from = wide(target);
        {
            Handle t =
                openSelf(from, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            if (!t.valid())
                return base::Error("link " + Show(at) + " to " + Show(target) + ": " + lastError());
            DWORD attrs = attributesOf(t.get());
            // openSelf did not follow a link, so a link shows its own reparse attribute here and
            // is refused together with folders.
            if (attrs == INVALID_FILE_ATTRIBUTES ||
                (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
                return base::Error("link " + Show(at) + ": " + Show(target) + " is not a regular file");
        }
        // from was built beforehand and is reused by each attempt; only the fresh name changes.
        return replace(at, [&](const std::wstring& temp, bool& taken) -> base::Expected<void> {
            if (!CreateHardLinkW(temp.c_str(), from.c_str(), nullptr)) {
                DWORD err = GetLastError();
                taken = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
                return base::Error("link " + Show(at) + " to " + Show(target) + ": " +
                                   platform::LastErrorText(err));
            }
            return {};
        });
    }

    base::Expected<bool> Remove(const Components& at, bool folder) override {
        if (at.empty()) return base::Error("remove " + dest_ + ": it is the destination");
        std::vector<Handle> held;
        DWORD err = 0;
        if (auto ok = openFolders(prefix(at), false, held, &err); !ok) {
            // A missing parent means there is nothing to remove. A link or plain file in the way
            // sets other codes and is returned as an error.
            if (notFound(err)) return false;
            return ok.error();
        }
        const std::wstring path = wide(at);
        DiskNode node = lookAt(at);
        if (node.kind == DiskNode::Missing) return false;
        // A folder link or junction is removed as a folder entry, never entered.
        bool asFolder = folder || (node.kind == DiskNode::Link && isFolderEntry(path));
        // DeleteFileW cannot remove a folder link, and RemoveDirectoryW cannot remove a file. Undo
        // passes folder as false for links recorded by replace, so the entry on disk has to
        // decide. RemoveDirectoryW fails on a folder with content, which then stays.
        if (asFolder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) {
            // A text left behind would be reported by lookAt for a different link that later takes
            // this name.
            links_.erase(joinComponents(at));
            return true;
        }
        if (notFound(GetLastError())) return false;
        return base::Error("remove " + Show(at) + ": " + lastError());
    }

    base::Expected<std::optional<std::string>> ReadFile(const Components& at, std::size_t limit) override {
        std::vector<Handle> held;
        DWORD err = 0;
        if (auto ok = openFolders(prefix(at), false, held, &err); !ok) {
            if (notFound(err)) return std::optional<std::string>();
            return ok.error();
        }
        // Sharing only reads means the open fails while someone has the file open for writing, and
        // nobody can start writing during the read.
        Handle f = openSelf(wide(at), GENERIC_READ, FILE_SHARE_READ);
        if (!f.valid()) {
            if (notFound(GetLastError())) return std::optional<std::string>();
            return base::Error("open " + Show(at) + ": " + lastError());
        }
        DWORD attrs = attributesOf(f.get());
        // Tested before the folder bit, as a folder link carries both and should be reported as a
        // link.
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
            return base::Error("refusing to follow the link " + Show(at));
        if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
            return base::Error("read " + Show(at) + ": not a regular file");
        std::string out;
        char buf[1 << 14];
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(f.get(), buf, sizeof buf, &n, nullptr))
                return base::Error("read " + Show(at) + ": " + lastError());
            // A successful read of 0 bytes is the end of the file.
            if (n == 0) break;
            out.append(buf, n);
            // Exactly limit bytes pass. out can exceed limit by at most one buffer of 16384 bytes
            // before the read is given up.
            if (out.size() > limit) return base::Error("read " + Show(at) + ": too large");
        }
        return std::optional<std::string>(std::move(out));
    }

protected:
    void removeMadeParents() override {
        // The handle must go first: a folder deleted while a handle is open can linger until that
        // handle closes, and its parent would then not be empty.
        root_.reset();
        // Runs from the deepest folder upwards. One that holds something else is not removed, and
        // its parents then stay too.
        for (const auto& p : madeParents_)
            RemoveDirectoryW(platform::Wide(p).c_str());
    }

private:
    std::wstring wide(const Components& at) const {
        std::string path = full_;
        // full_ ends in a backslash only for a drive root: "C:\" gives "C:\a", and "D:\data" gives
        // "D:\data\a". back() relies on full_ not being empty.
        if (!at.empty()) path += (path.back() == '\\' ? "" : "\\") + joinComponents(at, '\\');
        return platform::Wide(path);
    }

    bool isFolderEntry(const std::wstring& path) const {
        DWORD attrs = GetFileAttributesW(path.c_str());  // the entry itself: the last element is not followed
        return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
    }

    // lookAt: what is at `at`, whose folders were checked by openFolders.
    DiskNode lookAt(const Components& at) {
        // Asks for attributes only and shares everything, so an entry that others have open can
        // still be looked at.
        Handle h =
            openSelf(wide(at), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        if (!h.valid()) {
            DWORD err = GetLastError();
            return {notFound(err) ? DiskNode::Missing : DiskNode::Other, std::nullopt};
        }
        DWORD attrs = attributesOf(h.get());
        if (attrs == INVALID_FILE_ATTRIBUTES) return {DiskNode::Other, std::nullopt};
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
            // Only a link this extraction made is read (its text is known);
            // any other reparse point is never followed.
            auto it = links_.find(joinComponents(at));
            // Without a text the caller learns that a link is there but not where it leads; a
            // junction made by another program ends here.
            if (it == links_.end()) return {DiskNode::Link, std::nullopt};
            return {DiskNode::Link, it->second};
        }
        // Comes after the reparse test, because a junction or folder link has the folder bit as
        // well and would pass for a plain folder.
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {DiskNode::Folder, std::nullopt};
        return {DiskNode::File, std::nullopt};
    }

    // openFolders opens each folder down to `at` as itself and keeps it
    // open in held; create makes missing ones. err receives the system code
    // of a failure.
    base::Expected<void> openFolders(const Components& at, bool create, std::vector<Handle>& held,
                                     DWORD* err) {
        // The order matters: folder i is opened and checked before anything is made or opened
        // below it, so for {"a","b"} a link at "a" is refused before "b" is touched. An empty path
        // succeeds with nothing in held.
        for (std::size_t i = 0; i < at.size(); ++i) {
            const Components upTo(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            const std::wstring path = wide(upTo);
            if (create) {
                // Made without asking first. An existing entry may be a file or a link, which the
                // checks below find out. Only a folder made here is recorded, so Undo spares older
                // ones.
                if (CreateDirectoryW(path.c_str(), nullptr)) {
                    made(upTo, true);
                } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
                    if (err) *err = GetLastError();
                    return base::Error("mkdir " + Show(upTo) + ": " + lastError());
                }
            }
            Handle h = openSelf(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
            if (!h.valid()) {
                if (err) *err = GetLastError();
                return base::Error("open " + Show(upTo) + ": " + lastError());
            }
            DWORD attrs = attributesOf(h.get());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
                if (err) *err = ERROR_CANT_ACCESS_FILE;
                return base::Error("refusing to follow the link " + Show(upTo));
            }
            if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
                if (err) *err = ERROR_DIRECTORY;
                return base::Error("open " + Show(upTo) + ": not a folder");
            }
            held.push_back(std::move(h));
        }
        return {};
    }

    // replace makes an entry under a fresh name with make, then renames it
    // over `at`: what was there is replaced, never written through.
    template <typename Make>
    base::Expected<void> replace(const Components& at, const Make& make) {
        if (at.empty()) return base::Error("replace " + dest_ + ": it is the destination");
        std::vector<Handle> held;
        // Makes and records missing parents before the entry itself, so Undo, going backwards,
        // removes the entry first.
        if (auto ok = openFolders(prefix(at), true, held, nullptr); !ok) return ok;
        DiskNode before = lookAt(at);
        if (before.kind == DiskNode::Folder) return base::Error("replace " + Show(at) + ": it is a folder");
        Components tempAt = prefix(at);
        std::wstring temp;
        for (int attempt = 0;; ++attempt) {
            // tempAt is the parent path, lengthened for one name and cut back: {"a"} becomes
            // {"a",".trovane-new-4711-0"} and then {"a"} again. Staying in the parent folder makes
            // the later move a plain rename.
            tempAt.push_back(newName());
            temp = wide(tempAt);
            tempAt.pop_back();
            bool taken = false;
            auto ok = make(temp, taken);
            if (ok) break;
            if (!taken) DeleteFileW(temp.c_str());  // a half-written file of ours
            // A taken name belongs to something else, so it is left alone and the next one tried.
            // Attempts run from 0 to 100; the 101st collision is returned.
            if (!taken || attempt >= 100) return ok;
        }
        const std::wstring target = wide(at);
        if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            // Read before the clean-up below, whose calls can overwrite the last error.
            std::string why = lastError();
            // The fresh entry may be a folder link, which DeleteFileW refuses and RemoveDirectoryW
            // takes.
            if (!DeleteFileW(temp.c_str())) RemoveDirectoryW(temp.c_str());
            return base::Error("rename into " + Show(at) + ": " + why);
        }
        // Only an entry that was absent before is recorded. A replaced one stays after Undo, and
        // its old content does not come back.
        if (before.kind == DiskNode::Missing) made(at, false);
        // Whatever link had this name is gone; MakeSymlink adds the new text afterwards.
        links_.erase(joinComponents(at));
        return {};
    }

    Handle root_;
    // The destination as the caller wrote it, for messages; the calls on disk use full_, which
    // does not depend on the current folder.
    std::string dest_;
    std::string full_;
    std::vector<std::string> madeParents_;      // deepest first
    std::map<std::string, std::string> links_;  // the links this object made, by name
};

// fullPath: dest as a full path with backslashes and no trailing separator
// (but "C:\" stays as it is).
base::Expected<std::string> fullPath(const std::string& dest) {
    std::wstring in = platform::Wide(dest);
    // With no buffer the call returns the size needed with the terminator, and the second call
    // returns the length without it: for "C:\a" first 5, then 4. The resize after it cuts the
    // terminator off.
    DWORD n = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (n == 0) return base::Error("abs " + dest + ": " + lastError());
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(in.c_str(), n, out.data(), nullptr);
    if (n == 0) return base::Error("abs " + dest + ": " + lastError());
    out.resize(n);
    // "C:\a\" becomes "C:\a", while "C:\" with its three characters stays whole, as "C:" would
    // mean the drive's current folder.
    while (out.size() > 3 && out.back() == L'\\')
        out.pop_back();
    return platform::Narrow(out);
}

}  // namespace

base::Expected<std::unique_ptr<ConfinedFolder>> ConfinedFolder::Open(const std::string& dest, bool create) {
    auto full = fullPath(dest);
    if (!full) return full.error();
    std::vector<std::string> madeParents;
    if (create) {
        // Lists the missing folders, deepest first, and must run before MakeDirs makes them. With
        // only "C:\" present, "C:\x\y" gives "C:\x\y" and "C:\x"; the next cut leaves "C:", whose
        // two characters end the loop.
        for (std::string p = *full; p.size() > 3;) {
            if (GetFileAttributesW(platform::Wide(p).c_str()) != INVALID_FILE_ATTRIBUTES) break;
            madeParents.push_back(p);
            auto cut = p.find_last_of('\\');
            if (cut == std::string::npos) break;
            p.resize(cut);
        }
        if (auto ok = platform::MakeDirs(dest); !ok) return ok.error();
    }
    // The destination itself is followed (the catalog named it), then held
    // open so it cannot be renamed away while the extraction runs.
    Handle root(CreateFileW(platform::Wide(*full).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!root.valid()) {
        // A missing destination is a success with a null pointer, which callers must test for;
        // after create it is an error.
        if (!create && notFound(GetLastError())) return std::unique_ptr<ConfinedFolder>();
        return base::Error("open " + dest + ": " + lastError());
    }
    return std::unique_ptr<ConfinedFolder>(
        new windowsFolder(std::move(root), dest, *full, std::move(madeParents)));
}

}  // namespace trovane::download
