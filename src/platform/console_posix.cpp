#include "platform/console.h"

namespace trovane::platform {

std::vector<std::string> CommandArgs(int argc, char** argv) {
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareStreams() {}

}  // namespace trovane::platform
