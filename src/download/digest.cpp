// SHA-256 through libcrypto's EVP interface, loaded on first use.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "download/download.h"
#include "download/lazy_lib.h"
#include "platform/system.h"

namespace trovane::download {
namespace {

struct Crypto {
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    std::string err;
};

const Crypto& crypto() {
    static Crypto c;
    static std::once_flag once;
    std::call_once(once, [] {
        auto lib = LazyLib::Open("libcrypto.so.3");
        if (!lib) {
            c.err = lib.error().what();
            return;
        }
        bool ok = lib->Bind(c.ctxNew, "EVP_MD_CTX_new") && lib->Bind(c.ctxFree, "EVP_MD_CTX_free") &&
                  lib->Bind(c.sha256, "EVP_sha256") && lib->Bind(c.init, "EVP_DigestInit_ex") &&
                  lib->Bind(c.update, "EVP_DigestUpdate") && lib->Bind(c.final, "EVP_DigestFinal_ex");
        if (!ok) c.err = "libcrypto.so.3 lacks the sha-256 functions";
    });
    return c;
}

}  // namespace

Sha256::Sha256() {
    const Crypto& c = crypto();
    if (!c.err.empty()) {
        err_ = c.err;
        return;
    }
    auto* ctx = c.ctxNew();
    if (!ctx || c.init(ctx, c.sha256(), nullptr) != 1) {
        if (ctx) c.ctxFree(ctx);
        err_ = "sha-256: cannot start a digest";
        return;
    }
    ctx_ = ctx;
}

Sha256::~Sha256() {
    if (ctx_) crypto().ctxFree(static_cast<EVP_MD_CTX*>(ctx_));
}

base::Expected<void> Sha256::Ready() const {
    if (!ctx_) return base::Error(err_);
    return {};
}

void Sha256::Update(const void* data, std::size_t n) {
    if (ctx_ && n > 0) crypto().update(static_cast<EVP_MD_CTX*>(ctx_), data, n);
}

std::string Sha256::HexDigest() {
    if (!ctx_) return "";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    crypto().final(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

base::Expected<std::string> hashFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Error("open " + path + ": " + platform::ErrnoText(errno));
    Sha256 sum;
    if (auto ok = sum.Ready(); !ok) {
        ::close(fd);
        return ok.error();
    }
    static thread_local char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return base::Error("read " + path + ": " + platform::ErrnoText(e));
        }
        if (n == 0) break;
        sum.Update(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return sum.HexDigest();
}

}  // namespace trovane::download
