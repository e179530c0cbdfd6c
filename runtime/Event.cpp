/*
 * Wraps one event handle: Create fills m_handle, Set, Reset and Wait fail while it is null, and
 * Close makes it null again so that Create may be called once more. The constructors ignore a
 * failed Create, which shows only as a null handle.
 */
#include "runtime/Event.h"

namespace OrbRT
{

CEvent::CEvent() noexcept : CEvent(FALSE, FALSE)
{
}

CEvent::CEvent(BOOL manualReset, BOOL initialState, const wchar_t* name) noexcept
{
    static_cast<void>(Create(manualReset, initialState, name));
}

CEvent::~CEvent()
{
    Close();
}

BOOL CEvent::Create(BOOL manualReset, BOOL initialState, const wchar_t* name) noexcept
{
    if (m_handle != nullptr)
        return FALSE;
    // When name belongs to an existing event, CreateEventW opens that one and ignores this flag,
    // so m_manualReset holds what was asked for.
    m_manualReset = manualReset;
    m_handle = CreateEventW(nullptr, manualReset, initialState, name);
    return m_handle != nullptr;
}

BOOL CEvent::GetHandle(HANDLE* out) const noexcept
{
    if (m_handle == nullptr || out == nullptr)
        return FALSE;
    *out = m_handle;
    return TRUE;
}

BOOL CEvent::Set() noexcept
{
    return m_handle != nullptr && SetEvent(m_handle);
}

BOOL CEvent::Reset() noexcept
{
    return m_handle != nullptr && ResetEvent(m_handle);
}

BOOL CEvent::Wait(DWORD timeoutMs, BOOL* timedOut) noexcept
{
    // Without timedOut a caller could not tell a timeout from a signal, since both return TRUE.
    if ((timeoutMs != INFINITE && timedOut == nullptr) || m_handle == nullptr)
        return FALSE;
    if (timedOut != nullptr)
        *timedOut = FALSE;
    switch (WaitForSingleObject(m_handle, timeoutMs))
    {
    case WAIT_OBJECT_0:
        return TRUE;
    case WAIT_TIMEOUT:
        if (timedOut != nullptr)
            *timedOut = TRUE;
        return TRUE;
    default:
        return FALSE;
    }
}

void CEvent::Close() noexcept
{
    const DWORD lastError = GetLastError();
    if (m_handle != nullptr)
        CloseHandle(m_handle);
    m_handle = nullptr;
    SetLastError(lastError);
}

}  // namespace OrbRT
