// Decoding of the spooler's driver list as PowerShell's ConvertTo-Json writes
// it: an array, or a lone object when there is exactly one driver.
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "detect/detect.h"

namespace trovane::detect {
namespace {

using nlohmann::json;

std::string stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

// majorVersion: a missing, null or non-numeric member counts as 0.
std::int64_t majorVersion(const json& object) {
    auto it = object.find("MajorVersion");
    if (it == object.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(v);
    }
    if (it->is_number_float()) {
        double v = it->get<double>();
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e18)
            return static_cast<std::int64_t>(v);
    }
    return 0;
}

PrinterDriver decodeOne(const json& object) {
    PrinterDriver d;
    d.Name = stringMember(object, "Name");
    d.MajorVersion = majorVersion(object);
    d.Manufacturer = stringMember(object, "Manufacturer");
    return d;
}

}  // namespace

std::vector<PrinterDriver> parsePrinterDrivers(const std::string& output) {
    // One driver name in a stray code page must not cost the whole list.
    std::string text = base::ValidUTF8(base::TrimSpace(output));
    // A console set to UTF-8 makes Windows PowerShell write a byte-order mark
    // first; the lone-object test below must see the "{" behind it.
    if (base::HasPrefix(text, "\xEF\xBB\xBF")) text = base::TrimSpace(std::string_view(text).substr(3));
    if (text.empty()) return {};
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return {};
    std::vector<PrinterDriver> drivers;
    if (text.front() == '{') {
        if (doc.is_object()) drivers.push_back(decodeOne(doc));
        return drivers;
    }
    if (!doc.is_array()) return {};
    for (const auto& item : doc) {
        if (item.is_object()) drivers.push_back(decodeOne(item));
    }
    return drivers;
}

}  // namespace trovane::detect
