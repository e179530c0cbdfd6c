/*
 * Tests CZombieList, which takes over references to objects that cannot be destroyed yet. Sweep
 * releases those that report themselves dead, BuryAll retries until each one is buried and then
 * closes the list, and the list's destructor releases what is left. The tests drop their own
 * reference after Add and watch a counter that the objects raise in their destructors. CTestZombie
 * is steered by hand, while CParkedThread ties its end to a real thread.
 */
#include "runtime/ZombieList.h"

#include <process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/Event.h"
#include "runtime/SimpleThread.h"

namespace OrbRT
{
namespace
{

// An object that decides by hand when it may go.
class CTestZombie : public CSelfDeletingObject, public IZombie
{
public:
    CTestZombie(std::atomic<int>& destroyed, int failedBuries = 0) noexcept
        : m_destroyed(destroyed), m_failedBuries(failedBuries)
    {
    }
    ~CTestZombie() override { ++m_destroyed; }

    BOOL Bury(BOOL /*poll*/) noexcept override
    {
        ++m_buryCalls;
        // With m_failedBuries at 2, the first two calls fail and the third succeeds.
        return m_buryCalls > m_failedBuries;
    }
    BOOL IsDead() noexcept override { return m_dead; }

    std::atomic<bool> m_dead{false};
    std::atomic<int> m_buryCalls{0};

private:
    std::atomic<int>& m_destroyed;
    const int m_failedBuries;
};

TEST(ZombieListTest, BuryAllOnAnEmptyListClosesIt)
{
    std::atomic<int> destroyed{0};
    CZombieList list;
    EXPECT_TRUE(list.BuryAll());

    TRefPtr<CTestZombie> late(new CTestZombie(destroyed));
    // A closed list takes no reference, so the Reset below drops the last one and destroys the
    // object.
    EXPECT_FALSE(list.Add(late.Get()));
    late.Reset();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(list.Add(static_cast<CTestZombie*>(nullptr)));
}

TEST(ZombieListTest, SweepKeepsWhatIsNotDeadYet)
{
    std::atomic<int> destroyed{0};
    CZombieList list;
    TRefPtr<CTestZombie> zombie(new CTestZombie(destroyed));
    ASSERT_TRUE(list.Add(zombie.Get()));
    // The raw pointer stays valid only as long as the list holds its reference, which ends with
    // the second Sweep.
    CTestZombie* parked = zombie.Get();
    zombie.Reset();

    list.Sweep();
    EXPECT_EQ(destroyed, 0);
    // Sweep only asks whether the object is dead; it does not try to bury it.
    EXPECT_EQ(parked->m_buryCalls, 0);

    parked->m_dead = true;
    list.Sweep();
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(list.BuryAll());
}

TEST(ZombieListTest, BuryAllRetriesABuryThatFailed)
{
    std::atomic<int> destroyed{0};
    CZombieList list;
    TRefPtr<CTestZombie> zombie(new CTestZombie(destroyed, 2));
    ASSERT_TRUE(list.Add(zombie.Get()));
    zombie.Reset();

    // Success here requires a third call to Bury, so one failure must not make the list give up.
    EXPECT_TRUE(list.BuryAll());
    EXPECT_EQ(destroyed, 1);
}

TEST(ZombieListTest, DestructionReleasesWhatIsStillParked)
{
    std::atomic<int> destroyed{0};
    {
        CZombieList list;
        // Declared after the list, so this reference goes first and the list's destructor drops
        // the last one.
        TRefPtr<CTestZombie> zombie(new CTestZombie(destroyed));
        ASSERT_TRUE(list.Add(zombie.Get()));
    }
    EXPECT_EQ(destroyed, 1);
}

// A thread object that may only go once its thread has ended.
class CParkedThread : public TSimpleThread<CParkedThread>
{
public:
    CParkedThread(std::atomic<int>& destroyed, CEvent& release) noexcept : m_destroyed(destroyed), m_release(release) {}
    ~CParkedThread() override { ++m_destroyed; }

    unsigned Run() noexcept
    {
        (void)m_release.Wait(INFINITE, nullptr);
        m_finished = true;
        return 0;
    }

    std::atomic<bool> m_finished{false};

private:
    std::atomic<int>& m_destroyed;
    CEvent& m_release;
};

TEST(ZombieListTest, BuryAllWaitsForAParkedThreadToEnd)
{
    std::atomic<int> destroyed{0};
    // Run waits on this event by reference, so it has to outlive the thread.
    CEvent release(TRUE, FALSE);
    CZombieList list;
    TRefPtr<CParkedThread> thread(new CParkedThread(destroyed, release));
    ASSERT_TRUE(thread->Start(thread.Get(), &CParkedThread::Run, &_beginthreadex));
    ASSERT_TRUE(list.Add(thread.Get()));
    thread.Reset();
    list.Sweep();
    EXPECT_EQ(destroyed, 0) << "a running thread is not dead";

    // The delay lets BuryAll begin while the thread is normally still blocked. Without this second
    // thread nothing would set the event, as BuryAll occupies the test's own.
    std::thread releaser([&] {
        Sleep(100);
        (void)release.Set();
    });
    EXPECT_TRUE(list.BuryAll());
    // Checked before the join: the object has to be gone by the time BuryAll returns.
    EXPECT_EQ(destroyed, 1);
    releaser.join();
}

}  // namespace
}  // namespace OrbRT
