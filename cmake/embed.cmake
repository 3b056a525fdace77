# Writes the bytes of INPUT into OUTPUT, a C++ source defining
# NAMESPACE::IDENT as a std::string_view over them.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${content}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace ${NAMESPACE} {\nnamespace {\nconst unsigned char ${IDENT}_data[] = {\n${body}0};\n}  // namespace\nextern const std::string_view ${IDENT};\nconst std::string_view ${IDENT}(reinterpret_cast<const char*>(${IDENT}_data), ${size});\n}  // namespace ${NAMESPACE}\n")
