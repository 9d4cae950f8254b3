// What every test shares for its surroundings: a scratch folder of its own,
// removed with everything in it at the end, and environment variables set
// for a scope and restored after it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace trovane::testsupport {

// makeScratchDir creates a new folder "trovane-<prefix>-<n>" in the
// temporary folder; the caller removes it.
inline std::filesystem::path makeScratchDir(const std::string& prefix) {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = base / ("trovane-" + prefix + "-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(path, ec)) return path;
    }
    throw std::runtime_error("cannot create a scratch folder in " + base.string());
}

class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "test") : path_(makeScratchDir(prefix)) {}
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

    // write creates relative (and its folders) holding content; touch writes "x".
    std::string write(const std::string& relative, const std::string& content) const {
        const std::filesystem::path p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string touch(const std::string& relative) const { return write(relative, "x"); }

private:
    std::filesystem::path path_;
};

// ScopedEnv sets (or, given no value, removes) a variable until it goes out of scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) saved_ = old;
        set(value);
    }
    ~ScopedEnv() { set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace trovane::testsupport
