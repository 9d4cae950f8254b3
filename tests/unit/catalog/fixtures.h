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
#include "support/scratch.h"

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

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

}  // namespace trovane::catalog::testing
