#include "provider/inf.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace trovane::provider {
namespace fs = std::filesystem;
namespace {

bool hasINFExtension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot != std::string::npos && base::EqualFold(std::string_view(name).substr(dot), ".inf");
}

// trim is base::TrimSpace with a fast path: ASCII white space is cut here,
// and only ends that are not ASCII go through the Unicode rules.
std::string trim(std::string_view s) {
    constexpr std::string_view ascii = " \t\n\v\f\r";
    auto begin = s.find_first_not_of(ascii);
    if (begin == std::string_view::npos) return "";
    s = s.substr(begin, s.find_last_not_of(ascii) - begin + 1);
    if ((static_cast<unsigned char>(s.front()) | static_cast<unsigned char>(s.back())) & 0x80)
        return base::TrimSpace(s);
    return std::string(s);
}

}  // namespace

foundINFs findINFs(const std::string& folder) {
    foundINFs found;
    std::error_code ec;
    fs::recursive_directory_iterator it(platform::ToPath(folder),
                                        fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        found.err = base::Error(platform::ErrorText(ec));
        return found;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;  // an unreadable entry ends its folder's listing, never the result
        std::error_code statErr;
        auto status = it->symlink_status(statErr);
        if (statErr || fs::is_directory(status)) continue;
        std::string path = platform::FromPath(it->path());
        if (hasINFExtension(platform::FromPath(it->path().filename())))
            found.paths.push_back(std::move(path));
    }
    std::sort(found.paths.begin(), found.paths.end());
    return found;
}

base::Expected<parsedINF> parseINF(const std::string& path) {
    std::error_code ec;
    const fs::path p = platform::ToPath(path);
    auto size = fs::file_size(p, ec);
    if (ec) return base::Error("stat " + path + ": " + platform::ErrorText(ec));
    if (size > kMaxINFSize)
        return base::Error(fmt::format("{} is {} bytes, too large to be an INF", path, size));
    std::ifstream in(p, std::ios::binary);
    if (!in) return base::Error("open " + path + ": cannot open the file");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return base::Error("read " + path + ": cannot read the file");
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return parseINFBytes(bytes);
}

base::Expected<parsedINF> parseINFBytes(std::string_view bytes) {
    const std::string text = decodeINF(bytes);
    parsedINF inf;
    std::string current;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A line that cannot fit, with its line end, into the reader's buffer.
        if (line.size() >= kMaxINFLine) return base::Error("token too long");
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::string trimmed = trim(stripBOM(line));
        if (trimmed.empty() || trimmed.front() == ';') continue;
        if (trimmed.front() == '[' && trimmed.back() == ']' && trimmed.size() >= 2) {
            current = base::ToLower(trim(std::string_view(trimmed).substr(1, trimmed.size() - 2)));
            continue;
        }
        if (auto semi = trimmed.find(';'); semi != std::string::npos) {
            // A quote before the comment sign may open a quoted value that holds it.
            if (std::string_view(trimmed).substr(0, semi).find('"') == std::string_view::npos) {
                trimmed = trim(std::string_view(trimmed).substr(0, semi));
                if (trimmed.empty()) continue;
            }
        }
        if (current == "strings") {
            if (auto entry = splitEntry(trimmed); entry.found)
                inf.strings[base::ToLower(entry.key)] = unquote(entry.value);
        }
        inf.sections[current].push_back(std::move(trimmed));
    }
    return inf;
}

std::string decodeINF(std::string_view bytes) {
    auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (startsWith("\xFF\xFE")) return decodeUTF16(bytes.substr(2), byteOrder::little);
    if (startsWith("\xFE\xFF")) return decodeUTF16(bytes.substr(2), byteOrder::big);
    if (startsWith("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
    return std::string(bytes);
}

std::string decodeUTF16(std::string_view bytes, byteOrder order) {
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t {
        auto a = static_cast<unsigned char>(bytes[2 * i]);
        auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return order == byteOrder::little ? char32_t(a | (b << 8)) : char32_t((a << 8) | b);
    };
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                base::AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // AppendRune writes a lone surrogate as U+FFFD.
        base::AppendRune(out, u);
    }
    return out;
}

std::string_view stripBOM(std::string_view line) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (line.substr(0, bom.size()) == bom) line.remove_prefix(bom.size());
    return line;
}

infEntry splitEntry(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == '=' && !quoted) {
            return {trim(line.substr(0, i)), trim(line.substr(i + 1)), true};
        }
    }
    return {};
}

std::string unquote(std::string_view text) {
    std::string t = trim(text);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
    return t;
}

std::string resolveTokens(std::string_view text, const std::map<std::string, std::string>& strings) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto open = text.find('%', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        auto close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        std::string_view token = text.substr(open + 1, close - open - 1);
        if (auto it = strings.find(base::ToLower(token)); it != strings.end()) {
            out.append(it->second);
        } else {
            out.append(text.substr(open, close - open + 1));
        }
        pos = close + 1;
    }
    return trim(out);
}

std::vector<infModel> infModelsOf(const parsedINF& inf, const std::string& path) {
    std::vector<std::string> modelSections;
    if (auto mfg = inf.sections.find("manufacturer"); mfg != inf.sections.end()) {
        for (const auto& line : mfg->second) {
            auto entry = splitEntry(line);
            if (!entry.found) continue;
            auto parts = base::Split(entry.value, ",");
            std::string baseName = trim(parts.front());
            if (!baseName.empty()) modelSections.push_back(baseName);
            for (std::size_t i = 1; i < parts.size(); ++i) {
                std::string decoration = trim(parts[i]);
                if (!decoration.empty()) modelSections.push_back(baseName + "." + decoration);
            }
        }
    }
    std::vector<infModel> models;
    std::set<std::string> seen;
    for (const auto& name : modelSections) {
        auto section = inf.sections.find(base::ToLower(name));
        if (section == inf.sections.end()) continue;
        for (const auto& line : section->second) {
            auto entry = splitEntry(line);
            if (!entry.found) continue;
            std::string model = resolveTokens(unquote(entry.key), inf.strings);
            if (model.empty() || !seen.insert(model).second) continue;
            models.push_back({std::move(model), path});
        }
    }
    return models;
}

base::Expected<std::vector<infModel>> infDriverNames(const std::string& path) {
    auto inf = parseINF(path);
    if (!inf) return inf.error();
    return infModelsOf(*inf, path);
}

std::vector<infModel> matchDriverNames(const std::vector<infModel>& models, std::string_view prefix) {
    const std::string want = base::ToLower(trim(prefix));
    if (want.empty()) return models;
    std::vector<infModel> kept;
    for (const auto& m : models)
        if (base::HasPrefix(base::ToLower(m.Name), want)) kept.push_back(m);
    return kept;
}

std::string driverNameList(const std::vector<infModel>& models, std::size_t limit) {
    std::set<std::string> distinct;  // byte order
    for (const auto& m : models)
        distinct.insert(m.Name);
    std::vector<std::string> names;
    for (const auto& name : distinct) {
        if (names.size() == limit) break;
        names.push_back(name);
    }
    if (distinct.size() > limit) names.push_back(fmt::format("... and {} more", distinct.size() - limit));
    return base::Join(names, "; ");
}

}  // namespace trovane::provider
