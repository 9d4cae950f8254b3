// Opening the page in the desktop's browser through the URL protocol
// handler, started without waiting and reaped in the background.
#include <windows.h>

#include <string>
#include <thread>

#include "logx/logx.h"
#include "ui/internal.h"

namespace trovane::ui {

void openBrowser(const std::string& url, logx::Logger* log) {
    const std::string line = "rundll32 url.dll,FileProtocolHandler \"" + url + "\"";
    // A length of -1 makes the count include the terminating null, so "abc" needs 4 elements and
    // the converted line ends properly.
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, nullptr, 0)),
                      L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may modify the command line in place, so it needs this writable buffer.
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        if (log != nullptr) {
            log->Debugf(
                "could not open a browser (exec: \"rundll32\": error {}); open the URL above yourself",
                GetLastError());
        }
        return;
    }
    // Closing this handle does not stop the new program.
    CloseHandle(pi.hThread);
    // The detached thread owns the process handle from here and closes it after rundll32 ends, so
    // the caller never waits.
    std::thread([process = pi.hProcess] {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }).detach();
}

}  // namespace trovane::ui
