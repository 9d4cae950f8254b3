// POSIX log-file opening. The log is often written as root into a folder
// named on the command line, so it is opened by the platform's safe rules:
// no final symbolic link, nothing but a regular file, and no folder that
// others could use to swap the file under us (whoever we run as).
#include "logx/log_file.h"
#include "platform/safe_file.h"

namespace trovane::logx {

base::Expected<std::FILE*> openAppend(const std::string& path) {
    platform::OpenRules rules;
    rules.As = platform::OpenAs::Append;
    rules.JudgeFolder = true;
    platform::Opened opened = platform::OpenSafely(path, rules);
    if (!opened.ok()) return opened.Error(path);
    auto f = opened.file.ToStdio();
    if (!f) return f.error().Wrap("open " + path);
    return f;
}

}  // namespace trovane::logx
