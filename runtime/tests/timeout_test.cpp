/*
 * Checks how CTimeout derives elapsed and remaining time. Two tests pass in FakeClock, which
 * returns the shared g_nowMs, so each must set that variable before it constructs the timeout and
 * advance it afterwards; the last test uses the real clock.
 */
#include "runtime/Timeout.h"

#include <gtest/gtest.h>

namespace OrbRT
{
namespace
{

uint64_t g_nowMs = 0;

uint64_t FakeClock() noexcept
{
    return g_nowMs;
}

TEST(TimeoutTest, RemainingAndElapsed)
{
    struct Case
    {
        DWORD storedMs;
        uint64_t passedMs;
        DWORD askedMs;
        DWORD expectedRemaining;
        DWORD expectedClamped;
    };
    // Cut to 32 bits this would be 5 ms, and a timeout of 1000 would seem to have 995 left. The
    // expected values demand 0 left and a clamped elapsed time instead.
    const uint64_t kBeyond32Bits = 0x100000000ull + 5;
    const Case cases[] = {
        {1000, 1500, INFINITE, 0, 1500},
        {1000, 1000, INFINITE, 0, 1000},
        {1000, 300, INFINITE, 700, 300},
        {1000, 300, 2000, 1700, 300},  // an explicit timeout overrides the stored one
        {INFINITE, 300, 500, 200, 300},
        {INFINITE, 300, INFINITE, INFINITE, 300},
        {0, 0, INFINITE, 0, 0},
        {1000, kBeyond32Bits, INFINITE, 0, 0xFFFFFFFFu},
        {INFINITE, kBeyond32Bits, 0xFFFFFFFEu, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        g_nowMs = 0x123456789ull;  // far from 0: start times are really subtracted
        const CTimeout timeout(c.storedMs, TRUE, &FakeClock);
        g_nowMs += c.passedMs;
        EXPECT_EQ(timeout.Elapsed(), c.passedMs);
        EXPECT_EQ(timeout.ElapsedClamped(), c.expectedClamped) << c.passedMs;
        EXPECT_EQ(timeout.Remaining(c.askedMs), c.expectedRemaining) << c.storedMs << " " << c.passedMs;
    }
}

TEST(TimeoutTest, UnstartedTimeoutCountsFromZero)
{
    g_nowMs = 5000;
    // With FALSE no start time is taken, so the elapsed time is the clock reading itself.
    const CTimeout timeout(INFINITE, FALSE, &FakeClock);
    EXPECT_EQ(timeout.Elapsed(), 5000u);
    EXPECT_EQ(timeout.Remaining(), INFINITE);
}

TEST(TimeoutTest, DefaultClockIsTheMonotonicClock)
{
    const CTimeout timeout(200, TRUE);
    Sleep(50);
    // The bound lies 5 ms under the sleep to allow for coarse timers; 200 - 45 gives the 155
    // below.
    EXPECT_GE(timeout.Elapsed(), 45u);
    EXPECT_LE(timeout.Remaining(), 155u);
}

}  // namespace
}  // namespace OrbRT
