/*
 * Runs real threads through CSimpleThread and TSimpleThread and checks when a start, join or poll
 * is accepted. The thread-creating function is passed to Start, so a test can make creation fail
 * or keep a duplicate handle in g_observedThread. Routines report back through a RoutineRecord or
 * the worker's own members, which must outlive the thread and whose results are read after the
 * thread has ended. A start through ObservingCreate is paired with one ExitCodeOfObservedThread
 * call, which closes and clears the duplicate.
 */
#include "runtime/Event.h"
#include "runtime/SimpleThread.h"

#include <gtest/gtest.h>

#include <process.h>

namespace OrbRT
{
namespace
{

// Shared by test and routine. The release event starts signalled, so a routine runs straight
// through unless the test resets it first to hold the thread alive.
struct RoutineRecord
{
    CEvent started{TRUE, FALSE};
    CEvent release{TRUE, TRUE};  // the routine waits for it before it ends
    DWORD ranOnThread = 0;
    DWORD sleepMs = 0;
};

unsigned RecordingRoutine(void* argument)
{
    auto* record = static_cast<RoutineRecord*>(argument);
    record->ranOnThread = GetCurrentThreadId();
    static_cast<void>(record->started.Set());
    Sleep(record->sleepMs);
    static_cast<void>(record->release.Wait(INFINITE, nullptr));
    return 7;
}

// Returns 0, as _beginthreadex does when no thread could be created.
uintptr_t __cdecl FailingCreate(void*, unsigned, ThreadStartRoutine, void*, unsigned, unsigned*)
{
    return 0;
}

// Starts through _beginthreadex and keeps a second handle so that a test can
// read the exit code after Join has closed the object's own.
HANDLE g_observedThread = nullptr;
uintptr_t __cdecl ObservingCreate(void* security, unsigned stackSize, ThreadStartRoutine start, void* argument,
                                  unsigned flags, unsigned* threadId)
{
    const uintptr_t handle = _beginthreadex(security, stackSize, start, argument, flags, threadId);
    if (handle != 0)
        DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(handle), GetCurrentProcess(),
                        &g_observedThread, 0, FALSE, DUPLICATE_SAME_ACCESS);
    // Join closes this original handle; the duplicate keeps the thread object readable until
    // ExitCodeOfObservedThread closes it.
    return handle;
}

DWORD ExitCodeOfObservedThread()
{
    DWORD exitCode = 0;
    // Until the thread has ended, GetExitCodeThread would report STILL_ACTIVE instead of its
    // result.
    EXPECT_EQ(WaitForSingleObject(g_observedThread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(g_observedThread, &exitCode));
    CloseHandle(g_observedThread);
    g_observedThread = nullptr;
    return exitCode;
}

TEST(SimpleThreadTest, RunsTheRoutineOnANewThreadAndJoins)
{
    RoutineRecord record;
    CSimpleThread thread;
    ASSERT_TRUE(thread.Start(&RecordingRoutine, &record, &ObservingCreate));
    // Join sets the id back to 0, so it is read first.
    const DWORD threadId = thread.GetThreadId();
    EXPECT_NE(threadId, 0u);
    ASSERT_TRUE(thread.Join(FALSE));
    EXPECT_EQ(record.ranOnThread, threadId);
    EXPECT_NE(record.ranOnThread, GetCurrentThreadId());
    EXPECT_EQ(thread.GetThreadId(), 0u);
    EXPECT_EQ(ExitCodeOfObservedThread(), 7u);
}

TEST(SimpleThreadTest, StartIsRefusedUnlessIdle)
{
    RoutineRecord record;
    ASSERT_TRUE(record.release.Reset());
    CSimpleThread thread;
    EXPECT_FALSE(thread.Start(nullptr, &record, &_beginthreadex));
    EXPECT_FALSE(thread.Start(&RecordingRoutine, &record, nullptr));

    ASSERT_TRUE(thread.Start(&RecordingRoutine, &record, &ObservingCreate));
    EXPECT_FALSE(thread.Start(&RecordingRoutine, &record, &_beginthreadex));  // running
    ASSERT_TRUE(record.release.Set());
    // Waits for the end through the duplicate handle, without Join, so the object still counts as
    // occupied by a finished thread.
    EXPECT_EQ(ExitCodeOfObservedThread(), 7u);
    EXPECT_FALSE(thread.Start(&RecordingRoutine, &record, &_beginthreadex));  // finished, not joined
    ASSERT_TRUE(thread.Join(FALSE));
    ASSERT_TRUE(thread.Start(&RecordingRoutine, &record, &_beginthreadex));
    ASSERT_TRUE(thread.Join(FALSE));
}

TEST(SimpleThreadTest, FailedCreationLeavesTheObjectIdle)
{
    RoutineRecord record;
    CSimpleThread thread;
    EXPECT_FALSE(thread.Start(&RecordingRoutine, &record, &FailingCreate));
    EXPECT_FALSE(thread.IsRunning());
    ASSERT_TRUE(thread.Start(&RecordingRoutine, &record, &_beginthreadex));
    ASSERT_TRUE(thread.Join(FALSE));
}

TEST(SimpleThreadTest, JoinWithoutAThreadSucceedsAtOnce)
{
    CSimpleThread thread;
    EXPECT_TRUE(thread.Join(FALSE));
    EXPECT_TRUE(thread.Join(TRUE));
    EXPECT_TRUE(thread.IsStopped());
}

TEST(SimpleThreadTest, PollOnARunningThreadFailsButForgetsIt)
{
    RoutineRecord record;
    ASSERT_TRUE(record.release.Reset());
    CSimpleThread thread;
    ASSERT_TRUE(thread.Start(&RecordingRoutine, &record, &ObservingCreate));
    // Forgotten before its procedure read the routine, the thread would skip it.
    ASSERT_TRUE(record.started.Wait(INFINITE, nullptr));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.IsDead());

    // TRUE only polls: with the routine held at its release event the poll fails, yet the object
    // drops the thread.
    EXPECT_FALSE(thread.Join(TRUE));
    EXPECT_FALSE(thread.IsRunning());  // the object let go of the thread
    ASSERT_TRUE(record.release.Set());
    // With the object detached, this wait is what keeps the record alive until the routine has
    // stopped using it.
    EXPECT_EQ(ExitCodeOfObservedThread(), 7u);

    // Startable again; a poll after the end succeeds.
    ASSERT_TRUE(thread.Start(&RecordingRoutine, &record, &ObservingCreate));
    EXPECT_EQ(ExitCodeOfObservedThread(), 7u);
    EXPECT_TRUE(thread.IsStopped());
    EXPECT_TRUE(thread.Join(TRUE));
}

TEST(SimpleThreadTest, JoinRepeatsItsWaitSlicesUntilTheThreadEnds)
{
    RoutineRecord record;
    record.sleepMs = 300;
    CSimpleThread thread(20);  // many slices pass before the thread ends
    ASSERT_TRUE(thread.Start(&RecordingRoutine, &record, &_beginthreadex));
    const ULONGLONG before = GetTickCount64();
    ASSERT_TRUE(thread.Join(FALSE));
    // The 300 ms sleep spans about fifteen 20 ms slices; giving up after the first would return
    // far too early. The bound of 250 leaves room for the coarse tick count.
    EXPECT_GE(GetTickCount64() - before, 250u);
    EXPECT_TRUE(thread.IsStopped());
}

TEST(SimpleThreadTest, BuryIsJoin)
{
    RoutineRecord record;
    ASSERT_TRUE(record.release.Reset());
    CSimpleThread thread;
    ASSERT_TRUE(thread.Start(&RecordingRoutine, &record, &_beginthreadex));
    IZombie& zombie = thread;
    EXPECT_FALSE(zombie.IsDead());
    ASSERT_TRUE(record.release.Set());
    EXPECT_TRUE(zombie.Bury(FALSE));
    EXPECT_TRUE(zombie.IsDead());
}

// Its thread function tries to join its own thread and stores the outcome. m_joinedItself starts
// as TRUE, so the test cannot pass on a value that Work did not write.
class CWorker
{
public:
    unsigned Work()
    {
        m_ranOnThread = GetCurrentThreadId();
        m_joinedItself = m_thread.Join(FALSE);
        // Read at once, before another call can change this thread's last error.
        m_joinError = GetLastError();
        return m_exitCode;
    }

    TSimpleThread<CWorker> m_thread;
    unsigned m_exitCode = 42;
    DWORD m_ranOnThread = 0;
    BOOL m_joinedItself = TRUE;
    DWORD m_joinError = 0;
};

TEST(SimpleThreadTest, TemplateThreadRunsTheOwnersMemberFunction)
{
    CWorker worker;
    EXPECT_FALSE(worker.m_thread.Start(nullptr, &CWorker::Work, &_beginthreadex));
    EXPECT_FALSE(worker.m_thread.Start(&worker, nullptr, &_beginthreadex));
    EXPECT_FALSE(worker.m_thread.Start(&worker, &CWorker::Work, nullptr));

    ASSERT_TRUE(worker.m_thread.Start(&worker, &CWorker::Work, &ObservingCreate));
    EXPECT_EQ(ExitCodeOfObservedThread(), 42u);
    EXPECT_NE(worker.m_ranOnThread, 0u);
    // Joining itself would wait forever: refused.
    EXPECT_FALSE(worker.m_joinedItself);
    EXPECT_EQ(worker.m_joinError, static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
    ASSERT_TRUE(worker.m_thread.Join(FALSE));
}

TEST(SimpleThreadTest, TemplateStartIsRefusedWhileRunning)
{
    CWorker first;
    CWorker second;
    first.m_exitCode = 1;
    ASSERT_TRUE(first.m_thread.Start(&first, &CWorker::Work, &ObservingCreate));
    // Work may still run or may have ended here; the start is refused either way because nobody
    // has joined the thread yet.
    EXPECT_FALSE(first.m_thread.Start(&second, &CWorker::Work, &_beginthreadex));
    EXPECT_EQ(ExitCodeOfObservedThread(), 1u);
    ASSERT_TRUE(first.m_thread.Join(FALSE));
    EXPECT_EQ(second.m_ranOnThread, 0u);
}

}  // namespace
}  // namespace OrbRT
