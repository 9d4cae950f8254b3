// Opening the page in the desktop's browser: xdg-open on Linux, open on
// macOS, started without waiting and reaped in the background.
#include <thread>

#include "logx/logx.h"
#include "run/run.h"
#include "ui/internal.h"

namespace trovane::ui {

void openBrowser(const std::string& url, logx::Logger* log) {
    run::Cmd cmd;
#ifdef __APPLE__
    cmd.Name = "open";
#else
    cmd.Name = "xdg-open";
#endif
    cmd.Args = {url};
    auto started = run::Start(cmd);
    if (!started) {
        if (log != nullptr) {
            log->Debugf("could not open a browser ({}); open the URL above yourself",
                        started.error().message);
        }
        return;
    }
    std::thread([opener = std::move(*started)]() mutable { opener.Wait(); }).detach();
}

}  // namespace trovane::ui
