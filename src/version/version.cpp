#include "version/version.h"

#include "base/text.h"
#include "platform/platform.h"

namespace trovane::version {

const char* const Number = "0.2.0";
const char* const Commit = "7daceac";
const char* const BuildTime = "2026-08-26T22:47:01Z";

namespace {
#if defined(__clang__)
constexpr const char* kToolchain = "clang " __clang_version__;
#elif defined(__GNUC__)
constexpr const char* kToolchain = "g++ " __VERSION__;
#else
constexpr const char* kToolchain = "c++";
#endif
}  // namespace

std::string String() {
    // Some compilers' version macros end in a space; the line has single spaces only.
    return std::string("trovane ") + Number + " (" + Commit + ", built " + BuildTime + ", " +
           base::TrimSpace(kToolchain) + " " + platform::OS() + "/" + platform::Arch() + ")";
}

}  // namespace trovane::version
