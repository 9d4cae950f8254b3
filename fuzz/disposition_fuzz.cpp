// libFuzzer target for the Content-Disposition reader and the file-name
// rules behind it: whatever a server sends, the name is empty or one plain
// path element, so a download never lands outside its folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/download.h"

namespace {

void checkName(const std::string& name) {
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) __builtin_trap();
    if (name == "." || name == "..") __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)trovane::download::dispositionFilename(text);
    std::string fromResponse = trovane::download::filenameFromResponse(text, "https://h/a/b.msi");
    checkName(fromResponse);
    if (fromResponse.empty()) __builtin_trap();  // the final URL always gives a name
    checkName(trovane::download::sanitize(text));
    std::string fromURL = trovane::download::filenameFromURL(text);
    checkName(fromURL);
    if (fromURL.empty()) __builtin_trap();
    return 0;
}
