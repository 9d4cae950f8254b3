// Account lookups through the reentrant password-database calls, with a
// buffer that grows until the entry fits.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/account.h"

namespace trovane::platform {
namespace {

// Large enough for any sane entry; beyond it the database is broken.
constexpr std::size_t kMaxBuffer = std::size_t{1} << 20;

template <typename Lookup>
std::optional<Account> lookup(Lookup call, int* err) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    int rc;
    for (;;) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        rc = call(&pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < kMaxBuffer) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc == 0 && found != nullptr) {
            if (err != nullptr) *err = 0;
            return Account{found->pw_name, found->pw_dir != nullptr ? found->pw_dir : "",
                           static_cast<std::uint32_t>(found->pw_uid),
                           static_cast<std::uint32_t>(found->pw_gid)};
        }
        break;
    }
    // Some systems report a missing entry as ENOENT rather than as no result.
    if (rc == ENOENT) rc = 0;
    if (err != nullptr) *err = rc;
    return std::nullopt;
}

}  // namespace

std::optional<Account> LookupAccount(const std::string& name, int* err) {
    return lookup([&](passwd* pw, char* b, std::size_t n,
                      passwd** r) { return ::getpwnam_r(name.c_str(), pw, b, n, r); },
                  err);
}

std::optional<Account> LookupAccount(std::uint32_t uid, int* err) {
    return lookup([uid](passwd* pw, char* b, std::size_t n,
                        passwd** r) { return ::getpwuid_r(static_cast<uid_t>(uid), pw, b, n, r); },
                  err);
}

std::vector<std::uint32_t> AccountGroups(const Account& account) {
#ifdef __APPLE__
    using GroupId = int;
#else
    using GroupId = gid_t;
#endif
    int count = 32;
    std::vector<GroupId> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(account.name.c_str(), static_cast<GroupId>(account.gid), groups.data(), &count) ==
           -1) {
        count = std::max(count, static_cast<int>(groups.size()) * 2);
        groups.resize(static_cast<std::size_t>(count));
    }
    std::vector<std::uint32_t> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint32_t>(groups[static_cast<std::size_t>(i)]));
    return out;
}

}  // namespace trovane::platform
