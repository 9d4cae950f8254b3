// The system's process list, for Windows tests that must see a process tree
// gone: by the name of the program file, case-insensitively.
#pragma once

#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <string>

#include "base/text.h"
#include "platform/system.h"

namespace trovane::testsupport {

// ForEachProcess calls visit(pid) for every process whose file is named exe;
// false when the list cannot be read.
template <typename Visit>
bool ForEachProcess(const std::string& exe, Visit visit) {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe)) {
        if (base::ToLower(platform::Narrow(pe.szExeFile)) == base::ToLower(exe)) visit(pe.th32ProcessID);
    }
    ::CloseHandle(snap);
    return true;
}

// CountProcesses counts the processes whose file is named exe; -1 when the
// list cannot be read.
inline int CountProcesses(const std::string& exe) {
    int n = 0;
    return ForEachProcess(exe, [&n](DWORD) { ++n; }) ? n : -1;
}

// EndProcesses ends the processes whose file is named exe: what a failed
// case leaves behind.
inline void EndProcesses(const std::string& exe) {
    ForEachProcess(exe, [](DWORD pid) {
        if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            ::TerminateProcess(h, 1);
            ::CloseHandle(h);
        }
    });
}

}  // namespace trovane::testsupport
