// Authenticode through the real WinVerifyTrust: files that carry no
// signature are refused, with the file named and the way out given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_env.h"
#include "provider/signature.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using trovane::provider::checkSignature;

namespace {

TEST(SignatureWindowsTest, UnsignedFilesAreRefused) {
    trovane::testsupport::ScratchDir scratch("signature");
    // A real program without a signature (the fake tool as the vendor's
    // setup), and bytes that are no program at all under an installer's name.
    const fs::path program = scratch.path() / "setup.exe";
    fs::copy_file(trovane::fakes::FakeEnv::DefaultFakeTool(), program);
    const fs::path text = scratch.path() / "setup.msi";
    std::ofstream(text, std::ios::binary) << "not an installer\n";
    for (const fs::path& file : {program, text}) {
        SCOPED_TRACE(file.string());
        auto checked = checkSignature(file.string());
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, "refusing to run " + file.string() +
                                               ": it is not signed, and the catalog gives no sha256 to check "
                                               "it; add sha256 to the catalog");
    }
}

}  // namespace
