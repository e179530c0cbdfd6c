#pragma once

#include "runtime/Event.h"
#include "runtime/LinkedList.h"
#include "runtime/RefPtr.h"
#include "runtime/WaitItemBase.h"

#include <windows.h>

namespace OrbRT
{

// Waits for the first of up to 64 kernel objects. Items are kept in ascending
// id order, so when several are signalled at once the smallest id wins.
// A wait set belongs to the thread that waits on it.
class CWaitSet
{
public:
    static constexpr DWORD kMaxItems = MAXIMUM_WAIT_OBJECTS;

    CWaitSet() noexcept = default;
    CWaitSet(const CWaitSet&) = delete;
    CWaitSet& operator=(const CWaitSet&) = delete;

    // Each fails for an invalid event or handle, an id of WAIT_TIMEOUT (the
    // value Wait reports for "none") or a full set, and then changes nothing.
    [[nodiscard]] BOOL AddEvent(const CEvent& event, DWORD id) noexcept;
    [[nodiscard]] BOOL AddHandle(HANDLE handle, DWORD id) noexcept;
    [[nodiscard]] BOOL AddItem(CWaitItemBase* item) noexcept;

    // Waits up to timeoutMs (INFINITE: without end) and writes the id of the
    // signalled item to *id, or WAIT_TIMEOUT when the time ran out.
    [[nodiscard]] BOOL Wait(DWORD* id, DWORD timeoutMs) noexcept;

    DWORD GetCount() const noexcept { return m_items.GetCount(); }

private:
    using ItemList = TLinkedList<TRefPtr<CWaitItemBase>>;

    void RebuildArrays() noexcept;

    ItemList m_items;
    HANDLE m_handles[kMaxItems] = {};
    TRefPtr<CWaitItemBase> m_arrayItems[kMaxItems];
    DWORD m_filled = 0;
};

}  // namespace OrbRT
