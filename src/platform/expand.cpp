// Environment variable expansion in catalog values: %NAME% first, then the
// shell-style $NAME and ${NAME} forms.
#include <optional>
#include <set>
#include <string_view>

#include "platform/host.h"
#include "platform/platform.h"

namespace trovane::platform {
namespace {

// The two variable forms are matched by hand, in one pass: std::regex
// recurses once per character it consumes, so a catalog value holding a
// long run of name characters would overflow the stack.
struct VarMatch {
    size_t begin = 0;  // the whole reference: [begin, end)
    size_t end = 0;
    std::string_view name;
};

bool isNameStart(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}

// nextPercent finds the leftmost "%name%" at or after from; the name starts
// with a letter or underscore and goes on with letters, digits, underscores
// or parentheses (ProgramFiles(x86)).
std::optional<VarMatch> nextPercent(std::string_view s, size_t from) {
    for (size_t i = s.find('%', from); i != std::string_view::npos; i = s.find('%', i + 1)) {
        if (i + 1 >= s.size() || !isNameStart(s[i + 1])) continue;
        size_t j = i + 2;
        while (j < s.size() && (isNameChar(s[j]) || s[j] == '(' || s[j] == ')'))
            ++j;
        if (j < s.size() && s[j] == '%') return VarMatch{i, j + 1, s.substr(i + 1, j - i - 1)};
        i = j - 1;  // nothing up to j can open a match: no "%" in between
    }
    return std::nullopt;
}

// nextDollar finds the leftmost "$name", "${name" or "${name}" at or after
// from (the braces are each optional, as for the missing-variable scan).
std::optional<VarMatch> nextDollar(std::string_view s, size_t from) {
    for (size_t i = s.find('$', from); i != std::string_view::npos; i = s.find('$', i + 1)) {
        size_t k = i + 1;
        if (k < s.size() && s[k] == '{') ++k;
        if (k >= s.size() || !isNameStart(s[k])) continue;
        size_t j = k + 1;
        while (j < s.size() && isNameChar(s[j]))
            ++j;
        const std::string_view name = s.substr(k, j - k);
        if (j < s.size() && s[j] == '}') ++j;
        return VarMatch{i, j, name};
    }
    return std::nullopt;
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

std::string expandPercent(std::string_view s, const EnvLookup& env) {
    std::string out;
    size_t last = 0;
    for (auto m = nextPercent(s, 0); m; m = nextPercent(s, m->end)) {
        out.append(s.substr(last, m->begin - last));
        out += valueOf(env, std::string(m->name));
        last = m->end;
    }
    out.append(s.substr(last));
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
    auto consider = [&](std::string_view found) {
        std::string name(found);
        if (!seen.insert(name).second) return;
        auto v = env(name);
        if (!v || v->empty()) missing.push_back(std::move(name));
    };
    for (auto m = nextPercent(s, 0); m; m = nextPercent(s, m->end))
        consider(m->name);
    for (auto m = nextDollar(s, 0); m; m = nextDollar(s, m->end))
        consider(m->name);
    return missing;
}

std::optional<std::string> LookupEnv(const std::string& name) {
    return hostEnv(name);
}

std::string ExpandVars(std::string_view s) {
    return ExpandVarsWith(s, hostEnv);
}

std::vector<std::string> MissingVars(std::string_view s) {
    return MissingVarsWith(s, hostEnv);
}

}  // namespace trovane::platform
