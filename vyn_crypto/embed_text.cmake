# Writes the bytes of IN as a C++ string constant into OUT.
file(READ "${IN}" content HEX)
string(LENGTH "${content}" hex_len)
math(EXPR n "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${content}")
file(WRITE "${OUT}" "#include <string_view>\nnamespace vyn_crypto::detail {\nstatic const char kText[] = {${body} 0};\nextern const std::string_view CIRCUIT_LIBRARY_TEXT{kText, ${n}};\n}\n")
