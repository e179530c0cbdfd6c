#include "runtime/Clock.h"

namespace OrbRT
{
namespace
{

uint64_t QueryFrequency() noexcept
{
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency))
        return 0;
    return static_cast<uint64_t>(frequency.QuadPart);
}

// Read once when the module loads; the frequency is fixed at boot.
const uint64_t g_counterFrequency = QueryFrequency();

}  // namespace

uint64_t GetMonotonicMs() noexcept
{
    uint64_t frequency = g_counterFrequency;
    if (frequency == 0)
        frequency = QueryFrequency();
    LARGE_INTEGER counter;
    if (frequency == 0 || !QueryPerformanceCounter(&counter))
        return 0;
    // Split the division so that counter * 1000 cannot overflow for large counters.
    const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    return (ticks / frequency) * 1000 + (ticks % frequency) * 1000 / frequency;
}

uint64_t GetSystemFileTime() noexcept
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace OrbRT
