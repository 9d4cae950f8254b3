// Archives the tests serve or extract, written with libarchive: a gzipped
// tar (pax) or a ZIP, its entries in the order given (a name may repeat, and
// any name may be written, hostile ones included).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace trovane::testsupport {

enum class Packing { TarGz, Zip };

struct ArchiveItem {
    std::string name;
    std::string content;  // a file's content, a link's text or a hard link's target
    char type = 'f';      // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link
    unsigned perm = 0;    // 0: 0644 for files, 0755 for folders, 0777 for links
};

// pack returns the archive's bytes.
inline std::string pack(Packing packing, const std::vector<ArchiveItem>& items) {
    std::string out;
    archive* a = archive_write_new();
    if (packing == Packing::Zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    // No padding after the last block: the bytes are the archive.
    archive_write_set_bytes_in_last_block(a, 1);
    auto append = [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    archive_write_open(a, &out, nullptr, append, nullptr);
    for (const auto& it : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, it.name.c_str());
        unsigned perm = it.perm;
        if (it.type == 'd') {
            archive_entry_set_filetype(e, AE_IFDIR);
            if (perm == 0) perm = 0755;
        } else if (it.type == 'l') {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, it.content.c_str());
            if (perm == 0) perm = 0777;
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            if (it.type == 'h') archive_entry_set_hardlink(e, it.content.c_str());
            if (it.type == 'f') archive_entry_set_size(e, static_cast<la_int64_t>(it.content.size()));
        }
        archive_entry_set_perm(e, perm == 0 ? 0644 : perm);
        archive_write_header(a, e);
        if (it.type == 'f') archive_write_data(a, it.content.data(), it.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// packFiles packs regular files, in the order of their names.
inline std::string packFiles(Packing packing, const std::map<std::string, std::string>& files,
                             unsigned perm = 0644) {
    std::vector<ArchiveItem> items;
    for (const auto& [name, content] : files)
        items.push_back({name, content, 'f', perm});
    return pack(packing, items);
}

// writeArchive writes the packed archive to path.
inline void writeArchive(const std::filesystem::path& path, Packing packing,
                         const std::vector<ArchiveItem>& items) {
    std::ofstream(path, std::ios::binary) << pack(packing, items);
}

}  // namespace trovane::testsupport
