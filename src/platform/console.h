// The program's own arguments and standard streams, set up once at start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trovane::platform {

// CommandArgs is the program's arguments after its name, as UTF-8. Windows
// hands main() its arguments in the ANSI code page, which loses every
// character outside it, so there they are taken from the UTF-16 command line.
std::vector<std::string> CommandArgs(int argc, char** argv);

// SplitCommandArgs: the arguments after the program's name in a Windows
// command line, split as CommandLineToArgvW splits it (quotes, backslashes
// before quotes, runs of quotes). The special characters are all ASCII, so
// UTF-8 text splits as its UTF-16 form does.
std::vector<std::string> SplitCommandArgs(std::string_view line);

// PrepareStreams makes standard output and error carry the program's bytes
// unchanged: on Windows the C runtime would turn "\n" into "\r\n", and a
// console would show UTF-8 in its own code page.
void PrepareStreams();

}  // namespace trovane::platform
