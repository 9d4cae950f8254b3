#include "base/tabwriter.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/utf8.h"

namespace trovane::base {
namespace {

struct Cell {
    std::string text;
    std::size_t width = 0;  // in runes
};

// A line's cells: all but the last were tab-terminated; the last is the text
// before the newline and never belongs to a column.
using Line = std::vector<Cell>;

class Formatter {
public:
    Formatter(const std::vector<Line>& lines, bool lastIsPartial, std::size_t padding, std::string& out)
        : lines_(lines), lastIsPartial_(lastIsPartial), padding_(padding), out_(out) {}

    void Run() { format(0, lines_.size()); }

private:
    // format handles lines [line0, line1), all of which have cells in every
    // column left of widths_.size(); it finds the blocks of the next column.
    void format(std::size_t line0, std::size_t line1) {
        const std::size_t column = widths_.size();
        for (std::size_t cur = line0; cur < line1; ++cur) {
            if (column + 1 >= lines_[cur].size()) continue;

            writeLines(line0, cur);
            line0 = cur;

            std::size_t width = 0;
            for (; cur < line1 && column + 1 < lines_[cur].size(); ++cur) {
                width = std::max(width, lines_[cur][column].width + padding_);
            }

            widths_.push_back(width);
            format(line0, cur);
            widths_.pop_back();
            line0 = cur;
            // cur ended the block, so it has no cell in this column and the
            // loop's increment may step past it.
        }
        writeLines(line0, line1);
    }

    void writeLines(std::size_t line0, std::size_t line1) {
        for (std::size_t i = line0; i < line1; ++i) {
            const Line& line = lines_[i];
            for (std::size_t j = 0; j < line.size(); ++j) {
                out_ += line[j].text;
                if (j < widths_.size() && widths_[j] > line[j].width) {
                    out_.append(widths_[j] - line[j].width, ' ');
                }
            }
            if (!(lastIsPartial_ && i + 1 == lines_.size())) out_.push_back('\n');
        }
    }

    const std::vector<Line>& lines_;
    bool lastIsPartial_;
    std::size_t padding_;
    std::string& out_;
    std::vector<std::size_t> widths_;
};

Cell makeCell(std::string_view text) {
    return Cell{std::string(text), RuneCount(text)};
}

}  // namespace

void TabWriter::Write(std::string_view text) {
    buffer_.append(text);
}

void TabWriter::Flush() {
    std::string out;
    const std::size_t padding = padding_ > 0 ? static_cast<std::size_t>(padding_) : 0;

    // A form feed ends a line and every column block: the text before it is
    // aligned on its own.
    std::vector<Line> lines;
    Line line;
    std::size_t cellStart = 0;
    auto emit = [&](bool lastIsPartial) {
        Formatter(lines, lastIsPartial, padding, out).Run();
        lines.clear();
    };
    for (std::size_t i = 0; i < buffer_.size(); ++i) {
        char c = buffer_[i];
        if (c != '\t' && c != '\v' && c != '\n' && c != '\f') continue;
        line.push_back(makeCell(std::string_view(buffer_).substr(cellStart, i - cellStart)));
        cellStart = i + 1;
        if (c == '\n' || c == '\f') {
            lines.push_back(std::move(line));
            line.clear();
            if (c == '\f') emit(false);
        }
    }
    // An unterminated last line keeps its cells but gets no newline; an empty
    // text after its last tab is not a cell of its own.
    bool partial = false;
    if (cellStart < buffer_.size()) {
        line.push_back(makeCell(std::string_view(buffer_).substr(cellStart)));
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
        partial = true;
    }
    emit(partial);

    buffer_.clear();
    out_ << out;
    out_.flush();
}

}  // namespace trovane::base
