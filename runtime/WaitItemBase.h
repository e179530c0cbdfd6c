#pragma once

#include "runtime/SelfDeletingObject.h"

#include <windows.h>

namespace OrbRT
{

// One entry of a CWaitSet: a kernel object to wait for and the id that the
// set reports when it is signalled.
class CWaitItemBase : public CSelfDeletingObject
{
public:
    explicit CWaitItemBase(DWORD id) noexcept : m_id(id) {}

    // Called before every wait; a failure fails the wait.
    [[nodiscard]] virtual BOOL PrepareWait() noexcept { return TRUE; }
    // Called after every wait with whether this item was the one signalled.
    // Setting *again on the signalled item makes the set wait once more
    // instead of reporting it; a failure fails the wait.
    [[nodiscard]] virtual BOOL OnWaitResult(BOOL /*signalled*/, BOOL* /*again*/) noexcept { return TRUE; }
    virtual HANDLE GetWaitHandle() const noexcept = 0;

    DWORD GetId() const noexcept { return m_id; }

private:
    const DWORD m_id;
};

}  // namespace OrbRT
