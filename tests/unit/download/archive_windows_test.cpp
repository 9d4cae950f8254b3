// ZIP extraction on Windows: names that are harmless elsewhere but leave the
// destination here (backslashes, drive letters, UNC and device names).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/text.h"
#include "download/archive.h"
#include "support/scratch.h"

namespace trovane::download {
namespace {

namespace fs = std::filesystem;

void writeZip(const std::string& path, const std::vector<std::string>& names) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& name : names) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 1);
        archive_write_header(a, e);
        archive_write_data(a, "x", 1);
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// reported is the name as the ZIP library on Windows hands it over, with "/"
// for every "\\".
std::string reported(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

TEST(ExtractWindows, RefusesWindowsFormsOfLeaving) {
    const char* refused[] = {"..\\x.dll", "a\\..\\..\\x.dll", "C:\\x.dll",
                             "C:x.dll",   "\\x.dll",          "\\\\server\\share\\x.dll",
                             "NUL",       "sub\\com1.txt",    "a.txt:stream"};
    for (const char* name : refused) {
        testsupport::ScratchDir dir;
        writeZip(dir / "a.zip", {"ok.txt", name});
        std::string dest = dir / "out";
        auto ok = Extract(dir / "a.zip", dest, ArchiveFormat::Zip);
        ASSERT_FALSE(ok) << name;
        EXPECT_EQ(ok.error().what(),
                  "refusing to extract " + base::Quote(reported(name)) + " outside " + dest)
            << name;
        EXPECT_TRUE(fs::exists(dir.path() / "out" / "ok.txt")) << name;  // entries before it stay
        EXPECT_FALSE(fs::exists(dir.path() / "x.dll")) << name;
    }
}

TEST(ExtractWindows, BackslashNamesLandInFolders) {
    testsupport::ScratchDir dir;
    writeZip(dir / "a.zip", {"bin\\tool.exe", "lib/./x\\..\\y.dll"});
    std::vector<std::string> written;
    ASSERT_TRUE(Extract(dir / "a.zip", dir / "out", ArchiveFormat::Zip, &written));
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "bin" / "tool.exe"));
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "lib" / "y.dll"));
    EXPECT_EQ(written, (std::vector<std::string>{"bin/tool.exe", "lib/y.dll"}));
}

}  // namespace
}  // namespace trovane::download
