// Security descriptors of files and folders on Windows: who owns them and
// whether anyone but the trusted accounts may change them.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/security.h"
#include "platform/system.h"

namespace trovane::platform {
namespace {

// Decides whether anyone outside a short list of accounts can change an open file or folder, and
// makes folders that start out closed to them. ReadAccess turns the owner and each allow entry
// into SID text and compares it with the fixed list and, on request, with the SID of the running
// process. Nothing is cached, so every call reads the handle's descriptor afresh. MakeProtectedDir
// takes the other direction, turning a text descriptor into the one the new folder is created
// with.
constexpr const wchar_t* kTrusted[] = {
    L"S-1-5-18",                                                        // LocalSystem
    L"S-1-5-32-544",                                                    // BUILTIN\Administrators
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // NT SERVICE\TrustedInstaller
};
// CREATOR OWNER stands for whoever creates an object below; on the object
// itself it grants nothing.
constexpr const wchar_t* kCreatorOwner = L"S-1-3-0";

struct LocalFreer {
    void operator()(void* p) const { ::LocalFree(p); }
};

// Gives an empty string for a null or unconvertible SID; callers treat that as matching no
// account. The returned string is a copy, made before the system's buffer is freed.
std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return L"";
    std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return text;
}

}  // namespace

std::wstring SelfSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
    // The first call only asks for the size. If it stays 0, the second call is skipped and the
    // result is empty.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> buf(new BYTE[size > 0 ? size : 1]);
    std::wstring sid;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buf.get(), size, &size))
        sid = sidText(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid);
    ::CloseHandle(token);
    return sid;
}

base::Expected<Access> ReadAccess(void* handle, bool folder, bool withSelf) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc =
        ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          &owner, nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) return base::Error(LastErrorText(rc));
    // owner and dacl point into this one block, so it must live until the last entry has been
    // read.
    std::unique_ptr<void, LocalFreer> ownedSd(sd);

    const std::wstring self = withSelf ? SelfSid() : L"";
    auto trusted = [&self](const std::wstring& sid) {
        for (const wchar_t* t : kTrusted)
            if (sid == t) return true;
        // Without the empty check, an unreadable SID would equal a failed SelfSid, both being
        // empty, and would pass as trusted.
        return !self.empty() && sid == self;
    };

    Access access;
    const std::wstring ownerSid = sidText(owner);
    access.owner = Narrow(ownerSid);
    access.ownerTrusted = !ownerSid.empty() && trusted(ownerSid);
    // The owner may always rewrite the access list.
    if (!access.ownerTrusted) access.othersWrite = true;
    if (dacl == nullptr) {
        access.othersWrite = true;
        return access;
    }

    constexpr ACCESS_MASK kCommon = WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
    // The folder flag matters because the bits overlap: 0x2 is FILE_WRITE_DATA on a file but
    // FILE_ADD_FILE on a folder. The same entry for Users thus sets othersWrite for a file and
    // only othersAdd for a folder.
    const ACCESS_MASK change = kCommon | (folder ? FILE_DELETE_CHILD : FILE_WRITE_DATA | FILE_APPEND_DATA);
    const ACCESS_MASK add = folder ? FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY : 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // Deny entries grant nothing; inherit-only ones apply only below.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        // Both allowed layouts start with the mask and the SID.
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // SidStart is the first word of a SID stored inside the entry itself, so its address
        // serves as the SID pointer.
        const std::wstring sid = sidText(const_cast<DWORD*>(&allowed->SidStart));
        // An entry whose SID cannot be turned into text is not skipped here; it counts as others.
        if (sid == kCreatorOwner || trusted(sid)) continue;
        if ((allowed->Mask & change) != 0) access.othersWrite = true;
        if ((allowed->Mask & add) != 0) access.othersAdd = true;
    }
    // othersAdd means adding and nothing more, so one entry granting FILE_ADD_FILE and another
    // granting DELETE leave only othersWrite set.
    if (access.othersWrite) access.othersAdd = false;
    return access;
}

base::Expected<bool> MakeProtectedDir(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(Wide(path));
    // A folder directly under a root, such as C:\data, has no parent to make.
    if (p.has_parent_path() && p.parent_path() != p.root_path()) {
        if (auto made = MakeDirs(Narrow(p.parent_path().native())); !made) return made.error();
    }
    // Users: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE (read and execute).
    constexpr const wchar_t* kAccess = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
    DWORD err = ERROR_SUCCESS;
    // Owned by Administrators, else by the creator's default owner (SYSTEM,
    // or an elevated Administrator's: Administrators again).
    for (const std::wstring& text : {std::wstring(L"O:BA") + kAccess, std::wstring(kAccess)}) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd,
                                                                    nullptr))
            return base::Error("mkdir " + path + ": " + LastErrorText(::GetLastError()));
        std::unique_ptr<void, LocalFreer> owned(sd);
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        if (::CreateDirectoryW(p.c_str(), &sa)) return true;
        // Read at once, before freeing the descriptor at the end of this round can change the last
        // error.
        err = ::GetLastError();
        // Only a refused owner is worth the second text, which names none; any other error would
        // come back the same.
        if (err != ERROR_INVALID_OWNER) break;
    }
    if (err == ERROR_ALREADY_EXISTS) {
        std::error_code ec;
        // With ec given, a failed query yields false instead of throwing, and is then reported as
        // not a directory.
        if (fs::is_directory(p, ec)) return false;
        return base::Error("mkdir " + path + ": " +
                           ErrorText(std::make_error_code(std::errc::not_a_directory)));
    }
    return base::Error("mkdir " + path + ": " + LastErrorText(err));
}

}  // namespace trovane::platform
