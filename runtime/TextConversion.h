#pragma once

#include "runtime/Buffer.h"

#include <windows.h>

namespace OrbRT
{

// Converts wide text to codePage; on success out holds the bytes including the
// terminating NUL byte. An empty text cannot be converted.
[[nodiscard]] BOOL ToMultiByte(const wchar_t* text, CBuffer& out, UINT codePage) noexcept;

}  // namespace OrbRT
