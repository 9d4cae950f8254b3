/*
 * Writes a list of installed names into a folder, later deletes what that list names, and copies
 * single files into place. Each write goes through ConfinedFolder::WriteFile, which pulls its
 * bytes from a callback until nothing is left. Removal runs in a fixed order: listed files, then
 * their parent folders from the deepest up, then the list, then the destination itself.
 */
#include "download/installed_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "download/confined_folder.h"
#include "download/entry_path.h"
#include "platform/system.h"

namespace trovane::download {
namespace {

namespace fs = std::filesystem;

// 64 MiB, or 67,108,864 bytes: the limit given to ReadFile for the list.
constexpr std::size_t kListLimit = 64 << 20;

// fromString hands out text in pieces, as ConfinedFolder::Data.
ConfinedFolder::Data fromString(const std::string& text) {
    return [&text, at = std::size_t{0}](char* buf, std::size_t n) mutable -> base::Expected<std::size_t> {
        std::size_t take = std::min(n, text.size() - at);
        std::copy_n(text.data() + at, take, buf);
        at += take;
        return take;
    };
}

}  // namespace

base::Expected<void> SaveInstalledList(const std::string& dest, const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names)
        text += n + "\n";
    auto folder = ConfinedFolder::Open(dest, true);
    if (!folder) return folder.error();
    return (*folder)->WriteFile({kInstalledList}, 0644, fromString(text));
}

base::Expected<bool> RemoveInstalled(const std::string& dest) {
    // Collected during the pass over the names and removed after it, when the files inside are
    // gone. The block below also ends the folder object's life before dest is removed by its path.
    std::vector<Components> folders;
    {
        auto folder = ConfinedFolder::Open(dest, false);
        if (!folder) return folder.error();
        if (!*folder) return false;
        auto list = (*folder)->ReadFile({kInstalledList}, kListLimit);
        if (!list) return list.error();
        if (!*list) return false;
        std::size_t start = 0;
        const std::string& text = **list;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // The last line counts even without a closing newline.
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            Components at;
            if (splitEntryName(line, kHostRules, at) != NameFault::None || at.empty()) continue;
            // The list is spared even if it names itself. An error on the way out of this loop
            // therefore leaves it in place for another call.
            if (at.size() == 1 && at[0] == kInstalledList) continue;
            auto gone = (*folder)->Remove(at, false);
            // A name reached only through a link is not below dest: skipped.
            if (!gone && (*folder)->Look(Components(at.begin(), at.end() - 1)).kind == DiskNode::Folder)
                return gone.error();
            // "a/b/c.txt" adds a/b and then a. Repeats are harmless, as the results of removing
            // folders are ignored.
            for (Components p(at.begin(), at.end() - 1); !p.empty(); p.pop_back())
                folders.push_back(p);
        }
        // Longer paths come first, so a/b is gone before a is tried.
        std::sort(folders.begin(), folders.end(),
                  [](const Components& a, const Components& b) { return a.size() > b.size(); });
        for (const auto& f : folders)
            (void)(*folder)->Remove(f, true);  // only empty folders go
        if (auto ok = (*folder)->Remove({kInstalledList}, false); !ok) return ok.error();
    }
    std::error_code ec;
    // symlink_status does not follow links, so a dest that is itself a link stays.
    if (fs::is_directory(fs::symlink_status(dest, ec))) fs::remove(dest, ec);  // only when empty
    return true;
}

base::Expected<void> PlaceFile(const std::string& from, const std::string& dir, const std::string& name,
                               unsigned mode) {
    Components at;
    // Exactly one component is accepted: "a/b" splits into two and is refused.
    if (splitEntryName(name, kHostRules, at) != NameFault::None || at.size() != 1)
        return base::Error("refusing to place " + name + " in " + dir + ": not a file name");
    // Opened before the folder, so an unreadable source does not cause dir to be made.
    std::ifstream in(fs::path(from), std::ios::binary);
    if (!in) return base::Error("open " + from + ": cannot read");
    auto folder = ConfinedFolder::Open(dir, true);
    if (!folder) return folder.error();
    auto data = [&in, &from](char* buf, std::size_t n) -> base::Expected<std::size_t> {
        in.read(buf, static_cast<std::streamsize>(n));
        // A short last read sets eof and fail but not bad; gcount still gives its bytes, and the
        // next call returns 0.
        if (in.bad()) return base::Error("read " + from + ": cannot read");
        return static_cast<std::size_t>(in.gcount());
    };
    return (*folder)->WriteFile(at, mode, data);
}

}  // namespace trovane::download
