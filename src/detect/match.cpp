// The matching rules over a snapshot, kept apart from the snapshots so that
// every platform's tests cover them.
#include <string>
#include <unordered_set>

#include "base/text.h"
#include "detect/detect.h"

namespace trovane::detect {
namespace {

// loweredNames: the names trimmed and lower-cased, blanks dropped, in order.
std::vector<std::string> loweredNames(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) {
        std::string n = base::ToLower(base::TrimSpace(name));
        if (!n.empty()) out.push_back(std::move(n));
    }
    return out;
}

// firstMatch walks names as the outer loop, so an earlier name wins over a
// later name that matches an earlier item.
template <typename T, typename Key, typename Match>
std::optional<T> firstMatch(const std::vector<T>& snapshot, const std::vector<std::string>& names, Key key,
                            Match match) {
    auto wanted = loweredNames(names);
    if (wanted.empty() || snapshot.empty()) return std::nullopt;
    std::vector<std::string> lowered;
    lowered.reserve(snapshot.size());
    for (const auto& item : snapshot)
        lowered.push_back(base::ToLower(key(item)));
    for (const auto& name : wanted) {
        for (size_t i = 0; i < snapshot.size(); ++i) {
            if (match(lowered[i], name)) return snapshot[i];
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Entry> findRegistryIn(const std::vector<Entry>& snapshot,
                                    const std::vector<std::string>& names) {
    return firstMatch(
        snapshot, names, [](const Entry& e) -> const std::string& { return e.DisplayName; },
        [](const std::string& have, const std::string& want) {
            return have.find(want) != std::string::npos;
        });
}

std::optional<PrinterDriver> findPrinterDriverIn(const std::vector<PrinterDriver>& snapshot,
                                                 const std::vector<std::string>& names) {
    // Catalogs write the leading part of the spooler's name so that a version
    // suffix such as "(v7.1.0)" need not be tracked: prefix only.
    return firstMatch(
        snapshot, names, [](const PrinterDriver& d) -> const std::string& { return d.Name; },
        [](const std::string& have, const std::string& want) { return base::HasPrefix(have, want); });
}

std::string driverVersion(const PrinterDriver& driver) {
    const std::string& name = driver.Name;
    auto open = name.rfind('(');
    if (open != std::string::npos) {
        auto close = name.rfind(')');
        if (close != std::string::npos && close > open) {
            std::string inside = base::TrimSpace(std::string_view(name).substr(open + 1, close - open - 1));
            if (!inside.empty()) return inside;
        }
    }
    if (driver.MajorVersion >= 1) return "v" + std::to_string(driver.MajorVersion);
    return "";
}

std::vector<Entry> dedupEntries(const std::vector<Entry>& entries) {
    std::unordered_set<std::string> seen;
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (const auto& e : entries) {
        std::string key = e.DisplayName;
        key.push_back('\0');
        key += e.DisplayVersion;
        if (seen.insert(std::move(key)).second) kept.push_back(e);
    }
    return kept;
}

}  // namespace trovane::detect
