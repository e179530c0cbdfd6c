/*
 * Measures the time since a start reading of the supplied clock and turns it into the milliseconds
 * left to wait.
 */
#include "runtime/Timeout.h"

namespace OrbRT
{

CTimeout::CTimeout(DWORD timeoutMs, BOOL startNow, MonotonicClock clock) noexcept
    : m_clock(clock), m_timeoutMs(timeoutMs)
{
    if (startNow)
        m_startMs = m_clock();
}

uint64_t CTimeout::Elapsed() const noexcept
{
    return m_clock() - m_startMs;
}

DWORD CTimeout::ElapsedClamped() const noexcept
{
    const uint64_t elapsed = Elapsed();
    return elapsed > MAXDWORD ? MAXDWORD : static_cast<DWORD>(elapsed);
}

DWORD CTimeout::Remaining(DWORD timeoutMs) const noexcept
{
    // INFINITE as the argument selects the object's own timeout, which may itself be INFINITE.
    if (timeoutMs == INFINITE)
        timeoutMs = m_timeoutMs;
    if (timeoutMs == INFINITE)
        return INFINITE;
    // One clock reading serves both the test and the subtraction, so the result cannot wrap below
    // 0: of 5000 with 1200 elapsed, 3800 remain.
    const DWORD elapsed = ElapsedClamped();
    return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
}

}  // namespace OrbRT
