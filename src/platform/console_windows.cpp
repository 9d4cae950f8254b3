#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/system.h"

namespace trovane::platform {

std::vector<std::string> CommandArgs(int, char**) {
    return SplitCommandArgs(Narrow(GetCommandLineW()));
}

void PrepareStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Only a real console has a code page; a pipe or file takes the bytes as they are.
    SetConsoleOutputCP(CP_UTF8);
}

}  // namespace trovane::platform
