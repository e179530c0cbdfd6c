/*
 * Checks locks and events by holding or signalling an object and then trying it from a second
 * thread or through a second handle. Sections and mutexes belong to a thread and are recursive, so
 * exclusion shows only from another thread; EnterProbe and short-lived std::threads supply one.
 * Waits report twice, by return value for success and by a flag for a timeout, and the checks read
 * both. Several tests set the last error beforehand to see that cleanup preserves it.
 */
#include "runtime/AutoLock.h"
#include "runtime/CriticalSection.h"
#include "runtime/Event.h"
#include "runtime/Mutex.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include <thread>

namespace OrbRT
{
namespace
{

// A thread that enters the section and leaves it again at once. The section
// must be free by the time the probe goes out of scope.
class EnterProbe
{
public:
    explicit EnterProbe(CCriticalSection& section)
        : m_thread([this, &section] {
              if (section.Enter())
              {
                  static_cast<void>(m_entered.Set());
                  static_cast<void>(section.Leave());
              }
          })
    {
    }
    // Blocks until the probe got through the section, so a test that still holds it here would
    // hang.
    ~EnterProbe() { m_thread.join(); }

    bool EnteredWithin(DWORD waitMs)
    {
        BOOL timedOut = FALSE;
        // Wait also returns TRUE on a timeout, so the flag decides. The event is manual-reset, so
        // a later call still sees an entry made after an earlier timeout.
        return m_entered.Wait(waitMs, &timedOut) && !timedOut;
    }

private:
    // Declared before the thread, which may set it as soon as it starts; members are built in
    // declaration order.
    CEvent m_entered{TRUE, FALSE};
    std::thread m_thread;
};

TEST(CriticalSectionTest, RecursiveAndExclusive)
{
    CCriticalSection section("CriticalSectionTest");
    ASSERT_TRUE(section.Initialize());  // a second Initialize changes nothing
    ASSERT_TRUE(section.Enter());
    ASSERT_TRUE(section.Enter());
    ASSERT_TRUE(section.Leave());
    // After two enters and one leave the section must still be held. Only another thread can tell,
    // since the owner would simply enter again.
    EnterProbe probe(section);
    EXPECT_FALSE(probe.EnteredWithin(100));
    ASSERT_TRUE(section.Leave());
    EXPECT_TRUE(probe.EnteredWithin(5000));
}

TEST(CriticalSectionTest, ExcludesConcurrentWriters)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    CCriticalSection section("counter");
    // A read-modify-write with a yield in the middle loses updates unless the
    // section really excludes the other threads.
    volatile long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round)
            {
                CAutoLock lock;
                if (!lock.Acquire(&section))
                    return;
                const long value = counter;
                // Yielding here invites another thread in between read and write. Without
                // exclusion two threads could both read 5 and both write 6, losing one increment;
                // with it the total is 6 * 2000 = 12000.
                SwitchToThread();
                counter = value + 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(CriticalSectionTest, DestructionKeepsTheLastError)
{
    SetLastError(ERROR_SHARING_VIOLATION);
    {
        CCriticalSection section("Scoped");
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(AutoLockTest, AcquireTwiceFailsAndKeepsTheFirstSection)
{
    CCriticalSection first("first");
    CCriticalSection second("second");
    // On the heap so that it can be destroyed while firstProbe is still waiting.
    auto lock = std::make_unique<CAutoLock>();
    EXPECT_FALSE(lock->Acquire(nullptr));
    ASSERT_TRUE(lock->Acquire(&first));
    EXPECT_FALSE(lock->Acquire(&second));
    EXPECT_FALSE(lock->Acquire(&first));
    EXPECT_TRUE(lock->IsLocked());
    {
        // The refused Acquire must not have entered the second section, or this probe would time
        // out.
        EnterProbe secondProbe(second);
        EXPECT_TRUE(secondProbe.EnteredWithin(5000));
    }
    EnterProbe firstProbe(first);
    EXPECT_FALSE(firstProbe.EnteredWithin(100));

    // Destruction leaves the section and keeps the last error.
    SetLastError(ERROR_INVALID_DATA);
    lock.reset();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_TRUE(firstProbe.EnteredWithin(5000));
}

TEST(AutoLockTest, UnlockReleasesOnceAndAllowsReacquire)
{
    CCriticalSection section("section");
    CAutoLock lock;
    EXPECT_FALSE(lock.Unlock());
    ASSERT_TRUE(lock.Acquire(&section));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_FALSE(lock.Unlock());
    {
        EnterProbe probe(section);
        EXPECT_TRUE(probe.EnteredWithin(5000));
    }
    ASSERT_TRUE(lock.Acquire(&section));
    EnterProbe probe(section);
    EXPECT_FALSE(probe.EnteredWithin(100));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(probe.EnteredWithin(5000));
}

TEST(EventTest, WaitNeedsAFlagForFiniteTimeouts)
{
    CEvent event(TRUE, FALSE);
    ASSERT_TRUE(event.IsValid());

    const ULONGLONG before = GetTickCount64();
    // A finite wait without a flag is refused, since the caller could not tell a timeout from a
    // signal. Returning within 1000 ms shows that the 2000 ms were not spent.
    EXPECT_FALSE(event.Wait(2000, nullptr));
    EXPECT_LT(GetTickCount64() - before, 1000u);  // refused, not waited

    BOOL timedOut = FALSE;
    ASSERT_TRUE(event.Wait(20, &timedOut));
    EXPECT_TRUE(timedOut);

    ASSERT_TRUE(event.Set());
    ASSERT_TRUE(event.Wait(0, &timedOut));
    EXPECT_FALSE(timedOut);
    ASSERT_TRUE(event.Wait(INFINITE, nullptr));  // manual reset: still signalled
    ASSERT_TRUE(event.Reset());
    ASSERT_TRUE(event.Wait(0, &timedOut));
    EXPECT_TRUE(timedOut);
}

TEST(EventTest, DefaultEventIsAutoResetAndUnsignalled)
{
    CEvent event;
    ASSERT_TRUE(event.IsValid());
    EXPECT_FALSE(event.IsManualReset());
    BOOL timedOut = FALSE;
    ASSERT_TRUE(event.Wait(0, &timedOut));
    EXPECT_TRUE(timedOut);
    ASSERT_TRUE(event.Set());
    ASSERT_TRUE(event.Wait(0, &timedOut));
    EXPECT_FALSE(timedOut);
    // The wait before this one consumed the signal.
    ASSERT_TRUE(event.Wait(0, &timedOut));
    EXPECT_TRUE(timedOut);
}

TEST(EventTest, CreateOnlyWithoutAnEventAndCloseKeepsTheLastError)
{
    CEvent event;
    // The constructor already made an event, so Create fails until Close.
    EXPECT_FALSE(event.Create(TRUE, TRUE, nullptr));

    SetLastError(ERROR_NOT_READY);
    event.Close();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_FALSE(event.IsValid());

    HANDLE handle = nullptr;
    BOOL timedOut = FALSE;
    EXPECT_FALSE(event.GetHandle(&handle));
    EXPECT_FALSE(event.Set());
    EXPECT_FALSE(event.Reset());
    EXPECT_FALSE(event.Wait(0, &timedOut));

    ASSERT_TRUE(event.Create(TRUE, TRUE, nullptr));
    ASSERT_TRUE(event.GetHandle(&handle));
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
}

TEST(EventTest, NamedEventsAreShared)
{
    CEvent first(TRUE, FALSE, L"OrbRT.EventTest.Shared");
    CEvent second(TRUE, FALSE, L"OrbRT.EventTest.Shared");
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(second.IsValid());
    ASSERT_TRUE(first.Set());
    BOOL timedOut = TRUE;
    ASSERT_TRUE(second.Wait(0, &timedOut));
    EXPECT_FALSE(timedOut);
}

TEST(MutexTest, CreateReportsAnExistingNamedMutex)
{
    CMutex first;
    ASSERT_TRUE(first.Create(L"OrbRT.MutexTest.Marker", nullptr));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    CMutex second;
    ASSERT_TRUE(second.Create(L"OrbRT.MutexTest.Marker", nullptr));
    // An existing name still counts as success; only the last error tells, and it has to be read
    // before another call changes it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    // Once every holder closed it, the name is free again.
    first.Close();
    second.Close();
    EXPECT_FALSE(second.IsValid());
    CMutex third;
    ASSERT_TRUE(third.Create(L"OrbRT.MutexTest.Marker", nullptr));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST(MutexTest, FailedCreateKeepsTheOldMutex)
{
    CMutex mutex;
    ASSERT_TRUE(mutex.Create(nullptr, nullptr));
    // A name with a backslash outside the Global/Local prefixes is refused.
    EXPECT_FALSE(mutex.Create(L"No\\Such\\Namespace", nullptr));
    EXPECT_TRUE(mutex.IsValid());
}

TEST(MutexTest, OnlyTheOwnerReleases)
{
    CMutex mutex;
    ASSERT_TRUE(mutex.Create(nullptr, nullptr));
    EXPECT_FALSE(mutex.Release());  // not acquired

    BOOL timedOut = TRUE;
    ASSERT_TRUE(mutex.Acquire(0, &timedOut));
    EXPECT_FALSE(timedOut);
    ASSERT_TRUE(mutex.Acquire(INFINITE, nullptr));
    EXPECT_EQ(mutex.GetAcquireCount(), 2);

    // A release by a thread that does not own the mutex must fail without lowering the owner's
    // count.
    BOOL releasedElsewhere = TRUE;
    std::thread other([&] { releasedElsewhere = mutex.Release(); });
    other.join();
    EXPECT_FALSE(releasedElsewhere);
    EXPECT_EQ(mutex.GetAcquireCount(), 2);

    EXPECT_TRUE(mutex.Release());
    EXPECT_EQ(mutex.GetAcquireCount(), 1);
}

TEST(MutexTest, CloseGivesEveryAcquisitionBack)
{
    CMutex mutex;
    ASSERT_TRUE(mutex.Create(L"OrbRT.MutexTest.Held", nullptr));
    ASSERT_TRUE(mutex.Acquire(INFINITE, nullptr));
    ASSERT_TRUE(mutex.Acquire(INFINITE, nullptr));

    // A second handle keeps the kernel mutex alive after the first closes, so its state can still
    // be examined.
    CMutex other;
    ASSERT_TRUE(other.Create(L"OrbRT.MutexTest.Held", nullptr));
    BOOL timedOut = FALSE;
    BOOL acquired = FALSE;
    // Needs a new thread: the test thread owns the mutex and would just acquire it again. A mutex
    // acquired here is released before the thread ends, so it is not left abandoned.
    auto tryFromAnotherThread = [&] {
        std::thread thread([&] {
            acquired = other.Acquire(0, &timedOut);
            if (acquired && !timedOut)
                static_cast<void>(other.Release());
        });
        thread.join();
    };
    tryFromAnotherThread();
    ASSERT_TRUE(acquired);
    EXPECT_TRUE(timedOut);

    SetLastError(ERROR_CANCELLED);
    // Two acquisitions need two releases. Closing the handle alone would leave the test thread as
    // owner, and the next try would time out as the first did.
    mutex.Close();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(mutex.GetAcquireCount(), 0);
    tryFromAnotherThread();
    ASSERT_TRUE(acquired);
    EXPECT_FALSE(timedOut);  // not abandoned, not held: free
}

}  // namespace
}  // namespace OrbRT
