#pragma once

#include "runtime/WaitItemBase.h"

#include <windows.h>

namespace OrbRT
{

// A wait item for a handle that the caller keeps open while the set uses it.
class CWaitItemHandle : public CWaitItemBase
{
public:
    CWaitItemHandle(DWORD id, HANDLE handle) noexcept : CWaitItemBase(id), m_handle(handle) {}

    HANDLE GetWaitHandle() const noexcept override { return m_handle; }

private:
    const HANDLE m_handle;
};

}  // namespace OrbRT
