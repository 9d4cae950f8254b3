// Starting and waiting on Windows: CreateProcessW with a hidden window, the
// process in a job object so a time-out ends everything it started, and the
// two streams read by two reader threads. Elevate and User have no effect.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/system.h"
#include "run/spawn.h"

namespace trovane::run {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAbandonAfter = 10s;

// The conversions and error texts are the platform's; these short names keep
// the call sites below readable.
std::wstring wide(const std::string& s) {
    return platform::Wide(s);
}

std::string narrow(const wchar_t* s, std::size_t len) {
    return platform::Narrow(std::wstring_view(s, len));
}

std::string lastErrorText(DWORD err) {
    return platform::LastErrorText(err);
}

std::vector<std::string> currentEnv() {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return out;
    for (const wchar_t* p = block; *p != L'\0';) {
        std::size_t len = std::wcslen(p);
        out.push_back(narrow(p, len));
        p += len + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

bool isFile(const std::string& path) {
    DWORD attr = ::GetFileAttributesW(wide(path).c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::string> executableExts() {
    const char* env = std::getenv("PATHEXT");
    std::string list = env != nullptr && *env != '\0' ? env : ".com;.exe;.bat;.cmd";
    std::vector<std::string> exts;
    for (auto& e : base::Split(base::ToLower(list), ";")) {
        if (e.empty()) continue;
        exts.push_back(e[0] == '.' ? e : "." + e);
    }
    return exts;
}

// findExecutable accepts path as it is when it already carries one of the
// executable extensions, else path with the first extension that exists.
std::optional<std::string> findExecutable(const std::string& path, const std::vector<std::string>& exts) {
    auto lower = base::ToLower(path);
    for (const auto& ext : exts) {
        if (base::HasSuffix(lower, ext) && isFile(path)) return path;
    }
    for (const auto& ext : exts) {
        if (isFile(path + ext)) return path + ext;
    }
    return std::nullopt;
}

struct Stream {
    std::mutex mu;
    std::condition_variable changed;
    std::string data;
    bool done = false;
};

// readAll owns its handle: after an abandonment the thread lives on
// detached until the last writer closes the pipe.
void readAll(HANDLE h, std::shared_ptr<Stream> s) {
    char buf[64 * 1024];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
        std::lock_guard lock(s->mu);
        s->data.append(buf, got);
    }
    ::CloseHandle(h);
    std::lock_guard lock(s->mu);
    s->done = true;
    s->changed.notify_all();
}

std::wstring envBlock(const std::vector<std::string>& env) {
    std::wstring block;
    for (const auto& e : env) {
        block += wide(e);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

base::Expected<std::string> lookPath(const std::string& name) {
    auto fail = [&](const std::string& why) {
        return base::Error("exec: " + base::Quote(name) + ": " + why);
    };
    auto exts = executableExts();
    if (name.find_first_of(":\\/") != std::string::npos) {
        if (auto found = findExecutable(name, exts)) return *found;
        return fail("file does not exist");
    }
    // The current folder is not searched: it would let whatever folder we
    // stand in pick the program.
    const char* env = std::getenv("PATH");
    if (!name.empty() && env != nullptr) {
        for (auto dir : base::Split(env, ";")) {
            if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
                dir = dir.substr(1, dir.size() - 2);
            if (dir.empty()) continue;
            if (auto found = findExecutable(dir + "\\" + name, exts)) return *found;
        }
    }
    return fail("executable file not found in %PATH%");
}

base::Expected<Launch> prepare(const Cmd& cmd) {
    auto found = lookPath(cmd.Name);
    if (!found) return found.error();
    Launch l;
    l.path = *found;
    l.argv.push_back(cmd.Name);
    l.argv.insert(l.argv.end(), cmd.Args.begin(), cmd.Args.end());
    l.dir = cmd.Dir;
    if (!cmd.Env.empty()) {
        l.inheritEnv = false;
        l.env = mergeEnv(currentEnv(), cmd.Env, true);
    }
    return l;
}

Ended spawn(const base::Context& ctx, const Launch& l) {
    Ended e;
    auto fail = [&](DWORD err) {
        e.startErr = base::Error("fork/exec " + l.path + ": " + lastErrorText(err));
        return e;
    };

    SECURITY_ATTRIBUTES sa{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                               0, nullptr);
    auto closeAll = [&] {
        for (HANDLE* h : {&outRead, &outWrite, &errRead, &errWrite, &nul}) {
            if (*h != nullptr && *h != INVALID_HANDLE_VALUE) ::CloseHandle(*h);
            *h = nullptr;
        }
    };
    if (nul == INVALID_HANDLE_VALUE || !::CreatePipe(&outRead, &outWrite, &sa, 0) ||
        !::CreatePipe(&errRead, &errWrite, &sa, 0)) {
        DWORD err = ::GetLastError();
        closeAll();
        return fail(err);
    }
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    // Only these three handles reach the child: a concurrent start must not
    // inherit another child's pipe and keep its stream open.
    HANDLE inherit[3] = {nul, outWrite, errWrite};
    SIZE_T attrSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<char> attrBuf(attrSize);
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
        !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                     nullptr, nullptr)) {
        DWORD err = ::GetLastError();
        closeAll();
        return fail(err);
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;  // hideWindow
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = outWrite;
    si.StartupInfo.hStdError = errWrite;
    si.lpAttributeList = attrs;

    std::wstring app = wide(l.path);
    std::wstring line = wide(windowsCommandLine(l.argv));
    std::wstring dir = wide(l.dir);
    std::wstring block = l.inheritEnv ? std::wstring() : envBlock(l.env);
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    PROCESS_INFORMATION pi{};
    BOOL started = ::CreateProcessW(
        app.c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
        l.inheritEnv ? nullptr : block.data(), dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    DWORD startErr = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    ::CloseHandle(nul);
    outWrite = errWrite = nul = nullptr;
    if (!started) {
        if (job != nullptr) ::CloseHandle(job);
        closeAll();
        return fail(startErr);
    }
    if (job != nullptr) ::AssignProcessToJobObject(job, pi.hProcess);
    ::ResumeThread(pi.hThread);
    ::CloseHandle(pi.hThread);

    auto out = std::make_shared<Stream>();
    auto err = std::make_shared<Stream>();
    std::thread outReader(readAll, outRead, out);
    std::thread errReader(readAll, errRead, err);
    outRead = errRead = nullptr;

    auto killTree = [&] {
        if (job == nullptr || !::TerminateJobObject(job, 1)) ::TerminateProcess(pi.hProcess, 1);
    };
    while (::WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
        if (ctx.Done()) {
            killTree();
            e.killed = true;
            ::WaitForSingleObject(pi.hProcess, INFINITE);
            break;
        }
    }
    auto endedAt = Clock::now();
    bool killSent = e.killed;
    auto streamsDone = [&] {
        std::scoped_lock lock(out->mu, err->mu);
        return out->done && err->done;
    };
    while (!streamsDone()) {
        if (Clock::now() - endedAt >= kAbandonAfter) {
            e.abandoned = true;
            break;
        }
        if (!killSent && ctx.Done()) {
            killTree();
            killSent = true;
        }
        std::unique_lock lock(out->mu);
        out->changed.wait_for(lock, 50ms);
    }
    if (e.abandoned) {
        outReader.detach();
        errReader.detach();
    } else {
        outReader.join();
        errReader.join();
    }
    {
        std::scoped_lock lock(out->mu, err->mu);
        e.out = out->data;
        e.err = err->data;
    }

    DWORD code = 0;
    if (!::GetExitCodeProcess(pi.hProcess, &code)) {
        e.startErr = base::Error("wait: " + lastErrorText(::GetLastError()));
    } else if (!e.killed) {
        // Installers end with HRESULT-style codes: read the 32 bits unsigned.
        e.exited = true;
        e.exitCode = static_cast<std::int64_t>(static_cast<std::uint32_t>(code));
    }
    ::CloseHandle(pi.hProcess);
    if (job != nullptr) ::CloseHandle(job);
    return e;
}

}  // namespace trovane::run
