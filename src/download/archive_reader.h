// One archive read entry by entry through libarchive: loaded on first use on
// POSIX systems, linked in on Windows. Names come as UTF-8 where the archive
// says what they are.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/expected.h"
#include "download/archive.h"

namespace trovane::download {

struct ArchiveEntry {
    enum Type { File, Folder, Symlink, HardLink, Other } type = Other;
    std::string name;
    std::string linkText;  // a symbolic link's text or a hard link's target name
    unsigned perm = 0;
};

class ArchiveReader {
public:
    // Open reads the file at path; OpenBytes reads size bytes at data, which
    // must outlive the reader.
    static base::Expected<std::unique_ptr<ArchiveReader>> Open(const std::string& path, ArchiveFormat format);
    static base::Expected<std::unique_ptr<ArchiveReader>> OpenBytes(const void* data, std::size_t size,
                                                                    ArchiveFormat format);
    virtual ~ArchiveReader() = default;

    // Next moves to the next entry: false at the end. An error names what.
    virtual base::Expected<bool> Next(ArchiveEntry& entry) = 0;
    // Read gives up to n bytes of the current entry's data, 0 at its end.
    virtual base::Expected<std::size_t> Read(char* buf, std::size_t n) = 0;
};

}  // namespace trovane::download
