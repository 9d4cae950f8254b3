// Extraction of ZIP and tar.gz archives the test writes with libarchive:
// ordinary entries, then hostile archives extracted into a folder inside a
// sealed parent, which must come out exactly as it went in.
#include "download/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "base/text.h"
#include "support/archives.h"
#include "support/scratch.h"

namespace trovane::download {
namespace {

namespace fs = std::filesystem;

using Item = testsupport::ArchiveItem;

// Translates the format that Extract takes into the packing of the test support; whatever is not
// Zip is written as tar.gz.
void writeArchive(const fs::path& path, ArchiveFormat format, const std::vector<Item>& items) {
    testsupport::writeArchive(
        path, format == ArchiveFormat::Zip ? testsupport::Packing::Zip : testsupport::Packing::TarGz, items);
}

std::string slurp(const fs::path& p) {
    // Binary mode keeps line ends as they are on Windows too. A file that cannot be opened reads
    // as "", the same as an empty one.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// snapshot: every entry below root (links not followed) with its kind, link
// text or content and permissions.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by relative path, so the order in which the folder is walked does not matter and two
    // snapshots compare with ==.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Describes the link itself, not its target: a link to ".." is recorded as a link, and one
        // that points nowhere is recorded too.
        const auto st = it->symlink_status();
        const std::string rel = it->path().lexically_relative(root).generic_string();
        // Written in decimal, so mode 0600 shows as 384 when a comparison fails.
        const auto perms = std::to_string(static_cast<int>(st.permissions()));
        if (fs::is_symlink(st)) {
            out[rel] = "link " + fs::read_symlink(it->path()).generic_string();
        } else if (fs::is_directory(st)) {
            out[rel] = "folder " + perms;
        } else {
            out[rel] = "file " + perms + " " + slurp(it->path());
        }
    }
    return out;
}

// Sealed: a parent folder holding a file beside the destination (and a
// private one), then the destination inside it.
struct Sealed {
    // Members are initialised in this order, and each path below is built from an earlier one, so
    // the order must stay.
    testsupport::ScratchDir dir;
    fs::path parent = dir.path() / "parent";
    // Only a name at first: Extract creates the folder, unless the test has made it beforehand.
    std::string dest = (parent / "dest").string();
    // Lies beside the parent, not in it, so writing the archive does not show up in a snapshot of
    // the parent.
    std::string arc = dir / "a.arc";
    Sealed() {
        dir.write("parent/victim.txt", "victim");
        dir.write("parent/secret", "secret");
        fs::permissions(parent / "secret", fs::perms(0600));
        // Gives the parent a real folder "sub", so an entry "up/sub/" that went through a link to
        // the parent would meet an existing folder.
        dir.write("parent/sub/keep.txt", "keep");
    }
};

TEST(Extract, FilesAndFolders) {
    for (auto format : {ArchiveFormat::Zip, ArchiveFormat::TarGz}) {
        testsupport::ScratchDir dir;
        std::string arc = dir / "a.arc";
        // The last name leaves "a" again and comes down to "b.txt": a ".." is fine as long as the
        // path stays inside.
        writeArchive(arc, format, {{"bin/", "", 'd'}, {"bin/tool", "run"}, {"./a/../b.txt", "b"}});
        // Neither "out" nor "deep" exists, so Extract has to create both levels.
        std::string dest = dir / "out/deep";
        std::vector<std::string> written;
        auto ok = Extract(arc, dest, format, &written);
        ASSERT_TRUE(ok) << ok.error().what();
        EXPECT_EQ(slurp(fs::path(dest) / "bin/tool"), "run");
        EXPECT_EQ(slurp(fs::path(dest) / "b.txt"), "b");
        // The list holds cleaned names in archive order and leaves out the folder "bin/".
        EXPECT_EQ(written, (std::vector<std::string>{"bin/tool", "b.txt"}));
    }
}

TEST(Extract, RefusesWhatLeavesTheDestination) {
    struct Case {
        std::vector<Item> items;
        // The name as stored in the archive, since the error quotes it before any cleaning. For a
        // link it is the link's own name, not its target.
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
        // Called without a list: the last argument is optional.
        auto ok = Extract(arc, dest, c.format);
        ASSERT_FALSE(ok) << c.refused;
        EXPECT_EQ(ok.error().what(), "refusing to extract \"" + c.refused + "\" outside " + dest);
        EXPECT_FALSE(fs::exists(dir.path() / "x.dll"));
        // Entries before the refused one are not left behind.
        EXPECT_FALSE(fs::exists(dest));
    }
}

// A hostile archive fails with its one-line error, the sealed parent is as
// it was (nothing written, replaced or left behind) and the destination is
// gone again, or as it was when it existed before.
struct Hostile {
    const char* title;
    std::vector<Item> items;
    // A function because the error contains the destination's path, which is known only once the
    // scratch folder exists.
    std::function<std::string(const std::string& dest)> error;
    // Prepares the destination before extraction; when null, the destination does not exist yet.
    std::function<void(const Sealed&)> plant = nullptr;
    ArchiveFormat format = ArchiveFormat::TarGz;
};

// Quotes the name as Extract's errors do, so the expected text stays equal for names that need
// escaping.
std::string outside(const std::string& name, const std::string& dest) {
    return "refusing to extract " + base::Quote(name) + " outside " + dest;
}

// Runs one case in a sealed parent of its own. Planting comes before the snapshot, so planted
// links count as the earlier state that a refusal has to preserve.
void expectRefused(const Hostile& c) {
    Sealed s;
    if (c.plant) c.plant(s);
    const auto before = snapshot(s.parent);
    writeArchive(s.arc, c.format, c.items);
    // Filled beforehand to show that a failed extraction empties the caller's list and does not
    // just leave it alone.
    std::vector<std::string> written = {"stale"};
    auto ok = Extract(s.arc, s.dest, c.format, &written);
    ASSERT_FALSE(ok) << c.title;
    EXPECT_EQ(ok.error().what(), c.error(s.dest)) << c.title;
    // Covers both outcomes for the destination: absent before, it must be gone again; planted
    // before, it must hold the same links and nothing more.
    EXPECT_EQ(snapshot(s.parent), before) << c.title;
    EXPECT_TRUE(written.empty()) << c.title;
}

TEST(Extract, HostileArchivesChangeNothing) {
    // Some rows build on what a name would do later. A hard link "h" to the victim shares its
    // content, so writing "h" next would change it. "a\n../victim.txt" would read as two lines in
    // a list with one name per line. "sub/up" starts in dest/sub, where one ".." reaches dest and
    // the second leaves it.
    const std::vector<Hostile> cases = {
        {"traversal after good entries",
         {{"bin/", "", 'd'}, {"bin/tool", "x"}, {"../victim.txt", "evil"}},
         [](auto& d) { return outside("../victim.txt", d); },
         nullptr,
         ArchiveFormat::Zip},
        {"absolute name",
         {{"/etc/trovane-evil", "evil"}},
         [](auto& d) { return outside("/etc/trovane-evil", d); }},
        {"hard link out by text",
         {{"h", "../victim.txt", 'h'}, {"h", "evil"}},
         [](auto& d) { return outside("h", d); }},
        {"newline in a name (a forged list line)",
         {{"a\n../victim.txt", "evil"}},
         [](auto&) {
             return std::string("refusing to extract \"a\\n../victim.txt\": control character in the name");
         }},
        {"the installed-files list",
         {{".trovane-files", "../victim.txt\n"}},
         [](auto&) {
             return std::string("refusing to extract \".trovane-files\": the name of trovane's list");
         }},
        {"\"..\" in a link's text",
         {{"sub/", "", 'd'}, {"sub/up", "../../victim.txt", 'l'}},
         [](auto& d) { return outside("sub/up", d); }},
        {"absolute link text", {{"abs", "/etc", 'l'}}, [](auto& d) { return outside("abs", d); }},
        {"a duplicate turning a file into a link out",
         {{"x", "1"}, {"x", "..", 'l'}},
         [](auto& d) { return outside("x", d); }},
    };
    for (const auto& c : cases)
        expectRefused(c);
}

// Links inside the archive that read as staying inside but lead out once
// resolved on disk, and links planted in the destination beforehand.
TEST(Extract, HostileLinksChangeNothing) {
    // Plants dest/up pointing at "..", which is the sealed parent, so "up/victim.txt" looks like a
    // path inside but names the victim.
    auto plantUp = [](const Sealed& s) {
        fs::create_directories(s.dest);
        fs::create_directory_symlink("..", fs::path(s.dest) / "up");
    };
    // Text and disk disagree about "L/..": as text it cancels to dest, but L is dest itself, so
    // its ".." is the parent. In the second row X does not exist when A is read; X -> L -> "."
    // later makes A the parent, and the error names A. In the third, three steps up from d/e pass
    // d and dest and reach the parent. The planted rows name no outside path, so their error is
    // about following the link.
    const std::vector<Hostile> cases = {
        {"link chain L -> ., U1 -> L/..",
         {{"ok.txt", "1"},
          {"L", ".", 'l'},
          {"U1", "L/..", 'l'},
          {"U2", "U1/..", 'l'},
          {"U2/victim.txt", "evil"}},
         [](auto& d) { return outside("U1", d); }},
        {"chain made good only by a later link",
         {{"L", ".", 'l'}, {"A", "X/..", 'l'}, {"X", "L", 'l'}},
         [](auto& d) { return outside("A", d); }},
        {"chain through a folder link",
         {{"d/e/", "", 'd'}, {"in", "d/e", 'l'}, {"out", "in/../../..", 'l'}},
         [](auto& d) { return outside("out", d); }},
        {"file through a planted link",
         {{"up/victim.txt", "evil"}},
         [](auto& d) { return "extract \"up/victim.txt\": refusing to follow the link " + d + "/up"; },
         plantUp},
        {"hard link through a planted link",
         {{"h", "up/victim.txt", 'h'}, {"h", "evil"}},
         [](auto& d) { return "extract \"h\": link " + d + "/h: refusing to follow the link " + d + "/up"; },
         plantUp},
        {"folder through a planted link",
         {{"up/sub/", "", 'd'}},
         [](auto& d) { return "extract \"up/sub/\": refusing to follow the link " + d + "/up"; },
         plantUp},
    };
    for (const auto& c : cases)
        expectRefused(c);
}

// What is already in the destination is replaced, never written through:
// a second name of a file outside keeps that file as it was.
TEST(Extract, ReplacesAPlantedHardLinkInsteadOfWritingThroughIt) {
    Sealed s;
    fs::create_directories(s.dest);
    // Both names now share one file, so opening "hl" and truncating it would empty victim.txt as
    // well. Only removing the name and creating a new file keeps them apart.
    fs::create_hard_link(s.parent / "victim.txt", fs::path(s.dest) / "hl");
    writeArchive(s.arc, ArchiveFormat::TarGz, {{"hl", "new"}});
    auto ok = Extract(s.arc, s.dest, ArchiveFormat::TarGz);
    ASSERT_TRUE(ok) << ok.error().what();
    EXPECT_EQ(slurp(s.parent / "victim.txt"), "victim");
    EXPECT_EQ(slurp(fs::path(s.dest) / "hl"), "new");
}

TEST(Extract, ReplacesLinksAndFiles) {
    Sealed s;
    fs::create_directories(s.dest);
    // Resolved from dest, this points at parent/secret, whose content and mode are checked after
    // the extraction.
    fs::create_symlink("../secret", fs::path(s.dest) / "planted");
    // Order matters: the file "s" takes the place of the link "s" and must leave its target "t"
    // alone, "a" becomes a link to "b" before "b" exists, "h" needs "b" already written, and of
    // the two "x" the last wins.
    writeArchive(s.arc, ArchiveFormat::TarGz,
                 {{"planted", "new"},
                  {"t", "keep"},
                  {"s", "t", 'l'},
                  {"s", "over the link"},
                  {"a", "1"},
                  {"a", "b", 'l'},
                  {"b", "2"},
                  {"h", "b", 'h'},
                  {"x", "1"},
                  {"x", "2"}});
    std::vector<std::string> written;
    auto ok = Extract(s.arc, s.dest, ArchiveFormat::TarGz, &written);
    ASSERT_TRUE(ok) << ok.error().what();
    const fs::path d = s.dest;
    EXPECT_EQ(slurp(s.parent / "secret"), "secret");
    EXPECT_EQ(fs::status(s.parent / "secret").permissions(), fs::perms(0600));
    // Reading the content alone would not show whether the link was replaced or followed, so its
    // kind is checked as well.
    EXPECT_FALSE(fs::is_symlink(d / "planted"));
    EXPECT_EQ(slurp(d / "planted"), "new");
    EXPECT_FALSE(fs::is_symlink(d / "s"));
    EXPECT_EQ(slurp(d / "s"), "over the link");
    EXPECT_EQ(slurp(d / "t"), "keep");
    EXPECT_EQ(fs::read_symlink(d / "a"), "b");
    // Compares the identity of the files, not their content: a copy of "b" would fail here.
    EXPECT_TRUE(fs::equivalent(d / "h", d / "b"));
    EXPECT_EQ(slurp(d / "x"), "2");
    // Ten entries give seven names: one that comes again is listed once, at its first place, and
    // links are listed like files.
    EXPECT_EQ(written, (std::vector<std::string>{"planted", "t", "s", "a", "b", "h", "x"}));
}

TEST(Extract, KeepsLinksThatStayInside) {
    testsupport::ScratchDir dir;
    // "bin/tool" climbs from bin to dest and goes down into lib, so its ".." stays inside; no
    // entry creates "bin/", so Extract has to. "self" pointing at "." is allowed, as it does not
    // lead out.
    writeArchive(dir / "b.tgz", ArchiveFormat::TarGz,
                 {{"lib/", "", 'd'},
                  {"lib/lib.so.1", "x"},
                  {"lib/lib.so", "lib.so.1", 'l'},
                  {"bin/tool", "../lib/lib.so", 'l'},
                  {"self", ".", 'l'}});
    ASSERT_TRUE(Extract(dir / "b.tgz", dir / "out2", ArchiveFormat::TarGz));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "out2/lib/lib.so"));
    // Reads through two links, bin/tool to lib/lib.so to lib.so.1, so both must resolve on disk.
    EXPECT_EQ(slurp(dir.path() / "out2/bin/tool"), "x");
}

TEST(Extract, UnreadableArchive) {
    testsupport::ScratchDir dir;
    auto ok = Extract(dir / "missing.zip", dir / "out", ArchiveFormat::Zip);
    ASSERT_FALSE(ok);
    // Only the start is compared, because the reason after the colon may differ between systems.
    EXPECT_EQ(ok.error().what().rfind("open " + (dir / "missing.zip") + ": ", 0), 0u) << ok.error().what();
}

}  // namespace
}  // namespace trovane::download
