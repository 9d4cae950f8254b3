// The system's text for a GetLastError code, asked of FormatMessage in
// UTF-16 so that messages in any language arrive intact.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "platform/system.h"

namespace trovane::platform {

std::string LastErrorText(unsigned long err) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(err), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf != nullptr) text = ErrorStyle(Narrow(std::wstring_view(buf, n)));
    if (buf != nullptr) LocalFree(buf);
    if (text.empty()) text = "system error " + std::to_string(err);
    return text;
}

}  // namespace trovane::platform
