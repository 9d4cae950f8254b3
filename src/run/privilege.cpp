// How a request that needs root, or another account, gets it on POSIX
// systems. Plain logic over the caller's identity, so tests cover it as any user.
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

}  // namespace trovane::run
