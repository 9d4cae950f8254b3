#include "provider/msi.h"

#include "base/text.h"

namespace trovane::provider {
namespace {

// A request with the run's time limit and log and nothing else: msiexec's
// own switches say it is silent, and a dry run never reaches it.
run::Cmd plain(std::string program, std::vector<std::string> args, const Opts& opts) {
    run::Cmd cmd;
    cmd.Name = std::move(program);
    cmd.Args = std::move(args);
    cmd.Timeout = opts.Timeout;
    cmd.Log = opts.Log;
    return cmd;
}

}  // namespace

run::Cmd msiInstall(const std::string& file, const std::vector<std::string>& silentArgs, const Opts& opts) {
    std::vector<std::string> args = {"/i", file, "/qn", "/norestart"};
    args.insert(args.end(), silentArgs.begin(), silentArgs.end());
    return plain("msiexec", std::move(args), opts);
}

run::Cmd msiRemove(const std::string& productCode, const Opts& opts) {
    return plain("msiexec", {"/x", productCode, "/qn", "/norestart"}, opts);
}

std::optional<std::string> msiProductCode(const std::string& command) {
    if (base::ToLower(command).find("msiexec") == std::string::npos) return std::nullopt;
    auto open = command.find('{');
    auto close = command.find('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    return command.substr(open, close - open + 1);
}

std::pair<std::string, std::vector<std::string>> splitCommandLine(const std::string& command) {
    // Bytes suffice: the separators are ASCII and never part of a UTF-8 sequence.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.empty()) return {"", {}};
    std::string program = std::move(words.front());
    words.erase(words.begin());
    return {std::move(program), std::move(words)};
}

}  // namespace trovane::provider
