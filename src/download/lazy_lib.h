// Libraries that only downloads and archives need are loaded on first use,
// so commands that download nothing do not pay for loading them at start-up.
#pragma once

#include <string>

#include "base/expected.h"

namespace trovane::download {

class LazyLib {
public:
    // Open loads the library once per process; the handle is kept for good.
    static base::Expected<LazyLib> Open(const char* soname);
    // Sym: the named symbol, or nullptr.
    void* Sym(const char* name) const;

    template <typename F>
    bool Bind(F*& fn, const char* name) const {
        fn = reinterpret_cast<F*>(Sym(name));
        return fn != nullptr;
    }

private:
    void* handle_ = nullptr;
};

}  // namespace trovane::download
