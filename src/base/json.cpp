#include "base/json.h"

#include <string_view>

namespace trovane::base {
namespace {

// escapeForHtml rewrites <, >, & and the line and paragraph separators as
// \u escapes so the output can be embedded in a page or script. Those
// characters only ever occur inside strings in serialized JSON, and the dump
// is valid UTF-8, so a plain scan is safe.
std::string escapeForHtml(std::string_view dumped) {
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        char c = dumped[i];
        switch (c) {
            case '<':
                out += "\\u003c";
                continue;
            case '>':
                out += "\\u003e";
                continue;
            case '&':
                out += "\\u0026";
                continue;
            default:
                break;
        }
        if (c == '\xe2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
            (dumped[i + 2] == '\xa8' || dumped[i + 2] == '\xa9')) {
            out += dumped[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string dump(const Json& value, int indent) {
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
    return escapeForHtml(value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace

std::string JsonIndented(const Json& value) {
    return dump(value, 2) + "\n";
}

std::string JsonCompact(const Json& value) {
    return dump(value, -1);
}

}  // namespace trovane::base
