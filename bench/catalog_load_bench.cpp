// Catalog loading: the built-in text as every command pays for it, and
// generated overlays of growing size (the cost should stay linear).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "catalog/catalog.h"
#include "catalog/internal.h"
#include "catalog/prepared.h"

namespace {

using trovane::catalog::Catalog;

// One overlay entry shaped like a typical built-in one: aliases, a Windows
// and a Linux target of two sources each, with detection. catalog_memory.sh
// writes the same entries.
std::string overlayEntry(int i) {
    std::string n = std::to_string(i);
    return "  - id: site-app-" + n + "\n    name: Site Application " + n +
           "\n    description: an application the site deploys\n    homepage: https://example.com/site-app-" +
           n + "\n    categories: [utility, site]\n    aliases: [sa" + n + ", site-" + n +
           "]\n    windows:\n      sources:\n        - provider: winget\n          id: Example.SiteApp" + n +
           "\n        - provider: choco\n          id: site-app-" + n +
           "\n      detect:\n        registry: [\"Site Application " + n +
           "\"]\n        paths: [\"%ProgramFiles%\\\\Example\\\\SiteApp" + n +
           "\\\\app.exe\"]\n    linux:\n      sources:\n        - {provider: apt, id: site-app-" + n +
           "}\n        - {provider: flatpak, id: com.example.SiteApp" + n +
           ", repo: flathub}\n      detect:\n        commands: [site-app-" + n + "]\n";
}

// Overlay files are written once per size and removed at exit.
class OverlayFiles {
public:
    ~OverlayFiles() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    const std::string& get(int apps) {
        auto it = files_.find(apps);
        if (it != files_.end()) return it->second;
        if (dir_.empty()) {
            std::random_device rd;
            dir_ = std::filesystem::temp_directory_path() / ("trovane-bench-" + std::to_string(rd()));
            std::filesystem::create_directories(dir_);
        }
        std::string path = (dir_ / ("overlay-" + std::to_string(apps) + ".yaml")).string();
        std::ofstream out(path, std::ios::binary);
        out << "apps:\n";
        for (int i = 0; i < apps; ++i)
            out << overlayEntry(i);
        return files_.emplace(apps, path).first->second;
    }

private:
    std::filesystem::path dir_;
    std::map<int, std::string> files_;
};

OverlayFiles& overlays() {
    static OverlayFiles files;
    return files;
}

// The built-in text decoded and validated, as the build does once; start-up
// reads the prepared records instead (BM_ReadPreparedBuiltin).
void BM_ParseBuiltin(benchmark::State& state) {
    auto text = trovane::catalog::EmbeddedText();
    for (auto _ : state) {
        auto c = trovane::catalog::Parse(text, "embedded catalog");
        if (!c) state.SkipWithError(c.error().message.c_str());
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBuiltin)->Unit(benchmark::kMillisecond);

// The built-in records read from their prepared form and indexed: what
// every process pays once.
void BM_ReadPreparedBuiltin(benchmark::State& state) {
    auto parsed = trovane::catalog::Parse(trovane::catalog::EmbeddedText(), "embedded catalog");
    if (!parsed) {
        state.SkipWithError(parsed.error().message.c_str());
        return;
    }
    const std::string bytes = trovane::catalog::PrepareCatalog(*parsed);
    for (auto _ : state) {
        auto c = trovane::catalog::ReadPrepared(bytes);
        if (!c) {
            state.SkipWithError(c.error().message.c_str());
            return;
        }
        trovane::catalog::reindex(*c);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadPreparedBuiltin)->Unit(benchmark::kMicrosecond);

// Load with no overlays once the built-in catalog is parsed (later loads in
// the same process, as the web interface does).
void BM_LoadBuiltinOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto c = trovane::catalog::LoadFrom({}, {});
        if (!c) state.SkipWithError(c.error().message.c_str());
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_LoadBuiltinOnly)->Unit(benchmark::kMicrosecond);

void BM_LoadOverlay(benchmark::State& state) {
    const std::string& file = overlays().get(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto c = trovane::catalog::LoadFrom({}, {file});
        if (!c) state.SkipWithError(c.error().message.c_str());
        benchmark::DoNotOptimize(c);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(file)));
}
BENCHMARK(BM_LoadOverlay)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
