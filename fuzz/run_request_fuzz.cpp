// libFuzzer target for the web server's run-request decoding and its Host
// check: whatever the bytes, decoding gives a request or one line of error
// text and never crashes, hangs or leaks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto decoded = trovane::ui::decodeRunRequest(body);
    if (!decoded) {
        const auto& message = decoded.error().message;
        if (message.empty() || message.find('\n') != std::string_view::npos) __builtin_trap();
    } else {
        for (const auto& app : decoded->Apps)
            (void)trovane::ui::isLoopbackHost(app);
    }
    (void)trovane::ui::isLoopbackHost(body);
    (void)trovane::ui::originAllowed(body, "127.0.0.1:8080");
    return 0;
}
