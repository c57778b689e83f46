# cmake -DBLOB=file -DOUT=file.cpp -DSYMBOL=name -P embed_blob.cmake
# Writes a C++ source holding the bytes of BLOB as `SYMBOL` and `SYMBOL_size`.
file(READ ${BLOB} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${BLOB}: do not edit.\n"
  "extern \"C\" const unsigned char ${SYMBOL}[] __attribute__((aligned(8))) = {\n${bytes}\n};\n"
  "extern \"C\" const unsigned long ${SYMBOL}_size = ${size};\n")
