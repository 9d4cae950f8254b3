#include "cli/cli.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    trovane::platform::PrepareStreams();
    return trovane::cli::Main(trovane::platform::CommandArgs(argc, argv));
}
