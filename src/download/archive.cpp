// The one rule set of extraction, over libarchive's entry stream: names are
// judged as text in a first reading, then the entries are made in a second
// one through ConfinedFolder, the only part written per system.
#include "download/archive.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "base/text.h"
#include "download/archive_reader.h"
#include "download/confined_folder.h"
#include "download/entry_path.h"
#include "download/installed_files.h"

namespace trovane::download {
namespace {

using OpenReader = std::function<base::Expected<std::unique_ptr<ArchiveReader>>()>;

// Gives the folder an entry sits in, which is where the system starts reading a relative symbolic
// link's text: a/b/c gives a/b. An empty list, the destination itself, comes back unchanged, since
// end() - 1 would be invalid for it.
Components parentOf(const Components& at) {
    return at.empty() ? at : Components(at.begin(), at.end() - 1);
}

// Only the top level is reserved: the same name inside a subfolder has two components and passes.
// On Windows the name is lower-cased first because file names there normally ignore case, so
// another spelling would reach the same file.
bool isInstalledList(const Components& at) {
    return at.size() == 1 && (kHostRules == PathRules::Windows ? base::ToLower(at[0]) == kInstalledList
                                                               : at[0] == kInstalledList);
}

// Carries the state of one extraction across two readings of the same archive: checkAll only
// judges, then makeAll judges again and makes each entry. links_, written_ and seen_ are filled by
// makeAll alone and never reset, so an object serves one extraction.
class extraction {
public:
    extraction(const std::string& dest) : dest_(dest) {}

    base::Error outside(const std::string& name) const {
        return base::Error("refusing to extract " + base::Quote(name) + " outside " + dest_);
    }

    // judge applies the rules that need only the entry's text.
    base::Expected<Components> judge(const ArchiveEntry& e) const {
        Components at;
        switch (splitEntryName(e.name, kHostRules, at)) {
            case NameFault::None:
                break;
            case NameFault::Control:
                return base::Error("refusing to extract " + base::Quote(e.name) +
                                   ": control character in the name");
            case NameFault::Outside:
                return outside(e.name);
        }
        if (isInstalledList(at))
            return base::Error("refusing to extract " + base::Quote(e.name) + ": the name of trovane's list");
        // A folder entry may have no components and then means the destination itself; Other
        // entries are never made. Neither has a link text to check.
        if (e.type == ArchiveEntry::Folder || e.type == ArchiveEntry::Other) return at;
        if (at.empty()) return outside(e.name);  // a file cannot replace the destination
        if (e.type == ArchiveEntry::Symlink && !linkTextStaysInside(parentOf(at), e.linkText, kHostRules))
            return outside(e.name);
        // A hard link's text names its target from the top of the archive, not from the link's own
        // folder, so it is split like an entry name and parentOf plays no part.
        if (e.type == ArchiveEntry::HardLink) {
            Components target;
            if (splitEntryName(e.linkText, kHostRules, target) != NameFault::None || target.empty())
                return outside(e.name);
        }
        return at;
    }

    // Reads headers only and never calls r.Read, so damage in a file's data may come to light only
    // in makeAll.
    base::Expected<void> checkAll(ArchiveReader& r) const {
        ArchiveEntry e;
        for (;;) {
            auto more = r.Next(e);
            if (!more) return more.error();
            if (!*more) return {};
            if (auto ok = judge(e); !ok) return ok.error();
        }
    }

    // A failure returns at once and leaves the earlier entries on disk; run calls Undo for them.
    base::Expected<void> makeAll(ArchiveReader& r, ConfinedFolder& folder) {
        const LookFn look = [&folder](const Components& at) { return folder.Look(at); };
        ArchiveEntry e;
        for (;;) {
            auto more = r.Next(e);
            if (!more) return more.error();
            if (!*more) break;
            // This is a separate reading of the archive, so the verdict of checkAll is not relied
            // on. judge also yields the components that make needs.
            auto at = judge(e);
            if (!at) return at.error();
            if (auto ok = make(r, folder, look, e, *at); !ok) return ok;
        }
        // A link judged early may lead elsewhere once later entries exist
        // (a missing element made a link after it): every link is judged
        // again on the finished tree.
        for (const auto& link : links_) {
            DiskNode now = folder.Look(link.at);
            if (now.kind != DiskNode::Link || now.linkText != link.text) continue;  // replaced since
            if (!resolveLink(parentOf(link.at), link.text, kHostRules, look)) return outside(link.name);
        }
        return {};
    }

    const std::vector<std::string>& written() const { return written_; }

private:
    base::Expected<void> make(ArchiveReader& r, ConfinedFolder& folder, const LookFn& look,
                              const ArchiveEntry& e, const Components& at) {
        auto context = [&](const base::Error& err) {
            return base::Error("extract " + base::Quote(e.name) + ": " + err.what());
        };
        switch (e.type) {
            case ArchiveEntry::Other:
                return {};  // devices and pipes are never made
            case ArchiveEntry::Folder:
                if (auto ok = folder.MakeFolders(at); !ok) return context(ok.error());
                // Returns before the bookkeeping at the end, so written_ names files and links but
                // no folders.
                return {};
            case ArchiveEntry::File: {
                auto data = [&r](char* buf, std::size_t n) { return r.Read(buf, n); };
                // Keeps the nine permission bits and drops set-user-ID and the like, then adds
                // owner write: 0444 becomes 0644, and 04755 becomes 0755. The data is pulled
                // straight from the reader, so it must be consumed before the next r.Next.
                if (auto ok = folder.WriteFile(at, (e.perm & 0777) | 0200, data); !ok)
                    return context(ok.error());
                break;
            }
            case ArchiveEntry::Symlink: {
                // judge saw only the text; this follows the links already on disk, and has to come
                // before the link itself is made.
                auto lands = resolveLink(parentOf(at), e.linkText, kHostRules, look);
                if (!lands) return outside(e.name);
                // Windows distinguishes links to folders from links to files, so the kind of the
                // target is looked up before the link is made.
                bool toFolder = folder.Look(*lands).kind == DiskNode::Folder;
                if (auto ok = folder.MakeSymlink(at, e.linkText, toFolder); !ok) return context(ok.error());
                links_.push_back({e.name, at, e.linkText});
                break;
            }
            case ArchiveEntry::HardLink: {
                // judge has already accepted this text, so the result is dropped and only the
                // components are used.
                Components target;
                (void)splitEntryName(e.linkText, kHostRules, target);
                if (auto ok = folder.MakeHardLink(at, target); !ok) return context(ok.error());
                break;
            }
        }
        std::string name = joinComponents(at);
        // An archive may hold the same name twice; it is listed once, at the place of its first
        // appearance.
        if (seen_.insert(name).second) written_.push_back(name);
        return {};
    }

    struct madeLink {
        std::string name;
        Components at;
        std::string text;
    };
    // Used only in the text of refusals; the folder that is written to is passed to makeAll.
    std::string dest_;
    std::vector<madeLink> links_;
    std::vector<std::string> written_;
    std::set<std::string> seen_;
};

base::Expected<void> run(const OpenReader& open, const std::string& dest, std::vector<std::string>* written) {
    if (written) written->clear();
    extraction x(dest);
    {
        // The block closes the first reader before the archive is opened again. The destination is
        // opened only after both steps, so a name refused here leaves it untouched.
        auto first = open();
        if (!first) return first.error();
        if (auto ok = x.checkAll(**first); !ok) return ok;
    }
    auto second = open();
    if (!second) return second.error();
    auto folder = ConfinedFolder::Open(dest, true);
    if (!folder) return folder.error();
    if (auto ok = x.makeAll(**second, **folder); !ok) {
        (*folder)->Undo();
        return ok;
    }
    // Reached only on success; with the clear at the top, a failure leaves the caller's list
    // empty.
    if (written) *written = x.written();
    return {};
}

}  // namespace

base::Expected<void> Extract(const std::string& archive, const std::string& dest, ArchiveFormat format,
                             std::vector<std::string>* written) {
    return run([&] { return ArchiveReader::Open(archive, format); }, dest, written);
}

// The bytes are read twice, once for each reader, so data must stay valid and unchanged until the
// call returns.
base::Expected<void> extractBytes(const void* data, std::size_t size, const std::string& dest,
                                  ArchiveFormat format, std::vector<std::string>* written) {
    return run([&] { return ArchiveReader::OpenBytes(data, size, format); }, dest, written);
}

}  // namespace trovane::download
