#pragma once

#include <windows.h>

#include <cstdint>

namespace OrbRT
{

// Milliseconds from the performance counter; 0 when the counter cannot be read.
uint64_t GetMonotonicMs() noexcept;

// The system time as one 64-bit FILETIME value (100 ns units since 1601, UTC).
uint64_t GetSystemFileTime() noexcept;

}  // namespace OrbRT
