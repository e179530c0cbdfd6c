#pragma once

#include <windows.h>

namespace OrbRT
{

// A Windows event. The constructors create the event at once; IsValid tells
// whether that worked.
class CEvent
{
public:
    // An unnamed auto-reset event, not signalled.
    CEvent() noexcept;
    CEvent(BOOL manualReset, BOOL initialState, const wchar_t* name = nullptr) noexcept;
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Fails when an event is already held or cannot be created.
    [[nodiscard]] BOOL Create(BOOL manualReset, BOOL initialState, const wchar_t* name) noexcept;
    [[nodiscard]] BOOL GetHandle(HANDLE* out) const noexcept;
    [[nodiscard]] BOOL Set() noexcept;
    [[nodiscard]] BOOL Reset() noexcept;
    // Waits up to timeoutMs. A timeout succeeds with *timedOut set; a finite
    // timeout needs timedOut.
    [[nodiscard]] BOOL Wait(DWORD timeoutMs, BOOL* timedOut) noexcept;
    // Closes, keeping the thread's last error.
    void Close() noexcept;

    bool IsValid() const noexcept { return m_handle != nullptr; }
    BOOL IsManualReset() const noexcept { return m_manualReset; }

private:
    BOOL m_manualReset = FALSE;
    HANDLE m_handle = nullptr;
};

}  // namespace OrbRT
