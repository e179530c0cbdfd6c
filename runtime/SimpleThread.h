#pragma once

#include "runtime/AutoLock.h"
#include "runtime/CriticalSection.h"
#include "runtime/Handle.h"
#include "runtime/SelfDeletingObject.h"
#include "runtime/Zombie.h"

#include <windows.h>

#include <cstdint>

namespace OrbRT
{

// The entry point a thread-creation function starts.
using ThreadStartRoutine = unsigned(__stdcall*)(void* argument);
// A thread-creation function of the C run time's _beginthreadex shape: security
// attributes, stack size, entry point, argument, creation flags, out thread id;
// returns the thread handle or 0. The host of the updater supplies its own.
using CreateThreadFunction = uintptr_t(__cdecl*)(void* security, unsigned stackSize, ThreadStartRoutine start,
                                                 void* argument, unsigned flags, unsigned* threadId);
// What a CSimpleThread runs; its result is the thread's exit code.
using ThreadRoutine = unsigned (*)(void* argument);

// One worker thread, started through a caller-supplied creation function and
// joined by waiting on its handle. Idle (no handle), running, or finished;
// Start is refused unless idle, and Join makes the object idle again.
// Destruction closes the handle without waiting: owners join first.
class CSimpleThread : public CSelfDeletingObject, public IZombie
{
public:
    // Join without poll waits in slices of this length until the thread ends.
    static constexpr DWORD kJoinSliceMs = 60000;

    explicit CSimpleThread(DWORD joinSliceMs = kJoinSliceMs) noexcept;

    [[nodiscard]] BOOL Start(ThreadRoutine routine, void* argument, CreateThreadFunction create) noexcept;
    // Waits for the thread (or, with poll, only checks it once) and then makes
    // the object idle; succeeds when the thread had ended. A poll on a running
    // thread fails but still forgets it. The thread itself cannot join itself
    // (ERROR_POSSIBLE_DEADLOCK).
    [[nodiscard]] BOOL Join(BOOL poll) noexcept;
    bool IsRunning() noexcept;
    bool IsStopped() noexcept { return !IsRunning(); }
    // The started thread's id; 0 when idle.
    DWORD GetThreadId() noexcept;

    BOOL Bury(BOOL poll) noexcept override { return Join(poll); }
    BOOL IsDead() noexcept override { return IsStopped(); }

protected:
    // Callers hold m_cs.
    bool IsIdle() const noexcept;

    CCriticalSection m_cs{"CSimpleThread::m_cs"};

private:
    static unsigned __stdcall ThreadProcedure(void* argument);
    [[nodiscard]] BOOL Reset() noexcept;

    const DWORD m_joinSliceMs;
    ThreadRoutine m_routine = nullptr;
    void* m_argument = nullptr;
    CHandle m_thread;
    DWORD m_threadId = 0;
};

// A CSimpleThread that runs a member function of its owner.
template <class T>
class TSimpleThread : public CSimpleThread
{
public:
    using Method = unsigned (T::*)();

    using CSimpleThread::CSimpleThread;

    [[nodiscard]] BOOL Start(T* owner, Method method, CreateThreadFunction create) noexcept
    {
        if (owner == nullptr || method == nullptr || create == nullptr)
            return FALSE;
        CAutoLock lock;
        // A running thread may not have read its owner yet: keep it.
        if (!lock.Acquire(&m_cs) || !IsIdle())
            return FALSE;
        m_owner = owner;
        m_method = method;
        return CSimpleThread::Start(&Run, this, create);
    }

private:
    static unsigned Run(void* argument)
    {
        auto* self = static_cast<TSimpleThread*>(argument);
        T* owner = nullptr;
        Method method = nullptr;
        {
            CAutoLock lock;
            if (!lock.Acquire(&self->m_cs))
                return 0;
            owner = self->m_owner;
            method = self->m_method;
        }
        return (owner->*method)();
    }

    T* m_owner = nullptr;
    Method m_method = nullptr;
};

}  // namespace OrbRT
