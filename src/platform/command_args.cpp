// The split of a Windows command line into arguments, by the rules of
// CommandLineToArgvW. Written out here so that start-up does not load
// shell32 (and with it user32, gdi32 and ole32) for this one call: under
// Wine that load is a large part of the program's start-up.
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace trovane::platform {
namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitCommandArgs(std::string_view line) {
    size_t i = 0;
    // The program's name ends at the next quote when it starts with one, else
    // at the first blank; backslashes and doubled quotes mean nothing in it.
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i++] != '"') {
        }
    } else {
        while (i < line.size() && !blank(line[i]))
            ++i;
    }
    while (i < line.size() && blank(line[i]))
        ++i;
    std::vector<std::string> args;
    if (i == line.size()) return args;
    args.emplace_back();
    // quotes: 0 outside a quoted part, 1 inside; a run of quotes counts up and
    // every third one of it is a literal quote.
    int quotes = 0;
    size_t backslashes = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (blank(c) && quotes == 0) {
            backslashes = 0;
            while (i < line.size() && blank(line[i]))
                ++i;
            if (i < line.size()) args.emplace_back();
            continue;
        }
        std::string& arg = args.back();
        ++i;
        if (c == '\\') {
            arg.push_back(c);
            ++backslashes;
            continue;
        }
        if (c != '"') {
            arg.push_back(c);
            backslashes = 0;
            continue;
        }
        // 2n backslashes and a quote are n backslashes and a quote that opens
        // or closes; 2n+1 are n backslashes and a literal quote.
        arg.resize(arg.size() - backslashes / 2);
        if (backslashes % 2 == 0) {
            ++quotes;
        } else {
            arg.back() = '"';
        }
        backslashes = 0;
        for (; i < line.size() && line[i] == '"'; ++i) {
            if (++quotes == 3) {
                arg.push_back('"');
                quotes = 0;
            }
        }
        if (quotes == 2) quotes = 0;
    }
    return args;
}

}  // namespace trovane::platform
