// The result's queries and the plain logic behind a start: no processes here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "run/run.h"
#include "run/spawn.h"

namespace trovane::run {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Checks the logic around a process result with no child process started: bounded capture, the
// text a result gives, environment merging, privilege choice and command-line quoting. Results are
// built by hand through withOutput, which sets the name "tool", both streams and the exit code, so
// a test adds Err, TimedOut or Duration afterwards where it needs them. Tables feed inputs to one
// function and print the row's inputs when it fails. Windows quoting is checked in the other
// direction too, by splitting the quoted line again and comparing the arguments.
ProcessResult withOutput(std::string out, std::string err, std::int64_t code = 0) {
    ProcessResult r;
    r.Name = "tool";
    r.Stdout = std::move(out);
    r.Stderr = std::move(err);
    r.ExitCode = code;
    return r;
}

// With keep 10 the first 10 and last 10 bytes survive, so 20 bytes come back whole with no note.
// Byte 21 is the first to push one out: bytes 0 to 9, a note for 1 byte, then bytes 11 to 20.
TEST(BoundedOutputTest, KeepsTheStartAndTheEnd) {
    // Any way of cutting the stream into chunks keeps the same bytes.
    std::string stream;
    // Neighbouring bytes differ, so a head or tail shifted by one position shows up in the
    // comparison.
    for (int i = 0; i < 100; ++i)
        stream += static_cast<char>('a' + i % 26);
    // The chunk sizes cover single bytes, sizes that do not divide the total, a chunk larger than
    // keep and the whole stream in one append.
    struct Case {
        std::size_t keep, total, chunk;
        std::string want;
    } cases[] = {
        {10, 20, 1, stream.substr(0, 20)},
        {10, 20, 7, stream.substr(0, 20)},
        {10, 21, 3, stream.substr(0, 10) + omittedText(1) + stream.substr(11, 10)},
        {10, 100, 1, stream.substr(0, 10) + omittedText(80) + stream.substr(90)},
        {10, 100, 9, stream.substr(0, 10) + omittedText(80) + stream.substr(90)},
        {10, 100, 25, stream.substr(0, 10) + omittedText(80) + stream.substr(90)},
        {10, 100, 100, stream.substr(0, 10) + omittedText(80) + stream.substr(90)},
        {10, 5, 2, stream.substr(0, 5)},
    };
    for (const auto& c : cases) {
        BoundedOutput out(c.keep);
        // The last chunk is cut to what remains: a total of 20 in chunks of 7 is appended as 7, 7
        // and 6.
        for (std::size_t at = 0; at < c.total; at += c.chunk)
            out.append(stream.data() + at, std::min(c.chunk, c.total - at));
        EXPECT_EQ(out.text(), c.want) << c.keep << " " << c.total << " " << c.chunk;
    }
    // The table builds its wanted text with omittedText itself, so a change of wording would pass
    // there; the literal pins it.
    EXPECT_EQ(omittedText(80), "\n[... 80 bytes of output left out ...]\n");
}

TEST(ResultTest, Describe) {
    ProcessResult r;
    r.Name = "winget";
    EXPECT_EQ(r.Describe(), "winget");
    r.Args = {"install", "--id", "X"};
    EXPECT_EQ(r.Describe(), "winget install --id X");
    r.Args = {"two words", ""};  // shown, not quoted
    // The trailing space is the separator before the empty second argument.
    EXPECT_EQ(r.Describe(), "winget two words ");
}

// Each stream is trimmed at both ends first, and the newline between them appears only when both
// have text left. Stderr of "\t\n" trims to nothing, so " out " gives "out" with no newline after
// it.
TEST(ResultTest, OutputMergesTrimmedStreams) {
    struct Case {
        std::string out, err, want;
    } cases[] = {
        {"1.2.3\n", "", "1.2.3"},       {"a", "b", "a\nb"}, {"", "  only err \n", "only err"},
        {"\n\n out \n", "\t\n", "out"}, {"", "", ""},       {"x\r\n", "\r\ny", "x\ny"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withOutput(c.out, c.err).Output(), c.want) << "out=" << c.out << " err=" << c.err;
    }
}

TEST(ResultTest, ContainsIgnoresCaseBeyondAscii) {
    EXPECT_TRUE(withOutput("Package already installed.", "").Contains("Already Installed"));
    // In UTF-8 the two letters differ in their second byte, which lowering ASCII letters alone
    // would leave unequal.
    EXPECT_TRUE(withOutput("", "ÉCHEC de l'installation").Contains("échec"));
    EXPECT_TRUE(withOutput("out", "ERR").Contains("out\nerr"));  // across the merge
    // The whole searched text must occur in the output; output that is merely part of it does not
    // match.
    EXPECT_FALSE(withOutput("installed", "").Contains("not installed"));
}

// Error takes its text from the first source that applies: the time-out, then Err, then the exit
// status with the last line of output that has text.
TEST(ResultTest, FailedAndError) {
    auto ok = withOutput("fine", "");
    EXPECT_FALSE(ok.Failed());

    auto exit3 = withOutput("", "E: Unable to locate package hello\n\n", 3);
    EXPECT_TRUE(exit3.Failed());
    EXPECT_EQ(exit3.Error(), "exit status 3: E: Unable to locate package hello");

    // With no output to quote, the colon is left out as well.
    auto silent = withOutput("", "", 1);
    EXPECT_EQ(silent.Error(), "exit status 1");

    // Err replaces the exit status in the message, and the captured "noise" is not added to it.
    auto err = withOutput("noise", "", -1);
    err.Err = base::Error("exec: \"nosuch\": executable file not found in $PATH");
    EXPECT_TRUE(err.Failed());
    EXPECT_EQ(err.Error(), "exec: \"nosuch\": executable file not found in $PATH");

    auto errOnly = withOutput("", "");
    errOnly.Err = base::Error("wait: no child processes");
    EXPECT_TRUE(errOnly.Failed());  // Err alone fails, even with exit code 0

    // The message tells the time actually waited, rounded to the second.
    auto timedOut = withOutput("partial", "", -1);
    timedOut.TimedOut = true;
    timedOut.Err = base::Error("timed out after 30m0s");
    // 90.6 seconds round to 91, shown as 1m31s; the 30m0s in Err is not repeated.
    timedOut.Duration = 90s + 600ms;
    EXPECT_EQ(timedOut.Error(), "timed out after 1m31s");
}

// The limit counts bytes, not characters: 200 pass whole, while longer lines keep 200 and gain
// "...". In the last row the kept bytes are 199 letters and the first byte of the two-byte one.
TEST(LastLineTest, Table) {
    std::string long300(300, 'x');
    std::string utf8Cut = std::string(199, 'a') + "é";  // 201 bytes: the cut splits the letter
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {" \n\t\n", ""},
        {"single", "single"},
        {"error one\nerror two\n\n  \n", "error two"},
        {"first\n   last one  \r\n", "last one"},
        {long300, std::string(200, 'x') + "..."},
        {std::string(200, 'y'), std::string(200, 'y')},
        {utf8Cut, std::string(199, 'a') + "\xc3..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lastLine(c.in), c.want) << "in=" << c.in;
}

// The 200-byte limit applies to the quoted line alone, so the "exit status 2: " prefix comes on
// top of it.
TEST(LastLineTest, ErrorCutsALongLine) {
    auto r = withOutput("", "first\n" + std::string(300, 'z') + "\n", 2);
    EXPECT_EQ(r.Error(), "exit status 2: " + std::string(200, 'z') + "...");
}

// An overridden base entry is removed and its replacement goes to the end, which is why HOME moves
// behind LANG. ElementsAre compares the order too.
TEST(MergeEnvTest, ExtraEntriesWin) {
    std::vector<std::string> base{"PATH=/bin", "HOME=/root", "LANG=C"};
    EXPECT_THAT(mergeEnv(base, {"HOME=/home/x", "NEW=1"}, false),
                ElementsAre("PATH=/bin", "LANG=C", "HOME=/home/x", "NEW=1"));
    // Later extra entries win over earlier ones; malformed ones are dropped.
    EXPECT_THAT(mergeEnv(base, {"A=1", "A=2", "novalue", "=x"}, false),
                ElementsAre("PATH=/bin", "HOME=/root", "LANG=C", "A=2"));
    // A value may hold "=".
    EXPECT_THAT(mergeEnv({}, {"OPTS=a=b"}, false), ElementsAre("OPTS=a=b"));
    // Names differ by case on POSIX, not on Windows (whose drive entries stay).
    EXPECT_THAT(mergeEnv({"Path=C:\\x"}, {"PATH=C:\\y"}, false), ElementsAre("Path=C:\\x", "PATH=C:\\y"));
    // The last argument turns on matching names without regard to case, so PATH replaces Path. A
    // base entry starting with "=" is kept, although "=x" among the extra entries above was
    // dropped.
    EXPECT_THAT(mergeEnv({"=C:=C:\\w", "Path=C:\\x"}, {"PATH=C:\\y"}, true),
                ElementsAre("=C:=C:\\w", "PATH=C:\\y"));
}

TEST(PrivilegeTest, Decisions) {
    // The first three fields are inputs, the rest the expected decision. Sudo and switchUser are
    // alternatives in these rows: root changes user directly, others go through sudo.
    struct Case {
        bool elevate;
        std::string user;
        bool root;
        bool sudo, switchUser;
        std::string target;
    } cases[] = {
        {false, "", false, false, false, ""},           // plain
        {true, "", true, false, false, ""},             // root already
        {true, "", false, true, false, ""},             // sudo -n
        {false, "alice", true, false, true, "alice"},   // root becomes alice itself
        {false, "alice", false, true, false, "alice"},  // sudo -n -u alice
        {false, "bob", false, false, false, ""},        // already bob
        {true, "bob", false, true, false, ""},          // bob needing root
    };
    for (const auto& c : cases) {
        // The last argument is the current user's name. Asking for bob as bob therefore needs no
        // change, and with elevation the target user stays empty, which means root.
        auto p = privilegeFor(c.elevate, c.user, c.root, c.root ? "root" : "bob");
        EXPECT_EQ(p.sudo, c.sudo) << c.elevate << " " << c.user << " " << c.root;
        EXPECT_EQ(p.switchUser, c.switchUser) << c.elevate << " " << c.user << " " << c.root;
        EXPECT_EQ(p.user, c.target) << c.elevate << " " << c.user << " " << c.root;
    }
}

// Environment assignments come after sudo's options and before "--". The second "--" belongs to
// the program's own arguments and is passed on unchanged. With -n sudo fails instead of asking for
// a password.
TEST(PrivilegeTest, SudoArgv) {
    EXPECT_THAT(sudoArgv("/usr/bin/sudo", "", {"DEBIAN_FRONTEND=noninteractive"}, "/usr/bin/apt-get",
                         {"install", "-y", "--", "x"}),
                ElementsAre("/usr/bin/sudo", "-n", "DEBIAN_FRONTEND=noninteractive", "--", "/usr/bin/apt-get",
                            "install", "-y", "--", "x"));
    // A named user adds -H and -u, so HOME is that user's; an empty environment adds nothing.
    EXPECT_THAT(sudoArgv("sudo", "linuxbrew", {}, "/home/linuxbrew/.linuxbrew/bin/brew", {"list"}),
                ElementsAre("sudo", "-n", "-H", "-u", "linuxbrew", "--",
                            "/home/linuxbrew/.linuxbrew/bin/brew", "list"));
}

// parseWindows is the Microsoft C runtime's argument splitting, to check
// that quoting gives every argument back.
std::vector<std::string> parseWindows(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        // Blanks at the end of the line must not produce one more, empty argument.
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes are counted first because their meaning depends on whether a quote
            // follows the run.
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Before a quote each pair gives one backslash, and an odd one left over makes the
                // quote literal: three and a quote give \", two and a quote give one backslash and
                // open or close quoting.
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg.push_back('"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    // A doubled quote inside quotes is one literal quote and quoting goes on; this
                    // step skips the first, the shared one below the second.
                    arg.push_back('"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, '\\');
                // The run of backslashes may have ended at a blank, so the end of the argument is
                // tested again. Without it, the blank after a trailing backslash would be taken
                // into the argument.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    arg.push_back(line[i++]);
            }
        }
        // Pushed even when empty, so that "" on the line counts as an argument.
        out.push_back(arg);
    }
    return out;
}

TEST(WindowsCommandLineTest, RoundTrips) {
    // Backslashes directly before a quote are the hard part: those in "sp ace\" must be doubled
    // before the closing quote, and the two before the inner quote in x\\"y become five.
    std::vector<std::string> args{
        "msiexec", "/i",       "C:\\Program Files\\x.msi", "",         "a\"b",
        "tail\\",  "sp ace\\", "\\\\server\\share",        "x\\\\\"y", "TARGETDIR=\"C:\\a b\\\""};
    auto line = windowsCommandLine(args);
    EXPECT_EQ(parseWindows(line), args) << line;
    // A round trip would also accept quotes around everything; this pins that a plain argument
    // stays bare while a blank or an empty one is quoted.
    EXPECT_EQ(windowsCommandLine({"a", "b c", ""}), "a \"b c\" \"\"");
}

}  // namespace
}  // namespace trovane::run
