/*
 * Runs one worker thread behind m_cs, which guards the routine, argument, handle and id. Start
 * sets these while the new thread waits in ThreadProcedure; the thread then copies what it needs
 * and runs its routine outside the lock. Join waits on the handle and lets Reset clear the fields
 * for the next Start.
 */
#include "runtime/SimpleThread.h"

namespace OrbRT
{
namespace
{

constexpr unsigned kDefaultStackSize = 0;

}  // namespace

CSimpleThread::CSimpleThread(DWORD joinSliceMs) noexcept : m_joinSliceMs(joinSliceMs)
{
}

bool CSimpleThread::IsIdle() const noexcept
{
    return m_routine == nullptr && m_argument == nullptr && !m_thread.IsValid();
}

BOOL CSimpleThread::Start(ThreadRoutine routine, void* argument, CreateThreadFunction create) noexcept
{
    if (routine == nullptr || create == nullptr)
        return FALSE;
    CAutoLock lock;
    // TSimpleThread::Start arrives with m_cs already held, so this can be a nested acquire by the
    // same thread. A thread that has ended but was not joined still makes the object not idle.
    if (!lock.Acquire(&m_cs) || !IsIdle())
        return FALSE;
    m_routine = routine;
    m_argument = argument;
    // The new thread blocks on m_cs until the handle is stored.
    unsigned threadId = 0;
    const uintptr_t handle = create(nullptr, kDefaultStackSize, &ThreadProcedure, this, 0, &threadId);
    if (handle == 0)
    {
        // Without this rollback IsIdle would stay false and later calls of Start would be refused.
        m_routine = nullptr;
        m_argument = nullptr;
        return FALSE;
    }
    CHandle thread(reinterpret_cast<HANDLE>(handle));
    m_thread.Swap(thread);
    m_threadId = threadId;
    return TRUE;
}

unsigned __stdcall CSimpleThread::ThreadProcedure(void* argument)
{
    auto* self = static_cast<CSimpleThread*>(argument);
    ThreadRoutine routine = nullptr;
    void* routineArgument = nullptr;
    {
        CAutoLock lock;
        if (!lock.Acquire(&self->m_cs))
            return 0;
        routine = self->m_routine;
        routineArgument = self->m_argument;
    }
    // Join with poll can reset the object before this thread gets the lock; there is then nothing
    // to run.
    if (routine == nullptr)
        return 0;
    return routine(routineArgument);
}

bool CSimpleThread::IsRunning() noexcept
{
    CAutoLock lock;
    if (!lock.Acquire(&m_cs))
        return false;
    return m_thread.IsValid() && WaitForSingleObject(m_thread.GetHandle(), 0) == WAIT_TIMEOUT;
}

DWORD CSimpleThread::GetThreadId() noexcept
{
    CAutoLock lock;
    if (!lock.Acquire(&m_cs))
        return 0;
    return m_threadId;
}

BOOL CSimpleThread::Join(BOOL poll) noexcept
{
    HANDLE thread = nullptr;
    {
        CAutoLock lock;
        if (!lock.Acquire(&m_cs))
            return FALSE;
        if (!m_thread.IsValid())
            return TRUE;
        // The thread's own handle is signalled only once it has ended.
        if (m_threadId == GetCurrentThreadId())
        {
            SetLastError(ERROR_POSSIBLE_DEADLOCK);
            return FALSE;
        }
        // Waiting under m_cs would block a thread that still has to take it in ThreadProcedure,
        // and neither would go on.
        thread = m_thread.GetHandle();
    }
    DWORD waitResult = WAIT_FAILED;
    if (poll)
    {
        waitResult = WaitForSingleObject(thread, 0);
    }
    else
    {
        do
        {
            waitResult = WaitForSingleObject(thread, m_joinSliceMs);
        } while (waitResult == WAIT_TIMEOUT);
    }
    // Reset stands first so that it runs whatever the wait returned; a failed wait ends the loop
    // above as well.
    return Reset() && waitResult == WAIT_OBJECT_0;
}

BOOL CSimpleThread::Reset() noexcept
{
    CAutoLock lock;
    if (!lock.Acquire(&m_cs))
        return FALSE;
    m_routine = nullptr;
    m_argument = nullptr;
    m_thread.Close();
    m_threadId = 0;
    return TRUE;
}

}  // namespace OrbRT
