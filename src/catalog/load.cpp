#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/text.h"
#include "catalog/internal.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace trovane::catalog {
namespace fs = std::filesystem;

namespace {

// No catalog comes near this; a larger file is a mistake (or /dev/zero).
constexpr std::size_t kMaxCatalogBytes = std::size_t{64} << 20;

std::string errorText(const std::error_code& ec) {
    return platform::ErrorText(ec);
}

base::Expected<std::string> readCatalogFile(const std::string& path) {
    std::error_code ec;
    fs::path p = platform::ToPath(path);
    if (fs::is_directory(p, ec)) return base::Error(fmt::format("read {}: is a directory", path));
    errno = 0;
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        int code = errno != 0 ? errno : ENOENT;
        return base::Error(
            fmt::format("open {}: {}", path, errorText(std::error_code(code, std::generic_category()))));
    }
    // A regular file is read in one piece at its size (and a byte more, to
    // meet its end), so its text is held once and never copied while growing.
    // Anything else, or a file that grows meanwhile, goes on in doubling steps.
    constexpr std::size_t limit = kMaxCatalogBytes + 1;
    std::size_t want = std::size_t{1} << 16;
    auto fileSize = fs::file_size(p, ec);
    if (!ec) want = static_cast<std::size_t>(std::clamp<std::uintmax_t>(fileSize + 1, 4096, limit));
    std::string data;
    std::size_t size = 0;
    while (in) {
        if (size == data.size()) data.resize(size == 0 ? want : std::min(2 * size, limit));
        in.read(data.data() + size, static_cast<std::streamsize>(data.size() - size));
        size += static_cast<std::size_t>(in.gcount());
        if (size > kMaxCatalogBytes) {
            return base::Error(
                fmt::format("read {}: file is larger than {} MiB", path, kMaxCatalogBytes >> 20));
        }
    }
    if (in.bad()) return base::Error(fmt::format("read {}: input/output error", path));
    data.resize(size);
    return data;
}

}  // namespace

std::vector<std::string> yamlFilesIn(const std::string& dir) {
    std::vector<std::string> files;
    try {
        std::error_code ec;
        fs::directory_iterator it(platform::ToPath(dir), ec);
        if (ec) return {};
        std::vector<std::string> yml;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string name = platform::FromPath(it->path().filename());
            if (base::HasSuffix(name, ".yaml")) {
                files.push_back(
                    platform::CleanPath(dir + platform::Separator() + name, platform::Separator()));
            } else if (base::HasSuffix(name, ".yml")) {
                yml.push_back(platform::CleanPath(dir + platform::Separator() + name, platform::Separator()));
            }
        }
        files.insert(files.end(), yml.begin(), yml.end());
    } catch (const std::exception&) {
        // A name that cannot be converted ends the listing like any other
        // unreadable directory would.
    }
    std::sort(files.begin(), files.end());
    return files;
}

base::Expected<Catalog> LoadFrom(const std::vector<std::string>& overlayDirs,
                                 const std::vector<std::string>& paths) {
    auto embedded = Embedded();
    if (!embedded) return embedded.error();
    Catalog catalog = std::move(*embedded);

    std::vector<std::string> files;
    for (const auto& dir : overlayDirs) {
        auto found = yamlFilesIn(dir);
        files.insert(files.end(), found.begin(), found.end());
    }
    for (const auto& given : paths) {
        std::string path = platform::ExpandPath(given);
        std::error_code ec;
        fs::file_status status = fs::status(platform::ToPath(path), ec);
        if (ec) {
            return base::Error(
                fmt::format("catalog {}: stat {}: {}", base::Quote(path), path, errorText(ec)));
        }
        if (fs::is_directory(status)) {
            auto found = yamlFilesIn(path);
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(path);
        }
    }

    for (const auto& file : files) {
        auto data = readCatalogFile(file);
        if (!data) return data.error().Wrap("catalog " + base::Quote(file));
        auto overlay = Parse(*data, file);
        if (!overlay) return overlay.error();
        merge(catalog, *overlay);
    }
    reindex(catalog);
    return catalog;
}

base::Expected<Catalog> Load(const std::vector<std::string>& paths) {
    return LoadFrom(platform::CatalogDirs(), paths);
}

}  // namespace trovane::catalog
