# Writes the bytes of IN as a C++ array definition into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE ${OUT} "#include <cstddef>\n#include <cstdint>\n\nnamespace yeb_proto::detail {\n"
     "extern const std::uint8_t DESCRIPTOR_SET_DATA[] = {\n${body}\n};\n"
     "extern const std::size_t DESCRIPTOR_SET_SIZE = ${size};\n}  // namespace yeb_proto::detail\n")
