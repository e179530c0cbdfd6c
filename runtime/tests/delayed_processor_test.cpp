/*
 * Drives the delayed processor with a clock moved by hand and checks when items are delivered,
 * cancelled or dropped. The fixture schedules containers, the processor's timer thread passes due
 * ones to CRecordingOwner, and the tests compare the recorded values. That thread also reads
 * TestClock, and the count of its reads tells MoveClockTo when the passed ticks have been handled.
 * CLifeCount shows whether messages have been released.
 */
#include "runtime/DelayedProcessor.h"

#include <process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/MessageQueue.h"
#include "runtime/tests/test_message.h"

namespace OrbRT
{
namespace
{

using test::CLifeCount;
using test::CTestMessage;
using CContainer = CMessageQueue::CMessageContainer;

// The clock the processors under test read; tests move it by hand.
std::atomic<uint64_t> g_now{0};
// Never reset between tests; MoveClockTo relies only on how far it rises.
std::atomic<uint64_t> g_clockReads{0};

uint64_t TestClock() noexcept
{
    // Counted before the time is loaded. Any read counted after MoveClockTo has sampled the
    // counter therefore returns the new time.
    ++g_clockReads;
    return g_now;
}

// Records the value of every delivered message.
class CRecordingOwner
{
public:
    // Called on the timer thread, while the tests read from their own, hence the lock. The cast
    // holds because every container in these tests wraps a CTestMessage.
    BOOL Deliver(CContainer* container) noexcept
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delivered.push_back(static_cast<CTestMessage*>(container->GetPostedMessage())->m_value);
        return TRUE;
    }

    // Returns a copy made under the lock, so a test can compare it while deliveries go on.
    std::vector<int> Delivered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delivered;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_delivered;
};

using CProcessor = TDelayedProcessor<CRecordingOwner, CContainer, 16, 100>;

// Each test starts in tick 10, one millisecond before tick 11, so that the
// timer thread waits only 1 ms at a time until the test moves the clock on.
constexpr uint64_t kStart = 1099;

class DelayedProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before Start, so that the timer thread's first reading already falls in tick 10.
        g_now = kStart;
        m_processor = std::make_unique<CProcessor>(&m_owner, &CRecordingOwner::Deliver, &TestClock, L"test");
        ASSERT_TRUE(m_processor->Start(&_beginthreadex));
    }

    // Some tests have stopped the processor by now, so Stop must also succeed on a stopped one.
    void TearDown() override { EXPECT_TRUE(m_processor->Stop()); }

    // Both local references end on return. From then on only the processor keeps the message
    // alive, which is what the Alive() checks depend on.
    uint64_t Schedule(int value, DWORD delayMs)
    {
        TRefPtr<CTestMessage> message(new CTestMessage(value, m_life));
        TRefPtr<CContainer> item(new CContainer(message.Get(), 1));
        uint64_t timerId = 0;
        EXPECT_TRUE(m_processor->Schedule(item.Get(), delayMs, &timerId));
        return timerId;
    }

    // Moves the clock and returns once every tick up to it has been processed:
    // the timer thread reads the clock once more after each tick it processes.
    static void MoveClockTo(uint64_t now)
    {
        // Counts tick boundaries, not elapsed time: 1099 to 1100 passes one tick, 1100 to 1199
        // passes none.
        const uint64_t ticksPassed = now / 100 - g_now / 100;
        g_now = now;
        // Sampled after g_now is set, so the reads waited for all see the new time. Moving from
        // 1099 to 1400 passes 4 ticks and waits for 7 more reads.
        const uint64_t target = g_clockReads + ticksPassed + 3;
        // Measured on the real clock, since the test clock stands still; a stuck timer thread
        // fails the test after 5 s.
        const uint64_t deadline = GetTickCount64() + 5000;
        while (g_clockReads < target && GetTickCount64() < deadline)
            Sleep(1);
        ASSERT_GE(g_clockReads, target) << "the timer thread stopped reading the clock";
    }

    CLifeCount m_life;
    CRecordingOwner m_owner;
    // Declared last and so destroyed first, while the owner it delivers to still exists.
    std::unique_ptr<CProcessor> m_processor;
};

TEST_F(DelayedProcessorTest, CurrentTickAndTheWaitToTheNextBoundary)
{
    struct Case
    {
        uint64_t now;
        uint64_t lastTick;
        uint64_t tick;
        DWORD wait;
    };
    // The wait runs to the end of lastTick: after tick 10 that is 1100, so 1050 leaves 50 ms. Once
    // that boundary has passed, the wait is 0.
    const Case cases[] = {
        {1000, 10, 10, 100},  // at the start of the last tick
        {1050, 10, 10, 50},
        {1099, 10, 10, 1},
        {1100, 10, 11, 0},  // already in the next tick: no wait
        {1050, 9, 10, 0},   // fallen behind
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.now);
        // The timer thread sees these times too, but nothing is scheduled, so it has nothing to
        // deliver.
        g_now = c.now;
        DWORD wait = 12345;
        EXPECT_EQ(m_processor->CurrentTick(c.lastTick, &wait), c.tick);
        EXPECT_EQ(wait, c.wait);
    }
    g_now = kStart;
}

TEST_F(DelayedProcessorTest, ItemsFallDueAtTheStartOfTheirTick)
{
    struct Case
    {
        DWORD delayMs;
        uint64_t ticksAfterCurrent;
    };
    // The delay is rounded up to whole ticks, with a minimum of one: 100 gives 1 and 101 gives 2.
    const Case cases[] = {{0, 1}, {1, 1}, {100, 1}, {101, 2}, {1000, 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.delayMs);
        // Each case needs a new processor that begins at tick 10 again. The owner is kept, so its
        // record grows and is compared with the size before.
        ASSERT_TRUE(m_processor->Stop());
        g_now = kStart;
        m_processor = std::make_unique<CProcessor>(&m_owner, &CRecordingOwner::Deliver, &TestClock, L"test");
        ASSERT_TRUE(m_processor->Start(&_beginthreadex));
        const size_t before = m_owner.Delivered().size();
        Schedule(static_cast<int>(c.delayMs), c.delayMs);

        // For a delay of 101 this is (10 + 2) x 100 = 1200; at 1199 the item must still be
        // pending.
        const uint64_t dueTickStart = (kStart / 100 + c.ticksAfterCurrent) * 100;
        MoveClockTo(dueTickStart - 1);
        EXPECT_EQ(m_owner.Delivered().size(), before) << "delivered a tick early";
        MoveClockTo(dueTickStart);
        ASSERT_EQ(m_owner.Delivered().size(), before + 1) << "not delivered in its tick";
        EXPECT_EQ(m_owner.Delivered().back(), static_cast<int>(c.delayMs));
    }
}

TEST_F(DelayedProcessorTest, DeliversByTickAndWithinATickInSchedulingOrder)
{
    // The tens digit of each value is its tick after the current one and the units digit its place
    // within that tick. Delays 0, 99 and 50 share the first tick although they differ in length.
    Schedule(31, 300);
    Schedule(21, 200);
    Schedule(11, 0);
    Schedule(12, 99);
    Schedule(22, 101);
    Schedule(13, 50);
    // All three ticks fall behind at once and are caught up in one pass.
    MoveClockTo(kStart + 301);
    EXPECT_EQ(m_owner.Delivered(), (std::vector<int>{11, 12, 13, 21, 22, 31}));
}

TEST_F(DelayedProcessorTest, CancelFindsOnlyPendingTimers)
{
    const uint64_t first = Schedule(1, 0);
    const uint64_t second = Schedule(2, 500);
    // Ids start at 1, which leaves 0 free to mean that there is no timer.
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    MoveClockTo(kStart + 1);
    ASSERT_EQ(m_owner.Delivered(), (std::vector<int>{1}));

    struct Case
    {
        const char* name;
        uint64_t timerId;
        BOOL found;
    };
    // The order matters: the first case cancels the timer that the second case expects to be gone.
    const Case cases[] = {
        {"pending", second, TRUE},
        {"cancelled already", second, FALSE},
        {"delivered", first, FALSE},
        {"zero", 0, FALSE},
        {"never issued", 12345, FALSE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts with the wrong answer, so the check passes only if Cancel writes the result.
        // Cancel itself returns TRUE even when it finds nothing.
        BOOL found = !c.found;
        EXPECT_TRUE(m_processor->Cancel(c.timerId, &found));
        EXPECT_EQ(found, c.found);
    }
    EXPECT_EQ(m_life.Alive(), 0) << "a cancelled item is released";
    MoveClockTo(kStart + 1000);
    EXPECT_EQ(m_owner.Delivered(), (std::vector<int>{1}));
}

TEST_F(DelayedProcessorTest, StopReleasesPendingItemsWithoutDeliveringThem)
{
    Schedule(1, 100);
    Schedule(2, 5000);
    EXPECT_EQ(m_life.Alive(), 2);

    ASSERT_TRUE(m_processor->Stop());

    EXPECT_EQ(m_life.Alive(), 0);
    // Set directly, because MoveClockTo would wait for reads that a stopped timer thread no longer
    // makes.
    g_now = kStart + 10000;
    Sleep(20);
    EXPECT_TRUE(m_owner.Delivered().empty());
}

TEST_F(DelayedProcessorTest, ScheduleAfterStopIsAcceptedAndDiscarded)
{
    ASSERT_TRUE(m_processor->Stop());
    TRefPtr<CTestMessage> message(new CTestMessage(1, m_life));
    TRefPtr<CContainer> item(new CContainer(message.Get(), 1));
    uint64_t timerId = 99;

    EXPECT_TRUE(m_processor->Schedule(item.Get(), 0, &timerId));

    EXPECT_EQ(timerId, 0u);
    // With the test's own references dropped, the message would survive only if the processor had
    // kept one.
    item.Reset();
    message.Reset();
    EXPECT_EQ(m_life.Alive(), 0);
}

TEST_F(DelayedProcessorTest, RefusesAnInfiniteDelayAndANullItem)
{
    TRefPtr<CTestMessage> message(new CTestMessage(1, m_life));
    TRefPtr<CContainer> item(new CContainer(message.Get(), 1));
    uint64_t timerId = 0;
    EXPECT_FALSE(m_processor->Schedule(item.Get(), INFINITE, &timerId));
    EXPECT_FALSE(m_processor->Schedule(nullptr, 0, &timerId));
    // The largest finite delay is about 50 days away, not due at once.
    EXPECT_TRUE(m_processor->Schedule(item.Get(), INFINITE - 1, &timerId));
    // Rounding up in 32 bits would turn 4294967294 + 99 into 97, which is zero whole ticks, and
    // the item would arrive within this second. It stays pending until TearDown stops the
    // processor.
    MoveClockTo(kStart + 1000);
    EXPECT_TRUE(m_owner.Delivered().empty());
}

}  // namespace
}  // namespace OrbRT
