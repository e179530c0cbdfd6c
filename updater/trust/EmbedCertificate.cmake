# Writes a C++ source holding the bytes of a DER certificate file.
#   cmake -DINPUT=<file.der> -DOUTPUT=<file.cpp> -P EmbedCertificate.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0 OR NOT hex MATCHES "^30")
    message(FATAL_ERROR "${INPUT} is not a DER-encoded certificate.")
endif()
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} at build time.
#include \"updater/trust/BuiltinCertificate.h\"

#include <cstring>

namespace ZelUpdater
{
namespace
{

const BYTE kBuiltinCertificate[${size}] = {
    ${bytes}
};

}  // namespace

BOOL CopyBuiltinCertificate(OrbRT::CBuffer* certificate) noexcept
{
    if (certificate == nullptr)
        return FALSE;
    OrbRT::CBuffer copy;
    if (!copy.Allocate(sizeof(kBuiltinCertificate)))
        return FALSE;
    memcpy(copy.GetData(), kBuiltinCertificate, sizeof(kBuiltinCertificate));
    certificate->Swap(copy);
    return TRUE;
}

}  // namespace ZelUpdater
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
