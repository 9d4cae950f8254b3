/*
 * Keeps one table of dlopen handles for the process, keyed by library name and guarded by a mutex,
 * from which LazyLib objects take their handle for symbol lookups.
 */
#include "download/lazy_lib.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace trovane::download {

base::Expected<LazyLib> LazyLib::Open(const char* soname) {
    static std::mutex mu;
    static std::map<std::string, void*> loaded;
    std::lock_guard<std::mutex> lock(mu);
    auto it = loaded.find(soname);
    if (it == loaded.end()) {
        // A failed load is not stored, so a later Open tries again.
        void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* why = ::dlerror();
            return base::Error(std::string("load ") + soname + ": " + (why ? why : "not found"));
        }
        it = loaded.emplace(soname, h).first;
    }
    LazyLib lib;
    lib.handle_ = it->second;
    return lib;
}

void* LazyLib::Sym(const char* name) const {
    return ::dlsym(handle_, name);
}

}  // namespace trovane::download
