// System error texts in the program's style: one line, lower-case start, no
// full stop, as the callers put them behind their own context.
#include <string>

#include "base/text.h"
#include "platform/system.h"

namespace trovane::platform {

std::string ErrorStyle(std::string_view message) {
    // Some system messages (Windows' longer ones) span lines.
    std::string joined;
    joined.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c != '\r' && c != '\n') {
            joined += c;
        } else if (i + 1 < message.size() && message[i + 1] != '\r' && message[i + 1] != '\n') {
            joined += ' ';
        }
    }
    std::string text = base::TrimSpace(joined);
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string ErrnoText(int err) {
    return ErrorStyle(std::generic_category().message(err));
}

std::string ErrorText(const std::error_code& ec) {
#ifdef _WIN32
    if (ec.category() == std::system_category()) return LastErrorText(static_cast<unsigned long>(ec.value()));
#endif
    return ErrorStyle(ec.message());
}

#ifndef _WIN32
std::string LastErrorText(unsigned long err) {
    return ErrnoText(static_cast<int>(err));
}
#endif

}  // namespace trovane::platform
