// ZIP extraction on Windows: names that are harmless elsewhere but land
// somewhere else here (backslashes, drive letters, UNC, device and 8.3 short
// names, streams, trailing dots), and links planted in the destination.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/text.h"
#include "download/archive.h"
#include "support/archives.h"
#include "support/scratch.h"

namespace trovane::download {
namespace {

namespace fs = std::filesystem;

void writeZip(const fs::path& path, const std::vector<std::string>& names) {
    std::vector<testsupport::ArchiveItem> items;
    for (const auto& name : names)
        items.push_back({name, "x"});
    testsupport::writeArchive(path, testsupport::Packing::Zip, items);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out[it->path().lexically_relative(root).generic_string()] =
            it->is_directory() ? "folder" : "file " + slurp(it->path());
    return out;
}

// reported is the name as the ZIP library on Windows hands it over, with "/"
// for every "\\".
std::string reported(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

TEST(ExtractWindows, RefusesWindowsFormsOfLeaving) {
    const char* refused[] = {"..\\x.dll",        "a\\..\\..\\x.dll",
                             "C:\\x.dll",        "C:x.dll",
                             "\\x.dll",          "\\\\server\\share\\x.dll",
                             "\\\\?\\C:\\x.dll", "NUL",
                             "sub\\com1.txt",    "a.txt:stream",
                             "x.dll::$DATA",     "x.dll.",
                             "x.dll ",           "PROGRA~1\\x.dll"};
    for (const char* name : refused) {
        testsupport::ScratchDir dir;
        dir.write("parent/victim.txt", "victim");
        const fs::path parent = dir.path() / "parent";
        const auto before = snapshot(parent);
        writeZip(dir / "a.zip", {"ok.txt", name});
        std::string dest = (parent / "out").string();
        auto ok = Extract(dir / "a.zip", dest, ArchiveFormat::Zip);
        ASSERT_FALSE(ok) << name;
        EXPECT_EQ(ok.error().what(),
                  "refusing to extract " + base::Quote(reported(name)) + " outside " + dest)
            << name;
        EXPECT_EQ(snapshot(parent), before) << name;  // nothing before it stays either
        EXPECT_FALSE(fs::exists(dir.path() / "x.dll")) << name;
    }
}

// "PROGRA~1" may be the short name of "Program Files" in the destination:
// the entry would land in another element than the one it names.
TEST(ExtractWindows, RefusesShortNamesOfExistingFolders) {
    testsupport::ScratchDir dir;
    dir.write("out/Program Files/keep.txt", "keep");
    const auto before = snapshot(dir.path() / "out");
    writeZip(dir / "a.zip", {"PROGRA~1/keep.txt"});
    auto ok = Extract(dir / "a.zip", dir / "out", ArchiveFormat::Zip);
    ASSERT_FALSE(ok);
    EXPECT_EQ(snapshot(dir.path() / "out"), before);
}

TEST(ExtractWindows, NeverEntersAPlantedLink) {
    testsupport::ScratchDir dir;
    dir.write("parent/victim.txt", "victim");
    const fs::path out = dir.path() / "parent" / "out";
    fs::create_directories(out);
    const std::wstring link = (out / "up").wstring();
    // Some systems (Wine among them) report success and make no link.
    CreateSymbolicLinkW(link.c_str(), L"..",
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attrs = GetFileAttributesW(link.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system makes no symbolic links here";
    writeZip(dir / "a.zip", {"up/victim.txt", "up/new.txt"});
    auto ok = Extract(dir / "a.zip", out.string(), ArchiveFormat::Zip);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().what(),
              "extract \"up/victim.txt\": refusing to follow the link " + (out / "up").string());
    EXPECT_EQ(slurp(dir.path() / "parent" / "victim.txt"), "victim");
    EXPECT_FALSE(fs::exists(dir.path() / "parent" / "new.txt"));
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
