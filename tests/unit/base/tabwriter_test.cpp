/*
 * TabWriter collects text, treats a tab as the end of a cell and pads cells so that columns line
 * up once Flush is called. A column's width is its longest cell in runes plus two spaces, worked
 * out over a run of adjacent lines that have a tab-ended cell in that column. Text after the last
 * tab of a line is not a cell, so it is neither padded nor counted.
 */
#include "base/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace trovane::base {
namespace {

std::string align(const std::string& text) {
    std::ostringstream out;
    TabWriter tw(out);
    // Nothing reaches the stream until Flush, so it has to run before out.str() is read.
    tw.Write(text);
    tw.Flush();
    return out.str();
}

TEST(TabWriter, AlignsColumnBlocks) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    // In the second case "aaaa" sets the first width to 4 + 2 = 6, but after the line "x" the
    // longest cell is "aa" and the width drops to 4. In the third case "aaa" keeps column one at 5
    // on all three lines, while its untabbed x splits column two into widths 3 and 6.
    const std::vector<Case> cases = {
        {"doctor provider rows",
         "  winget\tyes\twindows\n"
         "  choco\tno\twindows\n"
         "  brew\tyes\tdarwin, linux\n",
         "  winget  yes  windows\n"
         "  choco   no   windows\n"
         "  brew    yes  darwin, linux\n"},
        {"a line without tabs ends every block",
         "a\tb\tc\n"
         "aaaa\tbbbbbb\tc\n"
         "x\n"
         "aa\tb\tc\n",
         "a     b       c\n"
         "aaaa  bbbbbb  c\n"
         "x\n"
         "aa  b  c\n"},
        {"a line with fewer cells splits only the later column",
         "a\tb\tc\n"
         "aaa\tx\n"
         "a\tbbbb\tc\n",
         "a    b  c\n"
         "aaa  x\n"
         "a    bbbb  c\n"},
        {"width counts runes, not bytes",
         "\u00e9t\u00e9\tx\n"
         "abcd\ty\n"
         "\u4e16\u754c\tz\n",
         "\u00e9t\u00e9   x\n"
         "abcd  y\n"
         "\u4e16\u754c    z\n"},
        {"empty cells are padded too",
         "\tx\n"
         "abc\ty\n",
         "     x\n"
         "abc  y\n"},
        {"a trailing tab makes an empty last cell",
         "a\t\n"
         "bb\t\n",
         "a   \n"
         "bb  \n"},
        {"header and rows",
         "ID\tNAME\tVERSION\n"
         "7zip\t7-Zip\t23.01\n"
         "vscode\tVisual Studio Code\t\n",
         "ID      NAME                VERSION\n"
         "7zip    7-Zip               23.01\n"
         "vscode  Visual Studio Code  \n"},
        {"an unterminated last line is aligned but gets no newline",
         "a\tb\n"
         "ccc\td",
         "a    b\n"
         "ccc  d"},
        {"text after the last tab of an unterminated line is optional",
         "a\tb\n"
         "ccc\t",
         "a  b\n"
         "ccc"},
        {"a form feed ends the blocks and becomes a newline",
         "a\tb\f"
         "cccc\td\n",
         "a  b\n"
         "cccc  d\n"},
        {"no tabs at all", "one\ntwo\n", "one\ntwo\n"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(align(c.in), c.want) << c.name;
}

TEST(TabWriter, BuffersUntilFlushAcrossWrites) {
    std::ostringstream out;
    TabWriter tw(out);
    tw.Write("  firefox\t");
    // This write finishes one line and starts the next, so a cell's line must be carried over
    // between calls.
    tw.Write("ok\n  ");
    EXPECT_EQ(out.str(), "");
    tw.Write("vlc\tmissing\n");
    EXPECT_EQ(out.str(), "");
    tw.Flush();
    EXPECT_EQ(out.str(), "  firefox  ok\n  vlc      missing\n");

    // After a flush, alignment starts afresh.
    tw.Flush();
    // The second Flush had nothing to write and added no output. "x" is now padded to 3, not to
    // the 11 that "  firefox" needed.
    tw.Write("x\ty\n");
    tw.Flush();
    EXPECT_EQ(out.str(), "  firefox  ok\n  vlc      missing\nx  y\n");
}

}  // namespace
}  // namespace trovane::base
