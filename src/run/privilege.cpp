// How a request that needs root, or another account, gets it on POSIX
// systems. Plain logic over the caller's identity, so tests cover it as any user.
#include "base/text.h"
#include "run/spawn.h"

namespace trovane::run {

Privilege privilegeFor(bool elevate, const std::string& user, bool isRoot, const std::string& currentUser) {
    Privilege p;
    if (!user.empty() && user != currentUser) {
        // root can become anyone itself; anyone else asks sudo, which never
        // prompts with -n.
        p.user = user;
        if (isRoot) {
            p.switchUser = true;
        } else {
            p.sudo = true;
        }
        return p;
    }
    if (elevate && !isRoot) p.sudo = true;
    return p;
}

std::vector<std::string> sudoArgv(const std::string& sudo, const std::string& user,
                                  const std::vector<std::string>& env, const std::string& program,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> argv{sudo, "-n"};
    if (!user.empty()) {
        argv.insert(argv.end(), {"-H", "-u", user});
    }
    // sudo reads NAME=value words only before "--".
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back("--");
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool sudoRefusedEnv(const Ended& e, const std::vector<std::string>& env) {
    if (e.startErr || !e.exited || e.exitCode != 1 || !base::TrimSpace(e.out).empty()) return false;
    const auto text = base::TrimSpace(e.err);
    if (text.empty()) return false;
    for (const auto& line : base::Split(text, "\n")) {
        if (line.rfind("sudo:", 0) != 0) return false;
    }
    for (const auto& entry : env) {
        const auto name = entry.substr(0, entry.find('='));
        if (!name.empty() && text.find(name) != std::string::npos) return true;
    }
    return false;
}

}  // namespace trovane::run
