// Extraction of ZIP and tar.gz archives the test writes with libarchive:
// ordinary entries, traversal refusals and links.
#include "download/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scratch.h"

namespace trovane::download {
namespace {

namespace fs = std::filesystem;

struct Item {
    std::string name;
    std::string content;  // for files
    char type = 'f';      // 'f' file, 'd' folder, 'l' symlink (content is the target)
};

void writeArchive(const std::string& path, ArchiveFormat format, const std::vector<Item>& items) {
    archive* a = archive_write_new();
    if (format == ArchiveFormat::Zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& it : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, it.name.c_str());
        if (it.type == 'd') {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else if (it.type == 'l') {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, it.content.c_str());
            archive_entry_set_perm(e, 0777);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(it.content.size()));
        }
        archive_write_header(a, e);
        if (it.type == 'f') archive_write_data(a, it.content.data(), it.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Extract, FilesAndFolders) {
    for (auto format : {ArchiveFormat::Zip, ArchiveFormat::TarGz}) {
        testsupport::ScratchDir dir;
        std::string arc = dir / "a.arc";
        writeArchive(arc, format, {{"bin/", "", 'd'}, {"bin/tool", "run"}, {"./a/../b.txt", "b"}});
        std::string dest = dir / "out/deep";
        std::vector<std::string> written;
        auto ok = Extract(arc, dest, format, &written);
        ASSERT_TRUE(ok) << ok.error().what();
        EXPECT_EQ(slurp(fs::path(dest) / "bin/tool"), "run");
        EXPECT_EQ(slurp(fs::path(dest) / "b.txt"), "b");
        EXPECT_EQ(written, (std::vector<std::string>{"bin/tool", "b.txt"}));
    }
}

TEST(Extract, RefusesWhatLeavesTheDestination) {
    struct Case {
        std::vector<Item> items;
        std::string refused;
        ArchiveFormat format;
    } cases[] = {
        {{{"ok.txt", "1"}, {"../../x.dll", "evil"}}, "../../x.dll", ArchiveFormat::Zip},
        {{{"/etc/evil", "evil"}}, "/etc/evil", ArchiveFormat::TarGz},
        {{{"up", "../..", 'l'}}, "up", ArchiveFormat::TarGz},
        {{{"abs", "/etc", 'l'}}, "abs", ArchiveFormat::TarGz},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        std::string arc = dir / "a.arc";
        writeArchive(arc, c.format, c.items);
        std::string dest = dir / "out";
        auto ok = Extract(arc, dest, c.format);
        ASSERT_FALSE(ok) << c.refused;
        EXPECT_EQ(ok.error().what(), "refusing to extract \"" + c.refused + "\" outside " + dest);
        EXPECT_FALSE(fs::exists(dir.path() / "x.dll"));
    }
    // An entry before the refused one stays.
    testsupport::ScratchDir dir;
    writeArchive(dir / "a.zip", ArchiveFormat::Zip, {{"ok.txt", "1"}, {"../x", "2"}});
    ASSERT_FALSE(Extract(dir / "a.zip", dir / "out", ArchiveFormat::Zip));
    EXPECT_TRUE(fs::exists(dir.path() / "out/ok.txt"));
}

TEST(Extract, NeverWritesThroughALinkInTheDestination) {
    testsupport::ScratchDir dir;
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "out/lib");
    writeArchive(dir / "a.tgz", ArchiveFormat::TarGz, {{"lib/evil.so", "x"}});
    auto ok = Extract(dir / "a.tgz", dir / "out", ArchiveFormat::TarGz);
    ASSERT_FALSE(ok);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere/evil.so"));

    // A link inside the destination is kept as a link.
    writeArchive(dir / "b.tgz", ArchiveFormat::TarGz, {{"lib.so.1", "x"}, {"lib.so", "lib.so.1", 'l'}});
    ASSERT_TRUE(Extract(dir / "b.tgz", dir / "out2", ArchiveFormat::TarGz));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "out2/lib.so"));
}

TEST(Extract, UnreadableArchive) {
    testsupport::ScratchDir dir;
    auto ok = Extract(dir / "missing.zip", dir / "out", ArchiveFormat::Zip);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().what().rfind("open " + (dir / "missing.zip") + ": ", 0), 0u) << ok.error().what();
}

}  // namespace
}  // namespace trovane::download
