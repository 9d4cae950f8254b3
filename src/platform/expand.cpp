// Environment variable expansion in catalog values: %NAME% first, then the
// shell-style $NAME and ${NAME} forms.
#include <regex>
#include <set>

#include "platform/host.h"
#include "platform/platform.h"

namespace trovane::platform {
namespace {

const std::regex& percentPattern() {
    // Parentheses are admitted in names for ProgramFiles(x86).
    static const std::regex re(R"(%([A-Za-z_][A-Za-z0-9_()]*)%)");
    return re;
}

const std::regex& dollarPattern() {
    static const std::regex re(R"(\$\{?([A-Za-z_][A-Za-z0-9_]*)\}?)");
    return re;
}

std::string valueOf(const EnvLookup& env, const std::string& name) {
    auto v = env(name);
    return v ? *v : std::string();
}

bool isSpecialName(char c) {
    switch (c) {
        case '*':
        case '#':
        case '$':
        case '@':
        case '!':
        case '?':
        case '-':
            return true;
        default:
            return c >= '0' && c <= '9';
    }
}

bool isNameChar(char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string expandPercent(std::string_view s, const EnvLookup& env) {
    std::string out;
    const char* last = s.data();
    const char* end = s.data() + s.size();
    for (std::cregex_iterator it(s.data(), end, percentPattern()), stop; it != stop; ++it) {
        const auto& m = *it;
        out.append(last, m[0].first);
        out += valueOf(env, m[1].str());
        last = m[0].second;
    }
    out.append(last, end);
    return out;
}

// expandDollar follows the shell rules: ${name} up to the first "}", a
// one-character special name, or a run of letters, digits and underscores.
// Inserted values are not scanned again.
std::string expandDollar(std::string_view s, const EnvLookup& env) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '$' || i + 1 == s.size()) {
            out += s[i++];
            continue;
        }
        const std::string_view rest = s.substr(i + 1);
        if (rest[0] == '{') {
            const size_t close = rest.find('}', 1);
            if (close == std::string_view::npos) {
                i += 2;  // "${" with nothing closing it: drop just those two
            } else if (close == 1) {
                i += 3;  // "${}"
            } else {
                out += valueOf(env, std::string(rest.substr(1, close - 1)));
                i += close + 2;
            }
        } else if (isSpecialName(rest[0])) {
            out += valueOf(env, std::string(1, rest[0]));
            i += 2;
        } else if (isNameChar(rest[0])) {  // a letter or underscore: digits were special above
            size_t n = 1;
            while (n < rest.size() && isNameChar(rest[n]))
                ++n;
            out += valueOf(env, std::string(rest.substr(0, n)));
            i += 1 + n;
        } else {
            out += s[i++];
        }
    }
    return out;
}

}  // namespace

std::string ExpandVarsWith(std::string_view s, const EnvLookup& env) {
    if (s.empty()) return {};
    return expandDollar(expandPercent(s, env), env);
}

std::vector<std::string> MissingVarsWith(std::string_view s, const EnvLookup& env) {
    std::set<std::string> seen;
    std::vector<std::string> missing;
    const char* end = s.data() + s.size();
    for (const std::regex* re : {&percentPattern(), &dollarPattern()}) {
        for (std::cregex_iterator it(s.data(), end, *re), stop; it != stop; ++it) {
            std::string name = (*it)[1].str();
            if (!seen.insert(name).second) continue;
            auto v = env(name);
            if (!v || v->empty()) missing.push_back(std::move(name));
        }
    }
    return missing;
}

std::string ExpandVars(std::string_view s) {
    return ExpandVarsWith(s, hostEnv);
}

std::vector<std::string> MissingVars(std::string_view s) {
    return MissingVarsWith(s, hostEnv);
}

}  // namespace trovane::platform
