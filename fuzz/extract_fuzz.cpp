// libFuzzer target for archive extraction: the bytes are unpacked as a ZIP
// and as a tar.gz into a fresh destination inside a private folder. Whatever
// the entries say, nothing may appear in the private folder beside the
// destination, no recorded name may leave it, and no link in it may point out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/archive.h"

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& root, const fs::path& p) {
    auto rel = p.lexically_normal().lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

void check(const fs::path& box, const fs::path& dest, const std::vector<std::string>& written) {
    for (const auto& e : fs::directory_iterator(box)) {
        auto name = e.path().filename();
        if (name != "in" && name != "dest") __builtin_trap();
    }
    for (const auto& w : written) {
        fs::path p(w);
        if (p.is_absolute() || !inside(dest, dest / p)) __builtin_trap();
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_symlink()) {
            fs::path target = fs::read_symlink(it->path(), ec);
            if (ec) continue;
            fs::path resolved = target.is_absolute() ? target : it->path().parent_path() / target;
            if (!inside(dest, resolved) && resolved.lexically_normal() != dest) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path base = [] {
        std::string pattern = (fs::temp_directory_path() / "extract-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    for (auto format : {trovane::download::ArchiveFormat::Zip, trovane::download::ArchiveFormat::TarGz}) {
        fs::path box = base / "box";
        fs::remove_all(box);
        fs::create_directories(box);
        fs::path in = box / "in";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        fs::path dest = box / "dest";
        std::vector<std::string> written;
        (void)trovane::download::Extract(in.string(), dest.string(), format, &written);
        check(box, dest, written);
    }
    return 0;
}
