// The download files on Windows: the cache folder gets rights of its own
// (SYSTEM, the administrators and the running account only, nothing
// inherited from a folder others may write, and no implicit rights for an
// owner who made the folder beforehand), and the ".part" file is made fresh.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <utility>

#include "download/partial_download.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace trovane::download {
namespace {

// accountSid: the string form of the running account's SID.
base::Expected<std::wstring> accountSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return base::Error(platform::LastErrorText(GetLastError()));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    bool ok = size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    DWORD err = GetLastError();
    CloseHandle(token);
    if (!ok) return base::Error(platform::LastErrorText(err));
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
        return base::Error(platform::LastErrorText(GetLastError()));
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

base::Expected<void> makePrivate(const std::wstring& dir) {
    auto sid = accountSid();
    if (!sid) return sid.error();
    // "OW" (owner rights) with read-control only takes away the owner's
    // implicit right to change the rights back.
    std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + *sid + L")(A;;RC;;;OW)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return base::Error(platform::LastErrorText(GetLastError()));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    DWORD rc = SetNamedSecurityInfoW(const_cast<wchar_t*>(dir.c_str()), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, dacl, nullptr);
    LocalFree(sd);
    if (rc != ERROR_SUCCESS) return base::Error(platform::LastErrorText(rc));
    return {};
}

}  // namespace

base::Expected<void> makePrivateDir(const std::string& dir) {
    if (auto ok = platform::MakeDirs(dir); !ok)
        return base::Error("create download dir: " + ok.error().what());
    if (auto ok = makePrivate(platform::Wide(dir)); !ok)
        return base::Error("create download dir: set the rights of " + dir + ": " + ok.error().what());
    return {};
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    return last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
}

PartFile::~PartFile() = default;

base::Expected<void> PartFile::Create(const std::string& path) {
    platform::OpenRules rules;
    rules.As = platform::OpenAs::CreateNew;
    // As for the log: an ordinary account's folders are its own business.
    rules.JudgeFolder = platform::IsElevated();
    platform::Opened opened = platform::OpenSafely(path, rules);
    if (!opened.ok()) return base::Error(opened.reason);
    file_ = std::move(opened.file);
    path_ = path;
    return {};
}

bool PartFile::IsOpen() const {
    return file_.IsOpen();
}

base::Expected<void> PartFile::Write(const char* data, std::size_t n) {
    return file_.Write(data, n);
}

base::Expected<void> PartFile::Close() {
    return file_.Close();
}

void PartFile::Discard() {
    file_ = platform::SafeFile();
    if (!path_.empty()) DeleteFileW(platform::Wide(path_).c_str());
}

base::Expected<void> PartFile::MoveTo(const std::string& path) {
    if (!MoveFileExW(platform::Wide(path_).c_str(), platform::Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING))
        return base::Error(platform::LastErrorText(GetLastError()));
    return {};
}

}  // namespace trovane::download
