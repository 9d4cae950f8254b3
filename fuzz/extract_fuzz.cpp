// libFuzzer target for archive extraction: the bytes are unpacked as a ZIP
// into a fresh destination and as a tar.gz into one that already holds a
// planted link to its parent and a hard link to a file beside it, both
// inside a sealed folder. Whatever the entries say: nothing beside the
// destination may change (no new entry, the file beside it keeps its bytes),
// no link made may lead out, no recorded name may leave, and a refused
// archive leaves the destination as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "download/archive.h"

namespace fs = std::filesystem;

// MUST stops the run on a broken promise, naming it.
#define MUST(cond)                                                          \
    do {                                                                    \
        if (!(cond)) {                                                      \
            std::fprintf(stderr, "extract_fuzz:%d: %s\n", __LINE__, #cond); \
            __builtin_trap();                                               \
        }                                                                   \
    } while (0)

namespace {

const std::string kVictim = "victim: must never change\n";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// insideTree: p, resolved by the kernel as far as it exists, is dest or below.
bool insideTree(const fs::path& dest, const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(p, ec);
    if (ec) return true;  // a loop: the kernel refuses it too
    auto rel = real.lexically_relative(dest);
    return !rel.empty() && *rel.begin() != "..";
}

void check(const fs::path& base, const fs::path& box, const fs::path& dest, bool planted, bool ok,
           const std::vector<std::string>& written) {
    MUST(names(base) == std::set<std::string>({"fresh", "planted"}));
    MUST(names(box) == std::set<std::string>({"dest", "victim"}) ||
         names(box) == std::set<std::string>{"victim"});
    MUST(slurp(box / "victim") == kVictim);
    if (!ok) {
        // Nothing unpacked stays: the destination is as before.
        MUST(planted || !fs::exists(fs::symlink_status(dest)));
        MUST(!planted || names(dest) == std::set<std::string>({"hl", "up"}));
        MUST(written.empty());
        return;
    }
    for (const auto& w : written) {
        for (unsigned char c : w)
            MUST(c >= 0x20 && c != 0x7f);
        fs::path p(w);
        MUST(!p.is_absolute() && !p.empty() && *p.lexically_normal().begin() != "..");
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (planted && it->path() == dest / "up") continue;
        MUST(!it->is_symlink() || insideTree(dest, it->path()));
    }
}

// prepare puts the box back as it starts: the file beside the destination
// and, planted, a destination holding a link to its parent and a second name
// of that file.
void prepare(const fs::path& box, bool planted) {
    fs::remove_all(box);
    fs::create_directories(box);
    std::ofstream(box / "victim", std::ios::binary) << kVictim;
    if (planted) {
        fs::create_directory(box / "dest");
        fs::create_directory_symlink("..", box / "dest" / "up");
        fs::create_hard_link(box / "victim", box / "dest" / "hl");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Memory-backed where there is one: the file system work dominates.
    static const fs::path base = [] {
        std::error_code ec;
        fs::path tmp = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (tmp / "extract-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        prepare(fs::path(pattern) / "fresh", false);
        prepare(fs::path(pattern) / "planted", true);
        return fs::path(pattern);
    }();
    for (auto format : {trovane::download::ArchiveFormat::Zip, trovane::download::ArchiveFormat::TarGz}) {
        const bool planted = format == trovane::download::ArchiveFormat::TarGz;
        const fs::path box = base / (planted ? "planted" : "fresh");
        const fs::path dest = box / "dest";
        std::vector<std::string> written;
        bool ok =
            static_cast<bool>(trovane::download::extractBytes(data, size, dest.string(), format, &written));
        check(base, box, dest, planted, ok, written);
        // A refused archive left the box as it was (checked above).
        if (ok) prepare(box, planted);
    }
    return 0;
}
