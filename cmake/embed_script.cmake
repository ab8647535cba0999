# cmake -DIN=file -DOUT=header -DNAME=symbol -P embed_script.cmake (see embed.cmake)
# Writes the file's bytes as a zero-terminated char array, so page scripts and bus interfaces stay
# plain files in the source tree and need no escaping.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#pragma once\ninline constexpr char ${NAME}[] = {${bytes}'\\0'};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
