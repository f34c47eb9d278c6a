# cmake -DIN=<file.res> -DOUT=<file.cpp> -P embed_res.cmake
# Writes a C++ source that registers the bytes of IN as the module's resources.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR count "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT}.tmp
"// Generated from lunabell.res at build time; do not edit.
#include \"platform/src/internal.h\"

namespace {

alignas(4) const unsigned char kResImage[${count}] = {
    ${bytes}
};

[[maybe_unused]] const bool kRegistered = (ResRegisterModuleData(kResImage, sizeof kResImage), true);

} // namespace
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
