#pragma once

#include "runtime/UnicodeString.h"

#include <windows.h>

#include <cstdarg>

namespace OrbRT
{

// printf-style formatting of at most MaxLength characters into out, without
// heap scratch space. Output longer than MaxLength, a format error or a null
// format fails and leaves out untouched. Use %ls for wide text arguments.
template <DWORD MaxLength>
[[nodiscard]] BOOL Format(CUnicodeString& out, const wchar_t* format, ...) noexcept;

// As Format, appending to out instead of replacing its text.
template <DWORD MaxLength>
[[nodiscard]] BOOL AppendFormat(CUnicodeString& out, const wchar_t* format, ...) noexcept;

// Formats into scratch (scratchCount characters including the NUL); nonzero
// when the whole text fitted.
[[nodiscard]] BOOL FormatToArray(wchar_t* scratch, size_t scratchCount, const wchar_t* format, va_list arguments) noexcept;

template <DWORD MaxLength>
[[nodiscard]] BOOL FormatInto(CUnicodeString& out, bool append, const wchar_t* format, va_list arguments) noexcept
{
    wchar_t scratch[MaxLength + 1];
    if (!FormatToArray(scratch, MaxLength + 1, format, arguments))
        return FALSE;
    return append ? out.Append(scratch) : out.Assign(scratch);
}

template <DWORD MaxLength>
BOOL Format(CUnicodeString& out, const wchar_t* format, ...) noexcept
{
    va_list arguments;
    va_start(arguments, format);
    const BOOL result = FormatInto<MaxLength>(out, false, format, arguments);
    va_end(arguments);
    return result;
}

template <DWORD MaxLength>
BOOL AppendFormat(CUnicodeString& out, const wchar_t* format, ...) noexcept
{
    va_list arguments;
    va_start(arguments, format);
    const BOOL result = FormatInto<MaxLength>(out, true, format, arguments);
    va_end(arguments);
    return result;
}

}  // namespace OrbRT
