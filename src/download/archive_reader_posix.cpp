// libarchive is loaded on first use, so that commands which unpack nothing do
// not pay for loading it (and its libraries) at start-up.
#include <archive.h>
#include <archive_entry.h>

#include <mutex>

#include "base/text.h"
#include "download/archive_reader.h"
#include "download/lazy_lib.h"

namespace trovane::download {
namespace {

// Reads ZIP and gzip-compressed tar archives through libarchive functions that are looked up at
// run time. The first call of arc() fills one process-wide table of function pointers, or leaves a
// message in err. Open and OpenBytes both go through start, which checks err before it uses a
// pointer, and then through opened, which turns the handle into a reader or frees it. The reader's
// own methods call through the table without a check, because a reader can exist only after start
// has succeeded. Next has to come before Read, which gives the data of the entry Next stopped at.
struct Arc {
    decltype(&archive_read_new) readNew = nullptr;
    decltype(&archive_read_support_filter_gzip) filterGzip = nullptr;
    decltype(&archive_read_support_format_zip) formatZip = nullptr;
    decltype(&archive_read_support_format_tar) formatTar = nullptr;
    decltype(&archive_read_open_filename) openFilename = nullptr;
    decltype(&archive_read_open_memory) openMemory = nullptr;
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

// call_once makes the first use from several threads load the library once, while the others wait.
// A failure is kept as well: later calls see the same err and loading is not tried again.
const Arc& arc() {
    static Arc a;
    static std::once_flag once;
    std::call_once(once, [] {
        auto lib = LazyLib::Open("libarchive.so.13");
        if (!lib) {
            a.err = lib.error().what();
            return;
        }
        // The chain stops at the first name that cannot be bound, leaving the later pointers null.
        // Setting err then keeps start from using a partly filled table.
        bool ok = lib->Bind(a.readNew, "archive_read_new") &&
                  lib->Bind(a.filterGzip, "archive_read_support_filter_gzip") &&
                  lib->Bind(a.formatZip, "archive_read_support_format_zip") &&
                  lib->Bind(a.formatTar, "archive_read_support_format_tar") &&
                  lib->Bind(a.openFilename, "archive_read_open_filename") &&
                  lib->Bind(a.openMemory, "archive_read_open_memory") &&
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

// Owns the archive handle and frees it in the destructor. It relies on the handle having been
// opened successfully.
class posixReader final : public ArchiveReader {
public:
    explicit posixReader(archive* a) : a_(a) {}
    ~posixReader() override { arc().readFree(a_); }

    base::Expected<bool> Next(ArchiveEntry& out) override {
        archive_entry* e = nullptr;
        int rc = arc().nextHeader(a_, &e);
        if (rc == ARCHIVE_EOF) return false;
        // libarchive's codes fall as they get worse: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25 and
        // ARCHIVE_FATAL -30. An entry with a mere warning is therefore still used, while the other
        // two end the reading.
        if (rc < ARCHIVE_WARN) return base::Error(why("bad entry"));
        const char* name = arc().pathname(e);
        out.name = name ? name : "";
        const char* hard = arc().hardlink(e);
        const auto type = arc().filetype(e);
        // The caller reuses one ArchiveEntry for the whole archive, so the link text of the
        // previous entry must not stay behind.
        out.linkText.clear();
        // Tested before the file type, because a hard link can carry the type of a regular file
        // and would otherwise be taken for a file of its own.
        if (hard && *hard) {
            out.type = ArchiveEntry::HardLink;
            out.linkText = hard;
        } else if (type == AE_IFDIR) {
            out.type = ArchiveEntry::Folder;
        } else if (type == AE_IFLNK) {
            out.type = ArchiveEntry::Symlink;
            const char* text = arc().symlink(e);
            out.linkText = text ? text : "";
        } else if (type == AE_IFREG) {
            out.type = ArchiveEntry::File;
        } else {
            out.type = ArchiveEntry::Other;
        }
        out.perm = static_cast<unsigned>(arc().perm(e));
        return true;
    }

    base::Expected<std::size_t> Read(char* buf, std::size_t n) override {
        la_ssize_t got = arc().readData(a_, buf, n);
        // Any negative result is an error here, even a warning. The test must precede the cast,
        // which would turn -30 into a huge byte count.
        if (got < 0) return base::Error(why("bad data"));
        return static_cast<std::size_t>(got);
    }

private:
    // libarchive may have no message for the handle; the caller's fallback then stands in for the
    // null pointer.
    std::string why(const char* otherwise) const {
        const char* text = arc().errorString(a_);
        return text ? base::ToLower(text) : otherwise;
    }
    archive* a_;
};

// Registers only the requested format, so libarchive does not choose among others. The caller owns
// the returned handle until it passes it to opened.
base::Expected<archive*> start(ArchiveFormat format) {
    const Arc& A = arc();
    if (!A.err.empty()) return base::Error(A.err);
    archive* a = A.readNew();
    if (!a) return base::Error("libarchive: out of memory");
    if (format == ArchiveFormat::Zip) {
        A.formatZip(a);
    } else {
        A.filterGzip(a);
        A.formatTar(a);
    }
    return a;
}

// Takes over the handle in both outcomes: a failure frees it, a success gives it to the reader.
base::Expected<std::unique_ptr<ArchiveReader>> opened(archive* a, int rc, const std::string& what) {
    if (rc != ARCHIVE_OK) {
        const char* why = arc().errorString(a);
        // Copied before readFree, because the message belongs to the handle.
        std::string text = why ? base::ToLower(why) : "cannot read";
        arc().readFree(a);
        return base::Error("open " + what + ": " + text);
    }
    return std::unique_ptr<ArchiveReader>(new posixReader(a));
}

}  // namespace

base::Expected<std::unique_ptr<ArchiveReader>> ArchiveReader::Open(const std::string& path,
                                                                   ArchiveFormat format) {
    auto a = start(format);
    if (!a) return a.error();
    // 1 << 16 is the block size for reading the file, 65536 bytes.
    return opened(*a, arc().openFilename(*a, path.c_str(), 1 << 16), path);
}

base::Expected<std::unique_ptr<ArchiveReader>> ArchiveReader::OpenBytes(const void* data, std::size_t size,
                                                                        ArchiveFormat format) {
    auto a = start(format);
    if (!a) return a.error();
    return opened(*a, arc().openMemory(*a, data, size), "archive in memory");
}

}  // namespace trovane::download
