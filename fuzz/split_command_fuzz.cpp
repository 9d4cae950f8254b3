// libFuzzer target for the reading of uninstall commands from the registry:
// splitCommandLine never yields an empty word or one holding a quote, and a
// program only when there are words; msiProductCode gives a braced code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "provider/msi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto [program, args] = trovane::provider::splitCommandLine(text);
    if (program.empty() && !args.empty()) __builtin_trap();
    if (program.find('"') != std::string::npos) __builtin_trap();
    for (const auto& a : args)
        if (a.empty() || a.find('"') != std::string::npos) __builtin_trap();
    if (auto code = trovane::provider::msiProductCode(text)) {
        if (code->size() < 2 || code->front() != '{' || code->back() != '}') __builtin_trap();
    }
    return 0;
}
