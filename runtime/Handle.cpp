/*
 * Closes a handle at most once: Close always leaves m_handle null, so a repeated call or the
 * destructor does nothing more.
 */
#include "runtime/Handle.h"

#include <utility>

namespace OrbRT
{

CHandle::~CHandle()
{
    Close();
}

void CHandle::Close() noexcept
{
    if (IsValid())
    {
        const DWORD lastError = GetLastError();
        CloseHandle(m_handle);
        SetLastError(lastError);
    }
    m_handle = nullptr;
}

void CHandle::Swap(CHandle& other) noexcept
{
    std::swap(m_handle, other.m_handle);
}

}  // namespace OrbRT
