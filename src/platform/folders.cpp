// Where the program keeps its log, download cache and catalog overlays: a
// machine-wide folder when it can be created, else one under the user's
// cache folder. Every call recomputes; nothing is cached.
#include "platform/host.h"
#include "platform/platform.h"

namespace trovane::platform {
namespace {

constexpr const char* kUserDirName = "trovane";

std::optional<std::string> nonEmpty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

// userDir joins name to the user's cache folder, or to the temporary folder
// when there is none.
std::string userDir(const std::optional<std::string>& cache, const std::string& temp, char separator) {
    return joinPath(cache ? *cache : temp, kUserDirName, separator);
}

Layout hostLayout() {
    const std::string os = OS();
    // The home folder only matters where the cache folder lives under it.
    const auto home = os == "windows" ? std::nullopt : homeDir();
    return LayoutFor(os, hostEnv, home, tempDir());
}

}  // namespace

std::string WindowsSystemDataDir(const std::optional<std::string>& programData) {
    const auto base = nonEmpty(programData);
    return joinPath(base ? *base : "C:\\ProgramData", "Trovane", '\\');
}

Layout LayoutFor(std::string_view os, const EnvLookup& env, const std::optional<std::string>& home,
                 const std::string& temp) {
    const auto h = nonEmpty(home);
    if (os == "windows") {
        return {WindowsSystemDataDir(env("ProgramData")), userDir(nonEmpty(env("LocalAppData")), temp, '\\'),
                '\\'};
    }
    if (os == "darwin") {
        std::optional<std::string> cache;
        if (h) cache = joinPath(*h, "Library/Caches", '/');
        return {"/Library/Application Support/Trovane", userDir(cache, temp, '/'), '/'};
    }
    // XDG: a relative XDG_CACHE_HOME is invalid and ignored.
    auto cache = nonEmpty(env("XDG_CACHE_HOME"));
    if (cache && !cache->starts_with('/')) cache.reset();
    if (!cache && h) cache = joinPath(*h, ".cache", '/');
    return {"/var/lib/trovane", userDir(cache, temp, '/'), '/'};
}

std::string FirstWritable(const std::vector<std::string>& candidates) {
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& c = candidates[i];
        if (c.empty()) continue;
        // Existence is all that counts; writability is found out by the user.
        if (makeDirs(c) || i + 1 == candidates.size()) return c;
    }
    return tempDir();
}

std::string DataDirIn(const Layout& l) {
    return FirstWritable({l.system, l.user});
}

std::string LogDirIn(const Layout& l) {
    return FirstWritable({joinPath(l.system, "logs", l.separator), joinPath(l.user, "logs", l.separator)});
}

std::string CacheDirIn(const Layout& l) {
    return FirstWritable({joinPath(l.system, "cache", l.separator), joinPath(l.user, "cache", l.separator)});
}

std::vector<std::string> CatalogDirsIn(const Layout& l) {
    return {joinPath(l.system, "catalog.d", l.separator), joinPath(l.user, "catalog.d", l.separator)};
}

std::string DataDir() {
    return DataDirIn(hostLayout());
}
std::string LogDir() {
    return LogDirIn(hostLayout());
}
std::string CacheDir() {
    return CacheDirIn(hostLayout());
}
std::vector<std::string> CatalogDirs() {
    return CatalogDirsIn(hostLayout());
}

}  // namespace trovane::platform
