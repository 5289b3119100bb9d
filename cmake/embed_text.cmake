# cmake -DINPUT=file -DOUTPUT=file.cpp -P embed_text.cmake: a source that
# exports the file's bytes as a resource library's script.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n"
     "extern \"C\" __attribute__((visibility(\"default\"))) const unsigned char zanResourceScript[] = {${bytes} 0};\n"
     "extern \"C\" __attribute__((visibility(\"default\"))) const std::uint32_t zanResourceScriptSize = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
