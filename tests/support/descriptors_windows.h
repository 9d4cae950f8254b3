// Security descriptors on real files for the Windows tests: set from SDDL
// text ("SELF" stands for the account the test runs as), read back, and the
// question whether the file system keeps what is set at all (Wine derives
// every descriptor from the Unix mode, with its own user as the owner).
#pragma once

#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/system.h"

namespace trovane::testsupport {

inline std::wstring SelfSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
    BYTE buf[512];
    DWORD size = 0;
    std::wstring sid;
    LPWSTR text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buf, sizeof buf, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text)) {
        sid = text;
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return sid;
}

inline std::wstring WithSelf(std::wstring sddl) {
    for (std::size_t at; (at = sddl.find(L"SELF")) != std::wstring::npos;)
        sddl.replace(at, 4, SelfSid());
    return sddl;
}

// enableOwnerPrivileges lets an elevated test give files to SYSTEM or
// TrustedInstaller, as an installer would (best effort).
inline void enableOwnerPrivileges() {
    static const bool done = [] {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
        for (const wchar_t* name : {L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege"}) {
            TOKEN_PRIVILEGES tp{};
            tp.PrivilegeCount = 1;
            tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
            if (::LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid))
                ::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
        }
        ::CloseHandle(token);
        return true;
    }();
    (void)done;
}

// SetDescriptor sets the owner (when the text names one) and the access list
// of path, protected from inheritance when the text says "D:P"; 0 or the
// Windows error.
inline DWORD SetDescriptor(const std::string& path, const std::wstring& sddl) {
    enableOwnerPrivileges();
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(WithSelf(sddl).c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr))
        return ::GetLastError();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    ::GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    if (owner != nullptr) what |= OWNER_SECURITY_INFORMATION;
    if ((control & SE_DACL_PROTECTED) != 0) what |= PROTECTED_DACL_SECURITY_INFORMATION;
    std::wstring wide = platform::Wide(path);
    const DWORD rc =
        ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr);
    ::LocalFree(sd);
    return rc;
}

// Descriptor: the owner and access list of path as SDDL text ("" when unreadable).
inline std::wstring Descriptor(const std::string& path) {
    HANDLE h = ::CreateFileW(platform::Wide(path).c_str(), READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return L"";
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring out;
    constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, kWhat, nullptr, nullptr, nullptr, nullptr, &sd) ==
        ERROR_SUCCESS) {
        LPWSTR text = nullptr;
        if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, kWhat, &text,
                                                                   nullptr)) {
            out = text;
            ::LocalFree(text);
        }
        ::LocalFree(sd);
    }
    ::CloseHandle(h);
    return out;
}

// DescriptorsNotKept tells why descriptors cannot be set on files in dir
// (nothing when they can): an owner of Administrators and a protected list,
// set on a new file, must read back as set.
inline std::optional<std::string> DescriptorsNotKept(const std::string& dir) {
    const std::string probe = dir + "\\descriptor-probe";
    HANDLE h =
        ::CreateFileW(platform::Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "cannot create " + probe;
    ::CloseHandle(h);
    const DWORD rc = SetDescriptor(probe, L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)");
    std::wstring got = Descriptor(probe);
    ::DeleteFileW(platform::Wide(probe).c_str());
    if (rc != 0) return "setting a security descriptor fails with error " + std::to_string(rc);
    if (got.find(L"O:BA") != 0 || got.find(L"D:P") == std::wstring::npos)
        return "this file system does not keep the security descriptor set on a file (asked for "
               "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA), read back " +
               platform::Narrow(got) + "); Wine derives one from the Unix mode";
    return std::nullopt;
}

}  // namespace trovane::testsupport
