// Turning a request into a launch on POSIX systems: resolve the program,
// build the environment, and apply Elevate and User.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/text.h"
#include "run/spawn.h"

extern char** environ;  // NOLINT: the process environment, POSIX

namespace trovane::run {
namespace {

std::vector<std::string> currentEnv() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        out.emplace_back(*e);
    return out;
}

// withPasswd calls fn with the password entry found by lookup, growing the
// buffer as needed. It returns the lookup error code, or ENOENT when absent.
template <typename Lookup, typename Fn>
int withPasswd(Lookup lookup, Fn fn) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    for (;;) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        int rc = lookup(&pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0) return rc;
        if (found == nullptr) return ENOENT;
        fn(*found);
        return 0;
    }
}

std::string currentUserName() {
    std::string name;
    uid_t uid = ::geteuid();
    withPasswd(
        [uid](passwd* pw, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(uid, pw, b, n, r); },
        [&](const passwd& pw) { name = pw.pw_name; });
    return name;
}

base::Expected<Account> lookupAccount(const std::string& name) {
    Account a;
    int rc = withPasswd([&](passwd* pw, char* b, std::size_t n,
                            passwd** r) { return ::getpwnam_r(name.c_str(), pw, b, n, r); },
                        [&](const passwd& pw) {
                            a.name = pw.pw_name;
                            a.home = pw.pw_dir;
                            a.uid = pw.pw_uid;
                            a.gid = pw.pw_gid;
                        });
    if (rc == ENOENT) return base::Error("unknown user " + base::Quote(name));
    if (rc != 0) return base::Error("user " + base::Quote(name) + ": " + errnoText(rc));

#ifdef __APPLE__
    using GroupId = int;
#else
    using GroupId = gid_t;
#endif
    int count = 32;
    std::vector<GroupId> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(name.c_str(), static_cast<GroupId>(a.gid), groups.data(), &count) == -1) {
        count = std::max(count, static_cast<int>(groups.size()) * 2);
        groups.resize(static_cast<std::size_t>(count));
    }
    for (int i = 0; i < count; ++i)
        a.groups.push_back(static_cast<std::uint32_t>(groups[static_cast<std::size_t>(i)]));
    return a;
}

// sudoEnv keeps the entries sudo can take as NAME=value words: anything else
// would be read as an option or as the program.
std::vector<std::string> sudoEnv(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    for (const auto& e : env) {
        auto eq = e.find('=');
        if (eq == std::string::npos || eq == 0 || e[0] == '-') continue;
        out.push_back(e);
    }
    return out;
}

}  // namespace

base::Expected<Launch> prepare(const Cmd& cmd) {
    // A relative path with a folder part is found from Dir, where the child runs.
    std::string program = cmd.Name;
    if (program.find('/') != std::string::npos && program[0] != '/' && !cmd.Dir.empty()) {
        program = cmd.Dir + "/" + program;
    }
    auto found = lookPath(program);
    if (!found) return found.error();
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*found, ec);
    std::string path = ec ? *found : absolute.lexically_normal().string();

    Launch l;
    l.path = path;
    l.argv.push_back(cmd.Name);
    l.argv.insert(l.argv.end(), cmd.Args.begin(), cmd.Args.end());
    l.dir = cmd.Dir;
    if (!cmd.Env.empty()) {
        l.inheritEnv = false;
        l.env = mergeEnv(currentEnv(), cmd.Env, false);
    }

    auto priv = privilegeFor(cmd.Elevate, cmd.User, ::geteuid() == 0, currentUserName());
    if (priv.sudo) {
        auto sudoPath = lookPath("sudo");
        if (!sudoPath) {
            std::string as = priv.user.empty() ? "root" : base::Quote(priv.user);
            return base::Error("exec: " + base::Quote(cmd.Name) + ": running as " + as +
                               " needs sudo, which is not on the search path");
        }
        l.argv = sudoArgv(*sudoPath, priv.user, sudoEnv(cmd.Env), path, cmd.Args);
        l.path = *sudoPath;
    }
    if (priv.switchUser) {
        auto account = lookupAccount(priv.user);
        if (!account) return account.error().Wrap("exec: " + base::Quote(cmd.Name));
        // The account's own home and name, as a login would set them; the
        // request's entries still come last and win.
        std::vector<std::string> identity{"HOME=" + account->home, "USER=" + account->name,
                                          "LOGNAME=" + account->name};
        l.inheritEnv = false;
        l.env = mergeEnv(mergeEnv(currentEnv(), identity, false), cmd.Env, false);
        l.account = std::move(*account);
    }
    return l;
}

}  // namespace trovane::run
