// The forwarding page on Windows: a folder and file created with a protected
// access list that lets only this process's account in, so nothing is
// inherited from the temporary folder (SYSTEM's is shared by all services).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <memory>

#include "platform/security.h"
#include "platform/system.h"
#include "ui/redirect_file.h"

namespace trovane::ui {

namespace {

constexpr const char* kPageName = "open.html";

struct LocalFreer {
    void operator()(void* p) const { ::LocalFree(p); }
};

base::Error failure(const std::string& what, unsigned long err) {
    return base::Error("redirect file: " + what + ": " + platform::LastErrorText(err));
}

}  // namespace

base::Expected<std::unique_ptr<RedirectFile>> writeRedirectFile(const std::string& url,
                                                                const std::string& root) {
    std::string parent = root;
    if (parent.empty()) {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        if (n == 0 || n > MAX_PATH) return failure("find the temporary folder", ::GetLastError());
        parent = platform::Narrow(std::wstring_view(temp, n));
    }
    if (!parent.empty() && parent.back() != '\\' && parent.back() != '/') parent += '\\';

    const std::wstring sid = platform::SelfSid();
    if (sid.empty()) return failure("read this account", ::GetLastError());
    // Protected: nothing inherited; full control for this account alone,
    // passed on to what is created inside.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return failure("build an access list", ::GetLastError());
    std::unique_ptr<void, LocalFreer> ownedSd(sd);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};

    unsigned char bytes[8];
    if (auto r = platform::SecureRandom(bytes, sizeof bytes); !r)
        return base::Error("redirect file: " + r.error().message);
    std::string name = "trovane-ui-";
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 0xf];
    }
    const std::string folder = parent + name;
    if (!::CreateDirectoryW(platform::Wide(folder).c_str(), &sa))
        return failure("create " + folder, ::GetLastError());
    auto file = std::make_unique<RedirectFile>(folder, folder + "\\" + kPageName);

    HANDLE h = ::CreateFileW(platform::Wide(file->path()).c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failure("create " + file->path(), ::GetLastError());
    const std::string page = redirectPage(url);
    DWORD written = 0;
    const BOOL ok = ::WriteFile(h, page.data(), static_cast<DWORD>(page.size()), &written, nullptr);
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (!ok || written != page.size()) return failure("write " + file->path(), ok ? ERROR_WRITE_FAULT : err);
    return file;
}

RedirectFile::~RedirectFile() {
    ::DeleteFileW(platform::Wide(path_).c_str());
    ::RemoveDirectoryW(platform::Wide(folder_).c_str());
}

}  // namespace trovane::ui
