// Finding winget and reading its list table: plain functions over their
// inputs, so every platform's tests cover them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trovane::provider {

// wingetLookup: the file system as the program search sees it.
struct wingetLookup {
    // entries: the names in a folder (any order; empty when unreadable).
    std::function<std::vector<std::string>(const std::string& folder)> entries;
    // modTime: a file's modification time in whole seconds since 1970-01-01
    // UTC; nothing when the file cannot be read.
    std::function<std::optional<std::int64_t>(const std::string& path)> modTime;
    // join: a folder and a name joined with the platform's separator.
    std::function<std::string(const std::string& folder, const std::string& name)> join;
};

// fileSystemLookup reads the real file system.
wingetLookup fileSystemLookup();

// wingetSearch: the winget.exe of the newest App Installer package below
// programFiles\WindowsApps, or "" when there is none. Among equal times the
// earlier pattern (x64, then arm64, then any) wins.
std::string wingetSearch(const std::string& programFiles, const wingetLookup& files);

// wingetListVersion: the version column of the row for id in winget's list
// table, or "".
std::string wingetListVersion(const std::string& output, const std::string& id);

}  // namespace trovane::provider
