// libarchive linked in statically; names are asked for as UTF-8 (or UTF-16)
// so that they reach Windows as written.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <archive.h>
#include <archive_entry.h>

#include "base/text.h"
#include "download/archive_reader.h"
#include "platform/system.h"

namespace trovane::download {
namespace {

// Reads ZIP and gzip-compressed tar archives through libarchive and hands out entry names and link
// texts as UTF-8. For each of them, text takes the first form libarchive can supply: UTF-8, then
// wide characters converted by Narrow, then the raw bytes, and an empty string when there is none.
// Open and OpenBytes get a handle from start, open the source on it and pass the result to opened,
// which makes a reader or frees the handle. The reader then owns the handle, and its Read gives
// the data of the entry the last Next stopped at.
std::string text(const char* utf8, const wchar_t* w, const char* raw) {
    if (utf8) return utf8;
    if (w) return platform::Narrow(w);
    return raw ? raw : "";
}

class windowsReader final : public ArchiveReader {
public:
    explicit windowsReader(archive* a) : a_(a) {}
    ~windowsReader() override { archive_read_free(a_); }

    base::Expected<bool> Next(ArchiveEntry& out) override {
        archive_entry* e = nullptr;
        int rc = archive_read_next_header(a_, &e);
        if (rc == ARCHIVE_EOF) return false;
        // ARCHIVE_WARN is -20 and real failures lie below it, such as ARCHIVE_FATAL at -30, so an
        // entry that only raised a warning is kept.
        if (rc < ARCHIVE_WARN) return base::Error(why("bad entry"));
        out.name =
            text(archive_entry_pathname_utf8(e), archive_entry_pathname_w(e), archive_entry_pathname(e));
        std::string hard =
            text(archive_entry_hardlink_utf8(e), archive_entry_hardlink_w(e), archive_entry_hardlink(e));
        const auto type = archive_entry_filetype(e);
        // The same ArchiveEntry is filled again for each entry, so an old link text must be
        // removed for files and folders.
        out.linkText.clear();
        // An empty text means no hard link. This comes before the type tests because a hard link
        // can also be marked as a regular file.
        if (!hard.empty()) {
            out.type = ArchiveEntry::HardLink;
            out.linkText = hard;
        } else if (type == AE_IFDIR) {
            out.type = ArchiveEntry::Folder;
        } else if (type == AE_IFLNK) {
            out.type = ArchiveEntry::Symlink;
            out.linkText =
                text(archive_entry_symlink_utf8(e), archive_entry_symlink_w(e), archive_entry_symlink(e));
        } else if (type == AE_IFREG) {
            out.type = ArchiveEntry::File;
        } else {
            out.type = ArchiveEntry::Other;
        }
        out.perm = static_cast<unsigned>(archive_entry_perm(e));
        return true;
    }

    base::Expected<std::size_t> Read(char* buf, std::size_t n) override {
        la_ssize_t got = archive_read_data(a_, buf, n);
        // Checked while the value is still signed; after the cast an error code would look like a
        // very large count.
        if (got < 0) return base::Error(why("bad data"));
        return static_cast<std::size_t>(got);
    }

private:
    std::string why(const char* otherwise) const {
        const char* text = archive_error_string(a_);
        return text ? base::ToLower(text) : otherwise;
    }
    archive* a_;
};

archive* start(ArchiveFormat format) {
    archive* a = archive_read_new();
    if (format == ArchiveFormat::Zip) {
        archive_read_support_format_zip(a);
    } else {
        // A tar.gz needs both: the filter undoes the gzip compression and the format reads the tar
        // entries inside.
        archive_read_support_filter_gzip(a);
        archive_read_support_format_tar(a);
    }
    return a;
}

// The handle passes to this function: it is freed on failure and belongs to the new reader on
// success.
base::Expected<std::unique_ptr<ArchiveReader>> opened(archive* a, int rc, const std::string& what) {
    if (rc != ARCHIVE_OK) {
        const char* why = archive_error_string(a);
        // The message lives in the handle, so it is copied before the handle is freed.
        std::string text = why ? base::ToLower(why) : "cannot read";
        archive_read_free(a);
        return base::Error("open " + what + ": " + text);
    }
    return std::unique_ptr<ArchiveReader>(new windowsReader(a));
}

}  // namespace

base::Expected<std::unique_ptr<ArchiveReader>> ArchiveReader::Open(const std::string& path,
                                                                   ArchiveFormat format) {
    archive* a = start(format);
    if (!a) return base::Error("libarchive: out of memory");
    // The wide form of the call lets a path hold characters outside the system's code page. Blocks
    // of 65536 bytes are read.
    return opened(a, archive_read_open_filename_w(a, platform::Wide(path).c_str(), 1 << 16), path);
}

base::Expected<std::unique_ptr<ArchiveReader>> ArchiveReader::OpenBytes(const void* data, std::size_t size,
                                                                        ArchiveFormat format) {
    archive* a = start(format);
    if (!a) return base::Error("libarchive: out of memory");
    // libarchive reads from data in place, so the buffer must stay valid as long as the reader.
    return opened(a, archive_read_open_memory(a, data, size), "archive in memory");
}

}  // namespace trovane::download
