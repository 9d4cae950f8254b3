// Reading the model names of a vendor-sized driver package: 40 UTF-16 INF
// files declaring 2,000 models between them, as the driver provider does
// after staging (walk, read every file, match a prefix).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "provider/inf.h"

namespace {

namespace fs = std::filesystem;
using namespace trovane::provider;

// The two counts give 40 * 50 = 2,000 distinct models, the total the benchmark checks at its end.
constexpr int kFiles = 40;
constexpr int kModelsPerFile = 50;

// Puts the FF FE byte order mark first, then a zero byte after each character. That is valid
// UTF-16LE only while the input is plain ASCII.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// One INF shaped like a vendor's: version block, a decorated manufacturer,
// models named through [Strings] tokens, install sections and strings.
std::string vendorINF(int file) {
    std::string text =
        "; Copyright (c) Vendor\r\n[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n"
        "ClassGuid={4D36E979-E325-11CE-BFC1-08002BE10318}\r\nProvider=%Mfg%\r\nDriverVer=06/21/"
        "2024,7.1.0.25570\r\n\r\n"
        "[Manufacturer]\r\n%Mfg% = Vendor,NTamd64,NTamd64.6.0,NTamd64.10.0\r\n\r\n";
    // Both sections list the same 50 models, so a file holds 100 model lines but 50 distinct
    // names. The final count holds only if a name repeated across sections is reported once per
    // file.
    for (const char* decoration : {"Vendor.NTamd64", "Vendor.NTamd64.10.0"}) {
        text += std::string("[") + decoration + "]\r\n";
        for (int m = 0; m < kModelsPerFile; ++m) {
            // Numbers run on from file to file, so no two files share a model: file 3, m 7 gives
            // 157. The loops below must use the same formula for the install sections and strings
            // to match.
            const std::string id = std::to_string(file * kModelsPerFile + m);
            text += "%Model" + id + "% = install_" + id + ", USBPRINT\\VendorModel" + id +
                    ", WSDPRINT\\Vendor" + id + " ; model " + id + "\r\n";
        }
        text += "\r\n";
    }
    for (int m = 0; m < kModelsPerFile; ++m) {
        const std::string id = std::to_string(file * kModelsPerFile + m);
        text += "[install_" + id +
                "]\r\nCopyFiles=DriverFiles,ColorFiles\r\nInclude=ntprint.inf\r\nNeeds=PCL6.OEM\r\n"
                "DataFile=vendor" +
                id + ".gpd\r\n\r\n";
    }
    text += "[Strings]\r\nMfg = \"Vendor\"\r\n";
    for (int m = 0; m < kModelsPerFile; ++m) {
        const std::string id = std::to_string(file * kModelsPerFile + m);
        text += "Model" + id + " = \"Vendor Universal Printing PCL 6 Model " + id + " (v7.1.0)\"\r\n";
    }
    return utf16le(text);
}

class Package {
public:
    Package() {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("trovane-inf-bench-" + std::to_string(random()));
        for (int f = 0; f < kFiles; ++f) {
            // The files are spread over four folders, so the walk has to descend: file 6 becomes
            // x64/lang2/vendor6.inf.
            fs::path p =
                dir_ / ("x64/lang" + std::to_string(f % 4)) / ("vendor" + std::to_string(f) + ".inf");
            fs::create_directories(p.parent_path());
            // The temporary stream closes at the end of the statement, so the file is complete
            // before anything reads it.
            std::ofstream(p, std::ios::binary) << vendorINF(f);
            std::ofstream(dir_ / ("x64/lang" + std::to_string(f % 4)) /
                          ("vendor" + std::to_string(f) + ".gpd"))
                << "not an inf";
        }
    }
    ~Package() {
        // With an error code, remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path() const { return dir_.string(); }

private:
    fs::path dir_;
};

void BM_PackageModelNames(benchmark::State& state) {
    // Static, so the files are written once, outside the timed loop, even when the library calls
    // this function again to settle the iteration count.
    static Package package;
    std::size_t models = 0;
    for (auto _ : state) {
        std::vector<infModel> all;
        for (const auto& path : findINFs(package.path()).paths) {
            auto names = infDriverNames(path);
            if (names) all.insert(all.end(), names->begin(), names->end());
        }
        // Every generated name starts with this prefix, so matching gets no early way out through
        // mismatches.
        auto matched = matchDriverNames(all, "Vendor Universal Printing PCL 6");
        benchmark::DoNotOptimize(matched);
        models = all.size();
    }
    // A file whose names could not be read adds nothing above, so it shows up here as a short
    // total.
    if (models != std::size_t(kFiles) * kModelsPerFile) state.SkipWithError("wrong number of models");
    state.counters["models"] = static_cast<double>(models);
}
BENCHMARK(BM_PackageModelNames)->Unit(benchmark::kMillisecond);

}  // namespace
