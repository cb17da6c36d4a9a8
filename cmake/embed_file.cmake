# Script mode: writes OUTPUT, a C++ file holding INPUT's bytes as SYMBOL (a std::string_view).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){24})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace {\nconstexpr char k_bytes[] = {\n  ${bytes}'\\0'};\n}\n\nextern const std::string_view ${SYMBOL}(k_bytes, ${size});\n")
