// Column aligner: tab-terminated cells are padded with spaces to the widest
// cell of their column block plus the padding; the last cell of a line is
// written as it is. A column block is a run of consecutive lines that all
// have a tab-terminated cell in that column. Output appears on Flush.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace trovane::base {

class TabWriter {
public:
    // The program uses minimum width 0, padding 2 and the space everywhere.
    explicit TabWriter(std::ostream& out, int padding = 2) : out_(out), padding_(padding) {}

    void Write(std::string_view text);
    // Flush aligns and writes everything buffered (a final line without a
    // newline is written as it is).
    void Flush();

private:
    std::ostream& out_;
    int padding_;
    std::string buffer_;
};

}  // namespace trovane::base
