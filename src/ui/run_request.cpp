// Decoding the body of a run request.
#include <string>

#include "base/json.h"
#include "ui/ui.h"

namespace trovane::ui {

namespace {

// reason: nlohmann's message without its "[json.exception...] " tag.
std::string reason(const std::exception& e) {
    std::string text = e.what();
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

// nestingWithin: the body's arrays and objects nest at most limit deep. The
// JSON reader recurses once per level, so a body of a million brackets would
// exhaust the stack; this scan sees only brackets outside strings.
bool nestingWithin(std::string_view body, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : body) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

base::Expected<RunRequest> decodeRunRequest(std::string_view body) {
    if (!nestingWithin(body, kMaxRunNesting))
        return base::Error("json nested deeper than " + std::to_string(kMaxRunNesting) + " levels");
    base::Json doc;
    try {
        doc = base::Json::parse(body.begin(), body.end());
    } catch (const std::exception& e) {
        return base::Error(reason(e));
    }
    RunRequest req;
    if (doc.is_null()) return req;  // like an empty object
    if (!doc.is_object())
        return base::Error("cannot decode " + std::string(doc.type_name()) + " into a run request");
    if (auto it = doc.find("action"); it != doc.end() && !it->is_null()) {
        if (!it->is_string())
            return base::Error("action: cannot decode " + std::string(it->type_name()) + " into a string");
        req.Action = it->get<std::string>();
    }
    if (auto it = doc.find("apps"); it != doc.end() && !it->is_null()) {
        if (!it->is_array())
            return base::Error("apps: cannot decode " + std::string(it->type_name()) +
                               " into a list of strings");
        for (const auto& v : *it) {
            if (!v.is_string())
                return base::Error("apps: cannot decode " + std::string(v.type_name()) + " into a string");
            req.Apps.push_back(v.get<std::string>());
        }
    }
    return req;
}

}  // namespace trovane::ui
