/*
 * Tests how catalog files are found, read and laid over the built-in catalog. LoadFrom takes
 * overlay folders, which may be missing, and explicit paths, which must load; later files win over
 * earlier ones. LoadWith takes options instead of the folder list: machine and user folders,
 * whether the caller is privileged, and where to put warnings about overlays it passes over. Most
 * tests write files into a scratch folder, load them, and compare the merged catalog or the exact
 * error message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/text.h"
#include "catalog/internal.h"
#include "fixtures.h"

namespace trovane::catalog {
namespace {

using testing::MustParse;
using testing::ScratchDir;

// One list item in flow style. The values go in unquoted, so they must be plain YAML words.
std::string app(const std::string& id, const std::string& name) {
    return "  - {id: " + id + ", name: " + name + ", linux: {sources: [{provider: apt, id: " + id + "}]}}\n";
}

std::string overlay(const std::string& id, const std::string& name) {
    return "apps:\n" + app(id, name);
}

// An unknown name is recorded as a failure and yields an empty application, so the caller can go
// on reading fields. That one is static so that the returned reference outlives the call; a found
// one must not be used after the catalog is gone.
const App& mustGet(const Catalog& c, const std::string& name) {
    static const App none;
    auto found = c.Get(name);
    EXPECT_TRUE(found.has_value()) << name;
    return found ? **found : none;
}

// Ids are compared in lower case, so "CHROME" belongs between other ids in c, not ahead of all the
// lower-case ones as byte order would have it.
bool sortedByLowerID(const Catalog& c) {
    return std::is_sorted(c.Apps.begin(), c.Apps.end(), [](const AppRef& a, const AppRef& b) {
        return base::ToLower(a->ID) < base::ToLower(b->ID);
    });
}

TEST(YamlFilesIn, YamlThenYmlSortedByPath) {
    ScratchDir d;
    for (const char* name :
         {"b.yml", "a.yaml", "a.yml", "X.YAML", ".hidden.yaml", "notes.txt", "c.yml.bak"}) {
        d.write(name, "apps: []\n");
    }
    d.write("sub/deep.yaml", "apps: []\n");
    // Four of the seven files count. The extension must match in lower case and come last, which
    // rules out X.YAML and c.yml.bak; a leading dot does not hide a file, and subfolders are not
    // searched.
    EXPECT_EQ(yamlFilesIn(d.str()),
              (std::vector<std::string>{d / ".hidden.yaml", d / "a.yaml", d / "a.yml", d / "b.yml"}));
    // A path that is missing or is no folder gives an empty list here, not an error.
    EXPECT_TRUE(yamlFilesIn(d / "missing").empty());
    EXPECT_TRUE(yamlFilesIn(d / "notes.txt").empty());
}

TEST(LoadFrom, MissingOverlayDirectoriesContributeNothing) {
    ScratchDir d;
    auto plain = LoadFrom({d / "nope", d / "also-nope"}, {});
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    auto embedded = Embedded();
    ASSERT_TRUE(embedded.ok()) << embedded.error().message;
    // With nothing to add, the result is as large as the built-in catalog, which every load starts
    // from.
    EXPECT_EQ(plain->Apps.size(), embedded->Apps.size());
}

TEST(LoadFrom, LaterFilesOverrideEarlierOnes) {
    ScratchDir d;
    // Four files define the same id, each with its own name, so the name that survives tells which
    // file was merged last. The machine folder comes first, then the user's, then the explicit
    // paths.
    d.write("machine/site.yaml", overlay("zz-site", "machine") + app("zz-machine-only", "M"));
    d.write("user/site.yaml", overlay("ZZ-Site", "user"));
    d.write("cli/b.yml", overlay("zz-site", "from-b"));
    d.write("cli/a.yaml", overlay("zz-site", "from-a"));

    auto dirsOnly = LoadFrom({d / "machine", d / "user"}, {});
    ASSERT_TRUE(dirsOnly.ok()) << dirsOnly.error().message;
    EXPECT_EQ(mustGet(*dirsOnly, "zz-site").Name, "user");
    // Ids match without regard to case, but the record is replaced with its own spelling: zz-site
    // becomes ZZ-Site.
    EXPECT_EQ(mustGet(*dirsOnly, "zz-site").ID, "ZZ-Site");
    EXPECT_EQ(mustGet(*dirsOnly, "zz-machine-only").Name, "M");

    auto all = LoadFrom({d / "machine", d / "user"}, {d / "cli"});
    ASSERT_TRUE(all.ok()) << all.error().message;
    EXPECT_EQ(mustGet(*all, "zz-site").Name, "from-b") << "a.yaml loads before b.yml";
    // The explicit folder only redefines an id that is already there, so the count must not grow.
    EXPECT_EQ(all->Apps.size(), dirsOnly->Apps.size());
    EXPECT_TRUE(sortedByLowerID(*all));
}

TEST(LoadFrom, OverrideOfABuiltInEntryReplacesItWhole) {
    ScratchDir d;
    auto builtin = Embedded();
    ASSERT_TRUE(builtin.ok()) << builtin.error().message;
    // Without a built-in chrome the test would show an addition, not a replacement.
    ASSERT_TRUE(builtin->Get("chrome").has_value());
    auto file = d.write("chrome.yaml",
                        "apps:\n  - {id: CHROME, name: Site Chrome, linux: {sources: [{provider: "
                        "snap, id: chromium}]}}\n");
    auto c = LoadFrom({}, {file});
    ASSERT_TRUE(c.ok()) << c.error().message;
    // CHROME takes the place of chrome, so the number of applications stays the same.
    EXPECT_EQ(c->Apps.size(), builtin->Apps.size());
    const App& chrome = mustGet(*c, "chrome");
    EXPECT_EQ(chrome.ID, "CHROME");
    EXPECT_FALSE(chrome.Windows.has_value()) << "targets are never merged field by field";
    EXPECT_FALSE(c->Get("googlechrome").has_value()) << "the built-in aliases went with the old record";
    EXPECT_TRUE(sortedByLowerID(*c));
}

TEST(Merge, ReplacesInPlaceAppendsNewThenReindexSorts) {
    auto base = MustParse("apps:\n" + app("b", "B") + app("a", "A"));
    auto other = MustParse("apps:\n" + app("A", "A2") + app("c", "C"));
    // Parsing keeps the order of the file, so base is [b, a]. A takes the place of a and c goes to
    // the end, giving [b, A, c]. merge does not sort, so callers that rely on the order need
    // reindex after it.
    catalog::merge(base, other);
    std::vector<std::string> ids;
    for (const auto& a : base.Apps)
        ids.push_back(a->ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "A", "c"}));
    // Sorting ignores case: A, b, c.
    catalog::reindex(base);
    ids.clear();
    for (const auto& a : base.Apps)
        ids.push_back(a->ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "b", "c"}));
}

TEST(LoadFrom, ProfilesAreReplacedWholeAndNamedExactly) {
    ScratchDir d;
    // Profile names are case-sensitive, unlike application ids, so these two are separate profiles
    // and neither replaces the other.
    auto file = d.write("p.yaml", "apps: []\nprofiles:\n  standard: [vlc]\n  Standard: [git, chrome]\n");
    auto c = LoadFrom({}, {file});
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(c->Profiles.at("standard"), (std::vector<std::string>{"vlc"}));
    EXPECT_EQ(c->Profiles.at("Standard"), (std::vector<std::string>{"git", "chrome"}));
    auto names = c->ProfileNames();
    EXPECT_EQ(names.front(), "Standard") << "byte order puts capitals first";
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The name after the @ must match exactly: this gives vlc alone, not git and chrome.
    auto [apps, missing] = c->Resolve({"@standard"});
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]->ID, "vlc");
}

TEST(LoadFrom, CatalogPathsAreExpandedAndTakenWhateverTheirExtension) {
    ScratchDir d;
    d.write("site.txt", overlay("zz-expanded", "E"));
    // LoadFrom expands the variable itself, so it must be set before the call and stay set during
    // it.
    testing::ScopedEnv env("TROVANE_CATALOG_TEST_DIR", d.str());
    // Files found in a folder need a .yaml or .yml extension; a path given outright is read as a
    // catalog even when it ends in .txt.
    auto c = LoadFrom({}, {"$TROVANE_CATALOG_TEST_DIR/./site.txt"});
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(mustGet(*c, "zz-expanded").Name, "E");
}

TEST(LoadFrom, Failures) {
    ScratchDir d;
    d.write("good.yaml", overlay("zz-good", "G"));
    d.write("bad/x.yaml", "apps:\n  - id: x\n    nam: X\n");
    // A comment alone makes no YAML document, so this reads as an unexpected end and not as an
    // empty catalog.
    d.write("empty/e.yaml", "# only a comment\n");
    // A folder whose name ends in .yaml is still picked up as a catalog file; the error comes when
    // it is read.
    std::filesystem::create_directories(d / "dirfile/x.yaml");
    // Within one file, ids that differ only in case are duplicates and an error. Across files the
    // same pair would be an override.
    d.write("dup/a.yaml", "apps:\n" + app("x", "X") + app("X", "Y"));

    struct Case {
        std::vector<std::string> paths;
        std::string want;
    };
    // Messages are compared in full. When a file cannot be reached or read, the message starts
    // with "catalog" and the quoted path; when its content is at fault, it starts with the bare
    // path. A good file earlier in the list does not save the load.
    const Case cases[] = {
        {{d / "good.yaml", d / "missing.yaml"},
         "catalog \"" + d / "missing.yaml" + "\": stat " + d / "missing.yaml" +
             ": no such file or directory"},
        {{d / "good.yaml/inside"},
         "catalog \"" + d / "good.yaml/inside" + "\": stat " + d / "good.yaml/inside" + ": not a directory"},
        {{d / "bad"},
         d / "bad/x.yaml" + ": yaml: unmarshal errors:\n  line 3: field nam not found in type catalog.App"},
        {{d / "empty"}, d / "empty/e.yaml" + ": EOF"},
        {{d / "dirfile"},
         "catalog \"" + d / "dirfile/x.yaml" + "\": read " + d / "dirfile/x.yaml" + ": is a directory"},
        {{d / "dup"}, d / "dup/a.yaml" + ": duplicate app id \"X\""},
    };
    for (const auto& tc : cases) {
        auto c = LoadFrom({}, tc.paths);
        ASSERT_FALSE(c.ok()) << tc.want;
        EXPECT_EQ(c.error().message, tc.want);
    }
    // A bad file in an overlay directory stops the load the same way.
    auto c = LoadFrom({d / "bad"}, {d / "good.yaml"});
    ASSERT_FALSE(c.ok());
    EXPECT_THAT(c.error().message, ::testing::StartsWith(d / "bad/x.yaml: "));
}

TEST(LoadFrom, OversizedFileIsRefused) {
    ScratchDir d;
    auto big = d.write("big.yaml", "");
    // One byte over the limit: 64 << 20 is 67,108,864. Resizing the empty file spares the test
    // from building a text of that length.
    std::filesystem::resize_file(big, (std::uintmax_t{64} << 20) + 1);
    auto c = LoadFrom({}, {big});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message, "catalog \"" + big + "\": read " + big + ": file is larger than 64 MiB");
}

// A catalog file is read in pieces of 64 KiB, a string whole: whatever falls
// on the seam between two pieces (a character of several bytes, a CR LF, a
// fault), a file must read exactly as the same text does.
TEST(LoadFrom, AFileReadsAsItsTextWhateverFallsOnThePiecesSeam) {
    // 65,536 bytes, the size of one piece; a change to the reader's piece size must be followed
    // here, or the cases no longer meet the seam.
    constexpr std::size_t kSeam = std::size_t{1} << 16;
    // padTo: a comment line that brings the text to size bytes.
    auto padTo = [](const std::string& text, std::size_t size, const std::string& eol) {
        // The 1 is the comment sign. size must leave room for it and the line end, or the unsigned
        // subtraction wraps. For the syntax error case at shift 0, size is 65536 - 15 = 65521, and
        // the filler is 65521 - 69 - 1 - 1 = 65450 bytes.
        return text + "#" + std::string(size - text.size() - 1 - eol.size(), 'p') + eol;
    };
    // Each case is a text that puts `tail` right before the seam and goes on
    // with `rest`; shifts move the seam over tail's last bytes.
    struct Case {
        std::string name;
        std::string eol;
        std::string tail;
        std::string rest;
    };
    const std::string apps = "apps:\n  - id: seam\n    linux: {sources: [{provider: apt, id: seam}]}\n";
    const Case cases[] = {
        {"a name of several bytes", "\n", "    name: \"Caf\xc3\xa9 \xe2\x98\x95 \xf0\x9d\x84\x9e\"", "\n"},
        {"CR LF lines", "\r\n", "    name: Seam\r\n", "    description: after the seam\r\n"},
        {"a control character", "\r\n", "    name: Seam\r\n", "    description: \"a\x01\"\r\n"},
        {"invalid UTF-8", "\n", "    name: \"\xe2\x98\x95\xe2\x98\"", "\n"},
        {"a break of several bytes", "\n", "    name: Seam\n#\xe2\x80\xa8", "\n    description: \"\x02\"\n"},
        {"a syntax error", "\n", "    name: Seam\n", "    description: [unclosed\n"},
    };
    ScratchDir d;
    for (const auto& tc : cases) {
        for (std::size_t shift = 0; shift < 5; ++shift) {
            // The text up to the end of tail is kSeam + shift bytes long, so the last shift bytes
            // of tail fall into the second piece. In the first case shift 1 moves only the closing
            // quote over the seam, and shifts 2 to 4 cut the four-byte character after its third,
            // second and first byte.
            const std::string text = padTo(apps, kSeam + shift - tc.tail.size(), tc.eol) + tc.tail + tc.rest;
            const std::string file = d.write("seam.yaml", text);
            auto loaded = LoadFrom({}, {file});
            // The path is passed as the name, so that error messages from both ways can be equal.
            auto parsed = Parse(text, file);
            SCOPED_TRACE(tc.name + ", shift " + std::to_string(shift));
            // The message is built only when the two disagree, so exactly one of them holds an
            // error, and that one is shown.
            ASSERT_EQ(loaded.ok(), parsed.ok()) << (loaded ? parsed.error().message : loaded.error().message);
            if (!parsed) {
                EXPECT_EQ(loaded.error().message, parsed.error().message);
                // Both failed alike, so there is no application to compare.
                continue;
            }
            ASSERT_EQ(parsed->Apps.size(), 1u);
            // The loaded catalog also holds the built-in applications, so the entry is looked up
            // by id; the parsed one has only this entry.
            EXPECT_EQ(mustGet(*loaded, "seam"), *parsed->Apps.front());
        }
    }
}

TEST(LoadFrom, FixtureOverlay) {
    auto c = LoadFrom({}, {std::string(TROVANE_TESTDATA) + "/catalog/site_overlay.yaml"});
    ASSERT_TRUE(c.ok()) << c.error().message;
    const App& tool = mustGet(*c, "lob-tool");
    EXPECT_EQ(tool.Name, "Line-of-business Tool");
    // Another name for the same record: the ID shows which application it leads to.
    EXPECT_EQ(mustGet(*c, "lob").ID, "lob-tool");
    auto [apps, missing] = c->Resolve({"@site"});
    EXPECT_TRUE(missing.empty()) << missing.front();
    ASSERT_EQ(apps.size(), 3u);
    // The result is not sorted by id, as 7zip comes last.
    EXPECT_EQ(apps[0]->ID, "lob-tool");
    EXPECT_EQ(apps[1]->ID, "firefox");
    EXPECT_EQ(apps[2]->ID, "7zip");
}

#ifndef _WIN32
// Anything but a regular file is refused at once: a FIFO would block the
// open for ever, whether named directly or found in a folder.
TEST(LoadFrom, FifosAreRefusedWithoutBlocking) {
    ScratchDir d;
    const std::string fifo = d / "given";
    std::filesystem::create_directories(d / "dir");
    std::filesystem::create_directories(d / "overlay");
    // Nobody opens the other end of these FIFOs, so an open that waits for a writer would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((d / "dir/x.yaml").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((d / "overlay/x.yaml").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> dirs, paths;
        std::string file;
    };
    // The same refusal is expected on three routes: the FIFO as an explicit path, inside an
    // explicit folder, and inside an overlay folder. Unlike a missing overlay folder, a bad file
    // in one stops the load.
    for (const auto& [dirs, paths, file] : {Case{{}, {fifo}, fifo}, Case{{}, {d / "dir"}, d / "dir/x.yaml"},
                                            Case{{d / "overlay"}, {}, d / "overlay/x.yaml"}}) {
        auto c = LoadFrom(dirs, paths);
        ASSERT_FALSE(c.ok()) << file;
        EXPECT_EQ(c.error().message, "catalog \"" + file + "\": read " + file + ": not a regular file");
    }
    // A device that never ends: a reader that went by content alone would run on to its size
    // limit.
    auto dev = LoadFrom({}, {"/dev/zero"});
    ASSERT_FALSE(dev.ok());
    EXPECT_EQ(dev.error().message, "catalog \"/dev/zero\": read /dev/zero: not a regular file");
}

// runAs runs check in a child process under uid (when root; as itself
// otherwise) and tells whether it returned true.
template <typename Check>
bool runAs(uid_t uid, Check check) {
    // The child leaves through _exit, which skips the exit handlers and buffered output it has
    // inherited from the test program. Only its exit status comes back, so check must return its
    // verdict; a gtest failure recorded in the child would be lost.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // do so. Exit code 3 makes a failed switch count as false.
        if (::geteuid() == 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal did not exit normally and counts as false too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uid_t nobodyUid() {
    const passwd* pw = ::getpwnam("nobody");
    // 65534 is the usual id of this account on Linux, used when the lookup finds no entry.
    return pw != nullptr ? pw->pw_uid : 65534;
}

TEST(LoadFrom, AnUnreadableCatalogFolderIsAnError) {
    ScratchDir d;
    d.write("locked/site.yaml", overlay("zz-site", "S"));
    // The child must be able to pass through the scratch folder; otherwise it would be stopped
    // there and not at "locked".
    std::filesystem::permissions(d.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(d / "locked", std::filesystem::perms::none);
    const std::string locked = d / "locked";
    std::string message;
    // Root reads any folder; the check runs as "nobody" then.
    bool failedAsExpected = runAs(nobodyUid(), [&] {
        auto c = LoadFrom({}, {locked});
        if (c.ok()) return false;
        return c.error().message == "catalog \"" + locked + "\": open " + locked + ": permission denied";
    });
    std::filesystem::permissions(d / "locked", std::filesystem::perms::owner_all);
    EXPECT_TRUE(failedAsExpected) << "an unreadable --catalog folder must fail the load";
    // An overlay folder that cannot be read still contributes nothing.
    bool overlayIgnored = runAs(nobodyUid(), [&] { return LoadFrom({locked}, {}).ok(); });
    EXPECT_TRUE(overlayIgnored);
}

// As root, overlays come only from the machine folders and only from files
// root wrote; whatever is passed over is named in a warning.
TEST(LoadWith, RootReadsOnlyRootOwnedOverlaysOfTheMachineFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another owner";
    ScratchDir d;
    const std::string good = d.write("machine/a-good.yaml", overlay("zz-good", "G"));
    const std::string foreign = d.write("machine/b-foreign.yaml", overlay("zz-foreign", "F"));
    const std::string open = d.write("machine/c-open.yaml", overlay("zz-open", "O"));
    const std::string user = d.write("user/d-user.yaml", overlay("zz-user", "U"));
    const std::string given = d.write("given/e-given.yaml", overlay("zz-given", "E"));
    // Modes are set outright so that the umask cannot decide the result. The loop covers all five
    // files, so the one mode that differs has to be set after it.
    for (const auto& f : {good, foreign, open, user, given})
        std::filesystem::permissions(f, std::filesystem::perms(0644));
    // A group of -1 leaves the group as it is; only the owner changes.
    ASSERT_EQ(::chown(foreign.c_str(), nobodyUid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chown(given.c_str(), nobodyUid(), static_cast<gid_t>(-1)), 0);
    std::filesystem::permissions(open, std::filesystem::perms(0664));

    std::vector<std::string> warnings;
    LoadOptions options;
    // Each machine file differs from a-good.yaml in one respect, so each warning has a single
    // cause: b-foreign.yaml has another owner, c-open.yaml the group's write bit.
    options.MachineDirs = {d / "machine"};
    options.UserDirs = {d / "user"};
    options.Privileged = true;
    options.Warnings = &warnings;
    auto c = LoadWith(options, {given});
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_TRUE(c->Get("zz-good").has_value());
    EXPECT_TRUE(c->Get("zz-given").has_value()) << "an explicit path is the caller's choice";
    for (const char* skipped : {"zz-foreign", "zz-open", "zz-user"})
        EXPECT_FALSE(c->Get(skipped).has_value()) << skipped;
    // The user folder's file is named first, then the machine files by path. The explicit file
    // belongs to nobody as well, yet draws no warning.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "catalog \"" + user + "\": skipped: overlays in a user's folder are not read as root",
                  "catalog \"" + foreign + "\": skipped: owned by uid " + std::to_string(nobodyUid()) +
                      ", not root",
                  "catalog \"" + open + "\": skipped: writable by group or others",
              }));

    // Unprivileged, every overlay is read and nothing is said.
    warnings.clear();
    // The process is still root here: the option decides, not the actual user.
    options.Privileged = false;
    auto plain = LoadWith(options, {});
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    for (const char* id : {"zz-good", "zz-foreign", "zz-open", "zz-user"})
        EXPECT_TRUE(plain->Get(id).has_value()) << id;
    EXPECT_TRUE(warnings.empty());
}

// As root, a root-owned overlay is read only from a folder others cannot
// change: whoever owns the folder, or may write it without the sticky bit,
// could swap its files for their own choice. A link there is not followed.
TEST(LoadWith, RootReadsOverlaysOnlyFromFoldersOthersCannotChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another owner";
    ScratchDir d;
    const std::string elsewhere = d.write("elsewhere.yaml", overlay("zz-link", "L"));
    // ofNobody gives the folder to another owner, and read tells whether its overlay must load.
    // Mode 0777 is refused, but 01777 is not, since the sticky bit keeps other users from removing
    // or renaming root's file. Group write access (0775) does not rule out a folder, although on a
    // file (0664) it does.
    struct Case {
        const char* name;
        mode_t mode;
        bool ofNobody;
        bool read;
    } cases[] = {
        {"closed", 0755, false, true},
        {"of-another", 0755, true, false},
        {"of-another-sticky", 01755, true, true},
        {"everyone-writes", 0777, false, false},
        {"everyone-writes-sticky", 01777, false, true},
        {"group-writes", 0775, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = d / c.name;
        const std::string file = d.write(std::string(c.name) + "/site.yaml", overlay("zz-site", "S"));
        // The file stays root's and closed to other writers in every case, so only the folder can
        // make the difference.
        std::filesystem::permissions(file, std::filesystem::perms(0644));
        if (c.ofNobody) {
            ASSERT_EQ(::chown(dir.c_str(), nobodyUid(), static_cast<gid_t>(-1)), 0);
        }
        // chmod sets the exact mode, sticky bit included, whatever the umask took away when the
        // folder was made.
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);

        std::vector<std::string> warnings;
        LoadOptions options;
        options.MachineDirs = {dir};
        options.Privileged = true;
        options.Warnings = &warnings;
        auto loaded = LoadWith(options, {});
        // A skipped overlay is not an error: the load succeeds without it.
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        EXPECT_EQ(loaded->Get("zz-site").has_value(), c.read);
        if (c.read) {
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(warnings, (std::vector<std::string>{"catalog \"" + file + "\": skipped: the folder " +
                                                          dir + " is writable by others"}));
        }
    }

    // A root-owned file reached through a link is not the folder's.
    std::filesystem::create_directories(d / "linked");
    // The target lies outside the machine folder and is root's own, so only the link itself can be
    // the reason to skip it.
    std::filesystem::create_symlink(elsewhere, d / "linked/site.yaml");
    std::vector<std::string> warnings;
    LoadOptions options;
    options.MachineDirs = {d / "linked"};
    options.Privileged = true;
    options.Warnings = &warnings;
    auto linked = LoadWith(options, {});
    ASSERT_TRUE(linked.ok()) << linked.error().message;
    EXPECT_FALSE(linked->Get("zz-link").has_value());
    EXPECT_EQ(warnings, (std::vector<std::string>{"catalog \"" + d / "linked/site.yaml" +
                                                  "\": skipped: is a symbolic link, which is not followed"}));
    // Named on the command line, the link is the caller's choice.
    auto given = LoadWith(options, {d / "linked/site.yaml"});
    ASSERT_TRUE(given.ok()) << given.error().message;
    EXPECT_TRUE(given->Get("zz-link").has_value());
}
#endif

// A file that is no catalog is not echoed into the message.
TEST(LoadFrom, AForeignFileIsNotQuotedInFull) {
    ScratchDir d;
    const std::string secret = "root:$6$c2VjcmV0c2FsdA$" + std::string(200, 'h') + ":19000:0:99999:7:::";
    const std::string file =
        d.write("shadow", secret + "\ndaemon:*:19000:0:99999:7:::\nbin:*:19000:0:99999:7:::\n");
    auto c = LoadFrom({}, {file});
    ASSERT_FALSE(c.ok());
    // The message must still tell which file was refused.
    EXPECT_THAT(c.error().message, ::testing::StartsWith(file + ": "));
    // The parts come from the beginning, the middle and the end of the long line, so a shortened
    // quotation would be noticed too.
    for (const char* part : {"c2VjcmV0", "hhhh", ":19000:"})
        EXPECT_THAT(c.error().message, ::testing::Not(::testing::HasSubstr(part)));
}

}  // namespace
}  // namespace trovane::catalog
