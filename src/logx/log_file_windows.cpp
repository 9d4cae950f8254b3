// Windows log-file opening, by the platform's safe rules: no final reparse
// point, only a file on disk. Elevated, the folder is judged as on POSIX
// systems through its access list; an ordinary account's log is its own
// business, as its folders are.
#include "logx/log_file.h"
#include "platform/platform.h"
#include "platform/safe_file.h"

namespace trovane::logx {

base::Expected<std::FILE*> openAppend(const std::string& path) {
    platform::OpenRules rules;
    rules.As = platform::OpenAs::Append;
    rules.JudgeFolder = platform::IsElevated();
    platform::Opened opened = platform::OpenSafely(path, rules);
    if (!opened.ok()) return opened.Error(path);
    auto f = opened.file.ToStdio();
    if (!f) return f.error().Wrap("open " + path);
    return f;
}

}  // namespace trovane::logx
