// The forwarding page's text, the same on every system.
#include "ui/redirect_file.h"

namespace trovane::ui {

namespace {

std::string escapeHtml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string redirectPage(const std::string& url) {
    // The refresh forwards at once; the link is for a browser that does not
    // follow it. Nothing else is loaded, and no referrer is sent.
    const std::string href = escapeHtml(url);
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0; url=" +
           href + "\">\n<title>Trovane</title>\n</head>\n<body>\n<p><a href=\"" + href +
           "\">Open Trovane</a></p>\n</body>\n</html>\n";
}

}  // namespace trovane::ui
