// The command line: dispatch, usage text and the commands.
#pragma once

#include <string>
#include <vector>

namespace trovane::cli {

// Main runs one command from the arguments (without the program name) and
// returns the process's exit status.
int Main(const std::vector<std::string>& args);

}  // namespace trovane::cli
