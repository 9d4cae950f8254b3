// File names from URLs and Content-Disposition values, and the digest.
#include <gtest/gtest.h>

#include <fstream>

#include "download/download.h"
#include "support/scratch.h"

namespace trovane::download {
namespace {

// A URL whose path yields no usable name falls back to "installer.bin". Escapes are decoded before
// the path is cut, so "..%5C..%5Cevil.exe" becomes "..\..\evil.exe" and ends as "evil.exe", while
// "%2e%2e" decodes to ".." and takes the fallback.
TEST(Names, FromURL) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://x.example/dl/setup.msi", "setup.msi"},
        {"https://x.example", "installer.bin"},
        {"https://x.example/", "installer.bin"},
        {"https://x.example/a/b/", "b"},
        {"https://x.example/files/Setup%201.2.msi?x=1#f", "Setup 1.2.msi"},
        {"https://x.example/a/%2e%2e", "installer.bin"},
        {"https://x.example/a/..%5C..%5Cevil.exe", "evil.exe"},
        {"https://x.example/bad%zz", "installer.bin"},
        {":nothing", "installer.bin"},
        {"https://x.example/a\nb", "installer.bin"},
    };
    for (const auto& [url, want] : cases)
        EXPECT_EQ(filenameFromURL(url), want) << url;
}

// Backslash and slash both separate, and a trailing one is ignored. A value with nothing usable
// gives an empty string here, which lets the caller choose the fallback.
TEST(Names, Sanitize) {
    const std::pair<const char*, const char*> cases[] = {
        {"  setup.exe ", "setup.exe"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"/etc/passwd", "passwd"},
        {"..", ""},
        {".", ""},
        {"/", ""},
        {"a/b/", "b"},
        {"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(sanitize(in), want) << in;
    // The explicit length keeps the embedded NUL; a bare literal would end at "a" and be a valid
    // name.
    EXPECT_EQ(sanitize(std::string("a\0b", 3)), "");
}

// A decodable filename* beats filename whatever their order, and an unsupported charset falls back
// to the plain one. Malformed or duplicated parameters give an empty string.
TEST(Names, ContentDisposition) {
    const std::pair<const char*, const char*> cases[] = {
        {"attachment; filename=\"app.msi\"", "app.msi"},
        {"attachment; filename=app.msi", "app.msi"},
        {"attachment; FileName=\"a \\\"q\\\".msi\"", "a \"q\".msi"},
        {"attachment; filename=\"plain.msi\"; filename*=UTF-8''%C3%A9t%C3%A9.msi", "\xC3\xA9t\xC3\xA9.msi"},
        {"attachment; filename*=iso-8859-9''x.msi; filename=\"fallback.msi\"", "fallback.msi"},
        {"attachment; filename*0=\"part\"; filename*1=\"s.msi\"", "parts.msi"},
        {"attachment; filename=\"unterminated", ""},
        {"attachment; filename=a.msi; filename=b.msi", ""},
        {"; filename=a.msi", ""},
        {"inline", ""},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(dispositionFilename(value), want) << value;
    EXPECT_EQ(filenameFromResponse("attachment; filename=\"..\\\\..\\\\evil.exe\"", "http://h/x"),
              "evil.exe");
    // ".." sanitizes to nothing, so the URL's last component is used.
    EXPECT_EQ(filenameFromResponse("attachment; filename=\"..\"", "http://h/final.msi"), "final.msi");
    EXPECT_EQ(filenameFromResponse("", ""), "");
}

TEST(Names, HashFile) {
    testsupport::ScratchDir dir;
    auto path = (dir.path() / "f").string();
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // hashing.
    std::ofstream(path) << "abc";
    auto sum = hashFile(path);
    ASSERT_TRUE(sum) << sum.error().what();
    EXPECT_EQ(*sum, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(hashFile((dir.path() / "missing").string()));
}

}  // namespace
}  // namespace trovane::download
