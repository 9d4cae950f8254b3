// The driver package reader: finds the setup information (INF) files of a
// package folder and reads from each just far enough to list the printer
// models it declares, by the names the print spooler will know them under.
// It evaluates no install sections, conditions, includes or localised
// string sections.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace trovane::provider {

// infModel is one printer model an INF file declares.
struct infModel {
    std::string Name;  // display name, string tokens resolved
    std::string INF;   // path of the declaring file

    bool operator==(const infModel&) const = default;
};

// parsedINF: section name (trimmed, lower-cased; "" before the first
// header) to its content lines, and the [Strings] tokens (lower-cased).
struct parsedINF {
    std::map<std::string, std::vector<std::string>> sections;
    std::map<std::string, std::string> strings;
};

enum class byteOrder { little, big };

// The limits of one INF file: its size, and one line with its line end.
inline constexpr std::size_t kMaxINFSize = 16u << 20;
inline constexpr std::size_t kMaxINFLine = 4u << 20;

// foundINFs: the INF files of a walk, and its error (the folder could not be read).
struct foundINFs {
    std::vector<std::string> paths;
    std::optional<base::Error> err;
};

// findINFs: every file below folder whose extension is ".inf" in any case,
// sorted by bytes. Entries that cannot be read are skipped.
foundINFs findINFs(const std::string& folder);

// parseINF reads a file of at most 16 MiB; parseINFBytes is the same over
// content already in memory.
base::Expected<parsedINF> parseINF(const std::string& path);
base::Expected<parsedINF> parseINFBytes(std::string_view bytes);

// decodeINF: UTF-16 (either order) or UTF-8 with a byte order mark become
// UTF-8 text without it; anything else is kept as it is.
std::string decodeINF(std::string_view bytes);
// decodeUTF16: UTF-8 text of 16-bit units; a final odd byte is dropped and
// unpaired surrogates become U+FFFD.
std::string decodeUTF16(std::string_view bytes, byteOrder order);
std::string_view stripBOM(std::string_view line);

// splitEntry: key and value around the first "=" outside double quotes, both
// trimmed; found is false for a line without one.
struct infEntry {
    std::string key, value;
    bool found = false;
};
infEntry splitEntry(std::string_view line);
// unquote trims, then drops one pair of enclosing double quotes.
std::string unquote(std::string_view text);
// resolveTokens replaces %token% by its [Strings] value (once, not again
// inside the value); unknown tokens stay as written. The result is trimmed.
std::string resolveTokens(std::string_view text, const std::map<std::string, std::string>& strings);

// infDriverNames: the models of a file in order of first appearance, each
// name once, from the sections the [Manufacturer] lines name (with every
// target-system decoration). infModelsOf is the same over a parsed file.
base::Expected<std::vector<infModel>> infDriverNames(const std::string& path);
std::vector<infModel> infModelsOf(const parsedINF& inf, const std::string& path);

// matchDriverNames keeps the models whose names begin with prefix, compared
// without case; a blank prefix keeps all.
std::vector<infModel> matchDriverNames(const std::vector<infModel>& models, std::string_view prefix);
// driverNameList: the distinct names, sorted, at most limit of them and then
// "... and N more", joined with "; ".
std::string driverNameList(const std::vector<infModel>& models, std::size_t limit);

}  // namespace trovane::provider
