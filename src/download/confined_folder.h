// A folder whose contents are written and read without ever following a
// link: every element below it is opened as a real folder, one step at a
// time (a symbolic link, junction or other reparse point on the way is
// refused, whoever put it there), and nothing existing is written through:
// a file or link is made under a fresh name and renamed over the old entry.
// The writers per system are confined_folder_posix.cpp and _windows.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "download/entry_path.h"

namespace trovane::download {

class ConfinedFolder {
public:
    // Open opens dest (a link naming dest itself is followed: the catalog
    // chose it). With create, dest and its missing parents are made first
    // (Undo takes them away again); without, a missing dest gives nullptr.
    static base::Expected<std::unique_ptr<ConfinedFolder>> Open(const std::string& dest, bool create);
    virtual ~ConfinedFolder() = default;

    // Show: the full path of an entry, for messages.
    virtual std::string Show(const Components& at) const = 0;
    // Look: what is at `at`, without following any link.
    virtual DiskNode Look(const Components& at) = 0;

    // MakeFolders makes `at` and its missing parents (0755).
    virtual base::Expected<void> MakeFolders(const Components& at) = 0;
    // Data gives up to n bytes into buf, 0 at the end.
    using Data = std::function<base::Expected<std::size_t>(char* buf, std::size_t n)>;
    // WriteFile puts a new file with mode (where modes apply) at `at`,
    // replacing a file or link there; never a folder.
    virtual base::Expected<void> WriteFile(const Components& at, unsigned mode, const Data& data) = 0;
    // MakeSymlink puts a symbolic link with text at `at` (folder: it names a
    // folder, which Windows needs to know), replacing a file or link there.
    virtual base::Expected<void> MakeSymlink(const Components& at, const std::string& text, bool folder) = 0;
    // MakeHardLink gives the regular file at target the second name `at`.
    virtual base::Expected<void> MakeHardLink(const Components& at, const Components& target) = 0;
    // Remove deletes the entry at `at` (a link itself, never what it names;
    // a folder only when empty): false when there was none.
    virtual base::Expected<bool> Remove(const Components& at, bool folder) = 0;
    // ReadFile: the content of the regular file at `at` (at most limit
    // bytes), nothing when there is none.
    virtual base::Expected<std::optional<std::string>> ReadFile(const Components& at, std::size_t limit) = 0;

    // Undo removes what this object made, newest first, then the folders
    // Open made.
    void Undo();

protected:
    // made records an entry that did not exist before.
    void made(const Components& at, bool folder) { made_.push_back({at, folder}); }
    virtual void removeMadeParents() = 0;

private:
    struct Made {
        Components at;
        bool folder;
    };
    std::vector<Made> made_;
};

}  // namespace trovane::download
