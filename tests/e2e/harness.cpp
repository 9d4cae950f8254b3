#include "harness.h"

#include <chrono>
#include <fstream>
#include <random>
#include <system_error>

#include "base/context.h"
#include "run/run.h"

namespace trovane::e2e {

namespace fs = std::filesystem;

namespace {

Invocation exec(run::Cmd cmd) {
    cmd.Timeout = std::chrono::minutes(2);
    run::ProcessResult r = run::Exec(base::Context::Background(), std::move(cmd));
    Invocation inv;
    inv.status = r.ExitCode;
    inv.out = r.Stdout;
    inv.err = r.Stderr;
    if (r.Err) inv.error = r.Err->message;
    if (r.TimedOut) inv.error = "timed out";
    return inv;
}

}  // namespace

std::string Binary() {
    return TROVANE_BINARY;
}

fs::path Sandbox::write(const std::string& relative, const std::string& content) const {
    return root_.write(relative, content);
}

std::vector<std::string> Sandbox::env() const {
    const std::string home = root_.str();
    // TROVANE_DATA_DIR keeps every run off the machine's real data folder,
    // which a run as root would otherwise create and write.
    return {"HOME=" + home,
            "XDG_CACHE_HOME=" + home + "/.cache",
            "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_DATA_HOME=" + home + "/.local/share",
            "LOCALAPPDATA=" + home + "/AppData/Local",
            "TROVANE_DATA_DIR=" + home + "/data"};
}

Invocation Sandbox::trovane(const std::vector<std::string>& args,
                            const std::vector<std::string>& extraEnv) const {
    run::Cmd cmd;
    cmd.Name = Binary();
    cmd.Args = args;
    cmd.Env = env();
    cmd.Env.insert(cmd.Env.end(), extraEnv.begin(), extraEnv.end());
    cmd.Dir = root_.str();
    return exec(std::move(cmd));
}

Invocation Sandbox::shell(const std::string& script) const {
    run::Cmd cmd;
    cmd.Name = "/bin/sh";
    cmd.Args = {"-c", script};
    cmd.Env = env();
    cmd.Env.push_back("TROVANE=" + Binary());
    cmd.Dir = root_.str();
    return exec(std::move(cmd));
}

}  // namespace trovane::e2e
