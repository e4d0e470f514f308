# Writes a compiled module as a read-only byte array (aligned for the driver's 32-bit words)
# with its size: cmake -DINPUT=module.spv -DOUTPUT=module.cpp -DINDEX=n -P embed_spirv.cmake
# (or -DSYMBOL=name in place of INDEX for a module outside the registry).
if(NOT SYMBOL)
  set(SYMBOL zarn_shader_module_${INDEX})
endif()
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " body "${body}")
file(WRITE ${OUTPUT}.tmp
"// Generated from the GLSL sources at build time; do not edit.\n"
"#include <stddef.h>\n#include <stdint.h>\n\n"
"extern const uint8_t ${SYMBOL}[];\n"
"extern const size_t ${SYMBOL}_size;\n"
"alignas(4) const uint8_t ${SYMBOL}[] = {\n  ${body}\n};\n"
"const size_t ${SYMBOL}_size = ${bytes};\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
