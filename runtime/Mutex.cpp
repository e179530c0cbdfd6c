/*
 * Wraps a Windows mutex handle together with a count of acquisitions and the id of the thread that
 * made them. Acquire raises the count, Release lowers it on that same thread, and Close uses it to
 * unwind ownership before closing the handle.
 */
#include "runtime/Mutex.h"

#include <utility>

namespace OrbRT
{

CMutex::~CMutex()
{
    Close();
}

BOOL CMutex::Create(const wchar_t* name, SECURITY_ATTRIBUTES* securityAttributes) noexcept
{
    HANDLE handle = CreateMutexW(securityAttributes, FALSE, name);
    if (handle == nullptr)
        return FALSE;
    // The old handle is still open during the create call, so creating the same name again reports
    // ERROR_ALREADY_EXISTS.
    Close();  // keeps the last error that CreateMutexW left
    m_handle = handle;
    return TRUE;
}

BOOL CMutex::Acquire(DWORD timeoutMs, BOOL* timedOut) noexcept
{
    if (m_handle == nullptr || (timeoutMs != INFINITE && timedOut == nullptr))
        return FALSE;
    if (timedOut != nullptr)
        *timedOut = FALSE;
    switch (WaitForSingleObject(m_handle, timeoutMs))
    {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        ++m_acquireCount;
        m_ownerThreadId = GetCurrentThreadId();
        return TRUE;
    case WAIT_TIMEOUT:
        if (timedOut != nullptr)
            *timedOut = TRUE;
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CMutex::Release() noexcept
{
    if (m_acquireCount <= 0 || m_ownerThreadId != GetCurrentThreadId())
        return FALSE;
    // Lowered while the mutex is still owned, because a waiting thread may raise the count as soon
    // as ReleaseMutex lets it in.
    --m_acquireCount;
    if (!ReleaseMutex(m_handle))
    {
        ++m_acquireCount;
        return FALSE;
    }
    return TRUE;
}

void CMutex::Close() noexcept
{
    if (m_handle == nullptr)
        return;
    const DWORD lastError = GetLastError();
    while (m_acquireCount > 0)
    {
        // A refused Release leaves the count as it was, so without the break the loop would never
        // end.
        if (!Release())
            break;
    }
    CloseHandle(m_handle);
    m_handle = nullptr;
    m_acquireCount = 0;
    m_ownerThreadId = 0;
    SetLastError(lastError);
}

void CMutex::Swap(CMutex& other) noexcept
{
    std::swap(m_handle, other.m_handle);
    std::swap(m_acquireCount, other.m_acquireCount);
    std::swap(m_ownerThreadId, other.m_ownerThreadId);
}

}  // namespace OrbRT
