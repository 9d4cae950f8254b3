#include <fmt/format.h>

#include <iostream>
#include <string_view>

#include "base/text.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "version/version.h"

namespace trovane::cli {

namespace {

using commandFunc = int (*)(const base::Context&, const Args&);

struct command {
    std::string_view word;
    commandFunc run;
};

int helpCommand(const base::Context&, const Args&) {
    usage(std::cout);
    return kExitOK;
}

int versionCommand(const base::Context&, const Args&) {
    std::cout << version::String() << "\n" << std::flush;
    return kExitOK;
}

// Command words match exactly and case-sensitively.
const command kCommands[] = {
    {"install",
     [](const base::Context& c, const Args& a) { return actionCommand(c, engine::Action::Install, a); }},
    {"i", [](const base::Context& c, const Args& a) { return actionCommand(c, engine::Action::Install, a); }},
    {"update",
     [](const base::Context& c, const Args& a) { return actionCommand(c, engine::Action::Update, a); }},
    {"upgrade",
     [](const base::Context& c, const Args& a) { return actionCommand(c, engine::Action::Update, a); }},
    {"uninstall",
     [](const base::Context& c, const Args& a) { return actionCommand(c, engine::Action::Uninstall, a); }},
    {"remove",
     [](const base::Context& c, const Args& a) { return actionCommand(c, engine::Action::Uninstall, a); }},
    {"list", listCommand},
    {"ls", listCommand},
    {"status", statusCommand},
    {"info", [](const base::Context&, const Args& a) { return infoCommand(a); }},
    {"show", [](const base::Context&, const Args& a) { return infoCommand(a); }},
    {"doctor", doctorCommand},
    {"profiles", [](const base::Context&, const Args& a) { return profilesCommand(a); }},
    {"catalog", [](const base::Context&, const Args& a) { return catalogCommand(a); }},
    {"menu", menuCommand},
    {"ui", uiCommand},
    {"gui", uiCommand},
    {"help", helpCommand},
    {"-h", helpCommand},
    {"--help", helpCommand},
    {"version", versionCommand},
    {"-v", versionCommand},
    {"--version", versionCommand},
};

}  // namespace

int Main(const std::vector<std::string>& args) {
    if (args.empty()) {
        usage(std::cout);
        return kExitUsage;
    }
    InterruptGuard interrupts;
    const Args rest(args.begin() + 1, args.end());
    for (const auto& cmd : kCommands) {
        if (cmd.word == args.front()) return cmd.run(interrupts.Context(), rest);
    }
    std::cerr << fmt::format("trovane: unknown command {}\n\n", base::Quote(args.front()));
    usage(std::cerr);
    return kExitUsage;
}

}  // namespace trovane::cli
