/*
 * Checks both clock functions against Windows itself, with tolerances for timer granularity and a
 * busy machine.
 */
#include "runtime/Clock.h"

#include <gtest/gtest.h>

namespace OrbRT
{
namespace
{

TEST(ClockTest, MonotonicMsAdvancesWithRealTime)
{
    const uint64_t before = GetMonotonicMs();
    ASSERT_NE(before, 0u);
    Sleep(50);
    const uint64_t elapsed = GetMonotonicMs() - before;
    // A little under the 50 ms slept, because both clocks move in steps.
    EXPECT_GE(elapsed, 45u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(ClockTest, SystemFileTimeMatchesTheSystemClock)
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t expected = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Read second, so it should not be below expected.
    const uint64_t actual = GetSystemFileTime();
    // Within one second (10^7 units of 100 ns).
    EXPECT_GE(actual, expected);
    EXPECT_LT(actual - expected, 10000000u);
}

}  // namespace
}  // namespace OrbRT
