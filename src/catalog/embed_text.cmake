# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P embed_text.cmake
# Writes a C++ source that holds the bytes of INPUT as
# trovane::catalog::kEmbeddedCatalog (with a terminating zero not counted in
# kEmbeddedCatalogSize).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#include <cstddef>\n\n"
  "namespace trovane::catalog {\n\n"
  "extern const unsigned char kEmbeddedCatalog[];\n"
  "extern const std::size_t kEmbeddedCatalogSize;\n\n"
  "const unsigned char kEmbeddedCatalog[] = {\n${bytes}0x00};\n"
  "const std::size_t kEmbeddedCatalogSize = ${size};\n\n"
  "}  // namespace trovane::catalog\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
