#pragma once

#include "runtime/CriticalSection.h"

#include <windows.h>

namespace OrbRT
{

// Holds one critical section entered for the lifetime of a stack object:
//     CAutoLock lock;
//     if (!lock.Acquire(&m_cs))
//         return FALSE;
class CAutoLock
{
public:
    CAutoLock() noexcept = default;
    // Leaves a still-held section, keeping the thread's last error.
    ~CAutoLock();
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

    // Fails for a null section, when a section is already held, or when it cannot be entered.
    [[nodiscard]] BOOL Acquire(CCriticalSection* section) noexcept;
    // Leaves and forgets the held section; fails when none is held.
    BOOL Unlock() noexcept;

    bool IsLocked() const noexcept { return m_section != nullptr; }

private:
    CCriticalSection* m_section = nullptr;
};

}  // namespace OrbRT
