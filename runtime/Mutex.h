#pragma once

#include <windows.h>

namespace OrbRT
{

// A Windows mutex, usually named and used as a marker that one instance of
// something exists. It remembers how often its owner thread acquired it so that
// Close can give every acquisition back.
class CMutex
{
public:
    CMutex() noexcept = default;
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Creates (or opens) the mutex without owning it. On success the old mutex
    // is closed and GetLastError() tells ERROR_ALREADY_EXISTS when a mutex of
    // that name existed; on failure the old one stays.
    [[nodiscard]] BOOL Create(const wchar_t* name, SECURITY_ATTRIBUTES* securityAttributes) noexcept;
    // Waits up to timeoutMs for ownership. A timeout succeeds with *timedOut set;
    // a finite timeout needs timedOut. An abandoned mutex is owned all the same.
    [[nodiscard]] BOOL Acquire(DWORD timeoutMs, BOOL* timedOut) noexcept;
    // Gives one acquisition back; only the owner thread may.
    [[nodiscard]] BOOL Release() noexcept;
    // Gives back every acquisition and closes, keeping the thread's last error.
    void Close() noexcept;
    void Swap(CMutex& other) noexcept;

    bool IsValid() const noexcept { return m_handle != nullptr; }
    LONG GetAcquireCount() const noexcept { return m_acquireCount; }

private:
    HANDLE m_handle = nullptr;
    LONG m_acquireCount = 0;
    DWORD m_ownerThreadId = 0;
};

}  // namespace OrbRT
