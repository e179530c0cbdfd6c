/*
 * Holds at most one critical section and leaves it on destruction.
 */
#include "runtime/AutoLock.h"

namespace OrbRT
{

CAutoLock::~CAutoLock()
{
    if (m_section != nullptr)
    {
        // Leaving may change the thread's last error, which the caller may still want to read.
        const DWORD lastError = GetLastError();
        Unlock();
        SetLastError(lastError);
    }
}

BOOL CAutoLock::Acquire(CCriticalSection* section) noexcept
{
    // Refuses a second section, since only one can be remembered and left.
    if (section == nullptr || m_section != nullptr || !section->Enter())
        return FALSE;
    m_section = section;
    return TRUE;
}

BOOL CAutoLock::Unlock() noexcept
{
    if (m_section == nullptr)
        return FALSE;
    CCriticalSection* section = m_section;
    m_section = nullptr;
    return section->Leave();
}

}  // namespace OrbRT
