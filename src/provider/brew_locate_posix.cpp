#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "provider/brew_locate.h"

namespace trovane::provider {

brewLookup systemBrewLookup(detect::Machine& machine) {
    brewLookup l;
    l.which = [&machine](const std::string& name) { return machine.Which(name); };
    l.executable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    l.owner = [](const std::string& path) -> std::optional<std::string> {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        std::vector<char> buf(16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
            return std::nullopt;
        return std::string(found->pw_name);
    };
    l.root = ::geteuid() == 0;
    return l;
}

}  // namespace trovane::provider
