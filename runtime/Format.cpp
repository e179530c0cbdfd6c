#include "runtime/Format.h"

#include <cstdio>
#include <cwchar>

namespace OrbRT
{

BOOL FormatToArray(wchar_t* scratch, size_t scratchCount, const wchar_t* format, va_list arguments) noexcept
{
    if (format == nullptr)
        return FALSE;
    // With _TRUNCATE the result is negative when the text did not fit.
    return _vsnwprintf_s(scratch, scratchCount, _TRUNCATE, format, arguments) >= 0;
}

}  // namespace OrbRT
