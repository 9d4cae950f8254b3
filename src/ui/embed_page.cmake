# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P embed_page.cmake
# Writes a C++ source that holds the bytes of INPUT as trovane::ui::Page().
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#include \"ui/ui.h\"\n\n"
  "namespace trovane::ui {\n\n"
  "namespace {\n"
  "const unsigned char kPage[] = {\n${bytes}0x00};\n"
  "}  // namespace\n\n"
  "std::string_view Page() { return {reinterpret_cast<const char*>(kPage), ${size}}; }\n\n"
  "}  // namespace trovane::ui\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
