// Windows log-file opening; paths are UTF-8 and converted to wide text.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "logx/log_file.h"

namespace trovane::logx {
namespace {

std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

base::Expected<void> createParents(const std::string& path) {
    const auto dir = fsPath(path).parent_path();
    if (dir.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::error_code isDirErr;
    if (ec && !std::filesystem::is_directory(dir, isDirErr)) {
        const std::u8string d = dir.u8string();
        return base::Error("mkdir " + std::string(reinterpret_cast<const char*>(d.data()), d.size()) + ": " +
                           oneLine(ec.message()));
    }
    return {};
}

base::Expected<std::FILE*> openAppend(const std::string& path) {
    // Binary mode: lines end in "\n" as on every other system.
    std::FILE* f = _wfopen(fsPath(path).c_str(), L"ab");
    if (f == nullptr) return base::Error("open " + path + ": " + sysError(errno));
    return f;
}

}  // namespace trovane::logx
