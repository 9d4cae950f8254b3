// Build-time tool: prepare_catalog BUILTIN_YAML OUTPUT_CPP
//
// Decodes and validates the built-in catalog exactly as any catalog text is
// (so a broken builtin.yaml fails the build with the catalog's own error) and
// writes a C++ source holding the text and its records in the prepared form.
// The output is rewritten only when it changes, so an unchanged catalog
// rebuilds nothing.
#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "catalog/prepared.h"
#include "platform/console.h"

namespace {

using namespace trovane::catalog;

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void array(std::ostream& out, std::string_view name, std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    out << "const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out << (i % 16 == 0 ? "\n" : "") << "0x" << digits[b >> 4] << digits[b & 0xF] << ',';
    }
    // A terminating zero, not counted in the size, lets the text be used as a C string.
    out << "0x00};\nconst std::size_t " << name << "Size = " << bytes.size() << ";\n\n";
}

bool sameRecords(const Catalog& a, const Catalog& b) {
    if (a.Apps.size() != b.Apps.size() || a.Profiles != b.Profiles) return false;
    for (std::size_t i = 0; i < a.Apps.size(); ++i) {
        if (!(*a.Apps[i] == *b.Apps[i])) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    trovane::platform::PrepareStreams();
    if (argc != 3) {
        std::cerr << "usage: prepare_catalog BUILTIN_YAML OUTPUT_CPP\n";
        return 2;
    }
    const std::string input = argv[1];
    const std::string output = argv[2];
    std::string text;
    if (!readFile(input, text)) {
        std::cerr << "prepare_catalog: cannot read " << input << "\n";
        return 1;
    }
    auto parsed = Parse(text, "embedded catalog");
    if (!parsed) {
        std::cerr << input << ": " << parsed.error().message << "\n";
        return 1;
    }
    std::string prepared = PrepareCatalog(*parsed);
    auto back = ReadPrepared(prepared);
    if (!back || !sameRecords(*parsed, *back)) {
        std::cerr << "prepare_catalog: the prepared records do not read back as written\n";
        return 1;
    }

    std::ostringstream source;
    source << "// Generated from " << input << " by prepare_catalog; edit that file instead.\n"
           << "#include <cstddef>\n\nnamespace trovane::catalog {\n\n"
           << "extern const unsigned char kEmbeddedCatalog[];\n"
           << "extern const std::size_t kEmbeddedCatalogSize;\n"
           << "extern const unsigned char kPreparedCatalog[];\n"
           << "extern const std::size_t kPreparedCatalogSize;\n\n";
    array(source, "kEmbeddedCatalog", text);
    array(source, "kPreparedCatalog", prepared);
    source << "}  // namespace trovane::catalog\n";

    std::string existing;
    if (readFile(output, existing) && existing == source.str()) return 0;
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << source.str();
    out.close();
    if (!out) {
        std::cerr << "prepare_catalog: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
