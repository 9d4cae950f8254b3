#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "catalog/internal.h"
#include "catalog/yaml_document.h"
#include "platform/platform.h"
#include "platform/safe_file.h"
#include "platform/system.h"

namespace trovane::catalog {
namespace fs = std::filesystem;

namespace {

// No catalog comes near this; a larger file is a mistake (or /dev/zero).
constexpr std::size_t kMaxCatalogBytes = std::size_t{64} << 20;

std::string errorText(const std::error_code& ec) {
    return platform::ErrorText(ec);
}

// A catalog file, open for reading in pieces: a large overlay is never held
// whole beside its records. A read that fails is remembered, so that it is
// reported as the file's error rather than as the text's.
class CatalogFile : public YamlText {
public:
    CatalogFile(std::string path, platform::SafeFile file) : path_(std::move(path)), file_(std::move(file)) {}

    base::Expected<std::size_t> ReadAt(std::uint64_t at, std::span<char> buf) override {
        auto got = file_.ReadAt(at, buf);
        if (!got) {
            got = base::Error(fmt::format("read {}: {}", path_, got.error().message));
        } else if (at + *got > kMaxCatalogBytes) {
            got = base::Error(
                fmt::format("read {}: file is larger than {} MiB", path_, kMaxCatalogBytes >> 20));
        }
        if (!got && !failure_) failure_ = got.error();
        return got;
    }
    const std::optional<base::Error>& Failure() const { return failure_; }

private:
    std::string path_;
    platform::SafeFile file_;
    std::optional<base::Error> failure_;
};

// openCatalogFile opens a regular file, refusing anything else (a FIFO, a
// device, a folder) without waiting on it. With trusted set the file is a
// machine overlay read as root: it must be root's own, writable by nobody
// else, in a folder others cannot change, and not a link; otherwise
// *untrusted tells why it is not read, and no file is returned.
base::Expected<std::unique_ptr<CatalogFile>> openCatalogFile(const std::string& path, bool trusted,
                                                             std::string* untrusted) {
    platform::OpenRules rules;
    rules.As = platform::OpenAs::Read;
    rules.FollowLink = !trusted;
    rules.JudgeFolder = trusted;
    rules.SystemOwned = trusted;
    platform::Opened opened = platform::OpenSafely(path, rules);
    if (!opened.ok()) {
        if (!opened.untrusted) return opened.Error(path);
        *untrusted = opened.reason;
        return std::unique_ptr<CatalogFile>();
    }
    return std::make_unique<CatalogFile>(path, std::move(opened.file));
}

// listYamlFiles is yamlFilesIn that reports a folder it cannot list.
base::Expected<std::vector<std::string>> listYamlFiles(const std::string& dir) {
    std::vector<std::string> files;
    std::vector<std::string> yml;
    std::error_code ec;
    try {
        fs::directory_iterator it(platform::ToPath(dir), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = platform::FromPath(it->path().filename());
            if (base::HasSuffix(name, ".yaml")) {
                files.push_back(
                    platform::CleanPath(dir + platform::Separator() + name, platform::Separator()));
            } else if (base::HasSuffix(name, ".yml")) {
                yml.push_back(platform::CleanPath(dir + platform::Separator() + name, platform::Separator()));
            }
        }
    } catch (const std::exception&) {
        return base::Error(fmt::format("open {}: a file name cannot be read", dir));
    }
    if (ec) return base::Error(fmt::format("open {}: {}", dir, errorText(ec)));
    files.insert(files.end(), yml.begin(), yml.end());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<std::string> yamlFilesIn(const std::string& dir) {
    auto files = listYamlFiles(dir);
    return files ? std::move(*files) : std::vector<std::string>{};
}

base::Expected<Catalog> LoadWith(const LoadOptions& options, const std::vector<std::string>& paths) {
    auto embedded = Embedded();
    if (!embedded) return embedded.error();
    Catalog catalog = std::move(*embedded);
    auto warn = [&options](std::string text) {
        if (options.Warnings != nullptr) options.Warnings->push_back(std::move(text));
    };

    // The overlay folders' files, and whether each must be root's own.
    struct File {
        std::string path;
        bool trusted = false;
    };
    std::vector<File> files;
    for (const auto& dir : options.MachineDirs) {
        for (auto& path : yamlFilesIn(dir))
            files.push_back({std::move(path), options.Privileged});
    }
    // As root, what a user's folder says is not installed: HOME and the XDG
    // variables may be another user's (sudo -E).
    for (const auto& dir : options.UserDirs) {
        for (auto& path : yamlFilesIn(dir)) {
            if (options.Privileged) {
                warn(fmt::format("catalog {}: skipped: overlays in a user's folder are not read as root",
                                 base::Quote(path)));
            } else {
                files.push_back({std::move(path), false});
            }
        }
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
            auto found = listYamlFiles(path);
            if (!found) return found.error().Wrap("catalog " + base::Quote(path));
            for (auto& file : *found)
                files.push_back({std::move(file), false});
        } else {
            files.push_back({path, false});
        }
    }

    for (const auto& file : files) {
        std::string untrusted;
        auto opened = openCatalogFile(file.path, file.trusted, &untrusted);
        if (!opened) return opened.error().Wrap("catalog " + base::Quote(file.path));
        if (!untrusted.empty()) {
            warn(fmt::format("catalog {}: skipped: {}", base::Quote(file.path), untrusted));
            continue;
        }
        CatalogFile& text = **opened;
        auto overlay = Parse(text, file.path);
        if (!overlay) {
            if (text.Failure()) return text.Failure()->Wrap("catalog " + base::Quote(file.path));
            return overlay.error();
        }
        merge(catalog, *overlay);
    }
    reindex(catalog);
    return catalog;
}

base::Expected<Catalog> LoadFrom(const std::vector<std::string>& overlayDirs,
                                 const std::vector<std::string>& paths) {
    LoadOptions options;
    options.MachineDirs = overlayDirs;
    return LoadWith(options, paths);
}

base::Expected<Catalog> Load(const std::vector<std::string>& paths, std::vector<std::string>* warnings) {
    // The first folder is the machine's; any after it belong to the user.
    auto dirs = platform::CatalogDirs();
    LoadOptions options;
    if (!dirs.empty()) {
        options.MachineDirs.push_back(dirs.front());
        options.UserDirs.assign(dirs.begin() + 1, dirs.end());
    }
    options.Privileged = platform::IsElevated();
    options.Warnings = warnings;
    return LoadWith(options, paths);
}

}  // namespace trovane::catalog
