// The INF reader over arbitrary bytes: parsing, model names, matching and the
// message list must end without a crash, a leak or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "provider/inf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane::provider;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto inf = parseINFBytes(bytes);
    if (!inf) return 0;
    auto models = infModelsOf(*inf, "fuzz.inf");
    auto matched = matchDriverNames(models, models.empty() ? "" : models.front().Name.substr(0, 3));
    if (matched.size() > models.size()) __builtin_trap();
    (void)driverNameList(models, 12);
    return 0;
}
