// Windows log-file opening; paths are UTF-8 and converted to wide text.
#include <cerrno>
#include <cstdio>

#include "logx/log_file.h"
#include "platform/system.h"

namespace trovane::logx {

base::Expected<std::FILE*> openAppend(const std::string& path) {
    // Binary mode: lines end in "\n" as on every other system.
    std::FILE* f = _wfopen(platform::Wide(path).c_str(), L"ab");
    if (f == nullptr) return base::Error("open " + path + ": " + platform::ErrnoText(errno));
    return f;
}

}  // namespace trovane::logx
