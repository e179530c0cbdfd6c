#pragma once

#include "runtime/UnicodeString.h"

#include <windows.h>

namespace OrbRT
{

// The braced upper-case form, 38 characters: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
[[nodiscard]] BOOL GuidToString(const GUID& guid, CUnicodeString& out) noexcept;

// Parses the braced form. Text of another shape fails with ERROR_BAD_FORMAT;
// digits beyond a field's width are dropped.
[[nodiscard]] BOOL StringToGuid(const wchar_t* text, GUID* out) noexcept;

}  // namespace OrbRT
