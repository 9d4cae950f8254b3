// Accounts from the system's user database (POSIX): who owns a file, where a
// user's home is, and what a process that switches to an account becomes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trovane::platform {

struct Account {
    std::string name;
    std::string home;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// LookupAccount finds an account by name or by user id. No value when there
// is none; err (when given) is then 0, or the system's error number when the
// database could not be read.
std::optional<Account> LookupAccount(const std::string& name, int* err = nullptr);
std::optional<Account> LookupAccount(std::uint32_t uid, int* err = nullptr);

// AccountGroups lists the groups a login as the account belongs to, its
// primary group included.
std::vector<std::uint32_t> AccountGroups(const Account& account);

}  // namespace trovane::platform
