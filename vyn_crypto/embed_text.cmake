# Writes the bytes of IN as a C++ string constant into OUT; an OUT that already holds them
# is left as it is, so a new configure run does not rebuild what uses it.
file(READ "${IN}" content HEX)
string(LENGTH "${content}" hex_len)
math(EXPR n "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${content}")
file(CONFIGURE OUTPUT "${OUT}" CONTENT "#include <string_view>\nnamespace vyn_crypto::detail {\nstatic const char kText[] = {${body} 0};\nextern const std::string_view CIRCUIT_LIBRARY_TEXT{kText, ${n}};\n}\n" @ONLY)
