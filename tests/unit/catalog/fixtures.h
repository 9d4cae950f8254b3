// Catalog test surroundings: parsing that must succeed, and a scratch folder
// with files written into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/catalog.h"

namespace trovane::catalog::testing {

inline Catalog MustParse(std::string_view text, const std::string& name = "test.yaml") {
    auto parsed = Parse(text, name);
    EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    if (!parsed) return Catalog{};
    return std::move(*parsed);
}

// ParseError is the error text of a text that must fail.
inline std::string ParseError(std::string_view text, const std::string& name = "test.yaml") {
    auto parsed = Parse(text, name);
    EXPECT_FALSE(parsed.ok()) << "parsed without error: " << text;
    return parsed ? std::string() : parsed.error().message;
}

// ScopedEnv sets a variable until it goes out of scope (then removes it).
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) { set(value.c_str()); }
    ~ScopedEnv() { set(nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) {
#ifdef _WIN32
        _putenv_s(name_.c_str(), value != nullptr ? value : "");
#else
        if (value != nullptr) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }
    std::string name_;
};

class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        do {
            path_ = (base / ("trovane-catalog-" + std::to_string(rd()))).string();
        } while (!std::filesystem::create_directory(path_));
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Write creates rel (and its folders) holding text; returns its path.
    std::string Write(const std::string& rel, std::string_view text) const {
        std::string p = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::string path_;
};

}  // namespace trovane::catalog::testing
