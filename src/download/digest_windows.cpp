// SHA-256 through BCrypt, part of Windows itself.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <mutex>
#include <vector>

#include "download/download.h"
#include "platform/system.h"

namespace trovane::download {
namespace {

struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    DWORD objectSize = 0;
    std::string err;
};

const Algorithm& sha256Algorithm() {
    static Algorithm a;
    static std::once_flag once;
    std::call_once(once, [] {
        NTSTATUS st = BCryptOpenAlgorithmProvider(&a.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        DWORD got = 0;
        if (BCRYPT_SUCCESS(st))
            st = BCryptGetProperty(a.handle, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&a.objectSize),
                                   sizeof a.objectSize, &got, 0);
        if (!BCRYPT_SUCCESS(st)) a.err = "sha-256: bcrypt cannot provide the algorithm";
    });
    return a;
}

struct Hash {
    BCRYPT_HASH_HANDLE handle = nullptr;
    std::vector<UCHAR> object;
};

}  // namespace

Sha256::Sha256() {
    const Algorithm& a = sha256Algorithm();
    if (!a.err.empty()) {
        err_ = a.err;
        return;
    }
    auto* h = new Hash;
    h->object.resize(a.objectSize);
    if (!BCRYPT_SUCCESS(BCryptCreateHash(a.handle, &h->handle, h->object.data(),
                                         static_cast<ULONG>(h->object.size()), nullptr, 0, 0))) {
        delete h;
        err_ = "sha-256: cannot start a digest";
        return;
    }
    ctx_ = h;
}

Sha256::~Sha256() {
    if (auto* h = static_cast<Hash*>(ctx_)) {
        BCryptDestroyHash(h->handle);
        delete h;
    }
}

base::Expected<void> Sha256::Ready() const {
    if (!ctx_) return base::Error(err_);
    return {};
}

void Sha256::Update(const void* data, std::size_t n) {
    auto* h = static_cast<Hash*>(ctx_);
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    while (h && n > 0) {
        ULONG piece = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
        BCryptHashData(h->handle, p, piece, 0);
        p += piece;
        n -= piece;
    }
}

std::string Sha256::HexDigest() {
    auto* h = static_cast<Hash*>(ctx_);
    if (!h) return "";
    UCHAR md[32];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(h->handle, md, sizeof md, 0))) return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (UCHAR b : md) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

base::Expected<std::string> hashFile(const std::string& path) {
    HANDLE f = CreateFileW(platform::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return base::Error("open " + path + ": " + platform::LastErrorText(GetLastError()));
    Sha256 sum;
    if (auto ok = sum.Ready(); !ok) {
        CloseHandle(f);
        return ok.error();
    }
    static thread_local char buf[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(f, buf, sizeof buf, &n, nullptr)) {
            DWORD e = GetLastError();
            CloseHandle(f);
            return base::Error("read " + path + ": " + platform::LastErrorText(e));
        }
        if (n == 0) break;
        sum.Update(buf, n);
    }
    CloseHandle(f);
    return sum.HexDigest();
}

}  // namespace trovane::download
