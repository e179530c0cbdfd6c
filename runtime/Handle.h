#pragma once

#include "runtime/SelfDeletingObject.h"

#include <windows.h>

namespace OrbRT
{

// Owns one kernel handle; closing keeps the thread's last error.
class CHandle : public CSelfDeletingObject
{
public:
    explicit CHandle(HANDLE handle = nullptr) noexcept : m_handle(handle) {}
    ~CHandle() override;

    void Close() noexcept;
    void Swap(CHandle& other) noexcept;

    HANDLE GetHandle() const noexcept { return m_handle; }
    // Neither null nor INVALID_HANDLE_VALUE.
    bool IsValid() const noexcept { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

}  // namespace OrbRT
