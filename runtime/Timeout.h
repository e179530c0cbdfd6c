#pragma once

#include "runtime/Clock.h"

#include <windows.h>

#include <cstdint>

namespace OrbRT
{

// A source of monotonic milliseconds; GetMonotonicMs unless a test supplies another.
using MonotonicClock = uint64_t (*)() noexcept;

// Turns a start time and a timeout (INFINITE: none) into the time left.
class CTimeout
{
public:
    CTimeout(DWORD timeoutMs, BOOL startNow, MonotonicClock clock = &GetMonotonicMs) noexcept;

    uint64_t Elapsed() const noexcept;
    // Elapsed, or 4294967295 when it does not fit in 32 bits.
    DWORD ElapsedClamped() const noexcept;
    // Time left of timeoutMs (INFINITE: of the stored timeout), 0 once it has
    // passed; INFINITE when there is no timeout at all.
    DWORD Remaining(DWORD timeoutMs = INFINITE) const noexcept;

private:
    MonotonicClock m_clock;
    uint64_t m_startMs = 0;
    DWORD m_timeoutMs;
};

}  // namespace OrbRT
