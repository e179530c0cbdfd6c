/*
 * Keeps wait items in a list sorted by id and mirrors them into flat arrays for
 * WaitForMultipleObjects. The Add methods all end in AddItem, which inserts a node and has
 * RebuildArrays refill both arrays, so the same index means the same item in each. Wait prepares
 * the items, blocks on the handles and passes the outcome to the items, repeating while the
 * signalled one asks for it.
 */
#include "runtime/WaitSet.h"

#include "runtime/Timeout.h"
#include "runtime/WaitItemHandle.h"

#include <new>

namespace OrbRT
{
namespace
{

constexpr DWORD kNoneSignalled = MAXDWORD;

}  // namespace

BOOL CWaitSet::AddEvent(const CEvent& event, DWORD id) noexcept
{
    HANDLE handle = nullptr;
    if (!event.GetHandle(&handle))
        return FALSE;
    return AddHandle(handle, id);
}

BOOL CWaitSet::AddHandle(HANDLE handle, DWORD id) noexcept
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return FALSE;
    // If the allocation fails, item is null and AddItem refuses it.
    TRefPtr<CWaitItemBase> item(new (std::nothrow) CWaitItemHandle(id, handle));
    return AddItem(item.Get());
}

BOOL CWaitSet::AddItem(CWaitItemBase* item) noexcept
{
    if (item == nullptr || item->GetId() == WAIT_TIMEOUT || m_items.GetCount() >= kMaxItems)
        return FALSE;
    ItemList::Node* node = ItemList::NewNode();
    if (node == nullptr)
        return FALSE;
    node->m_payload.Assign(item);
    // After every item of a smaller or equal id: ascending, and stable for equal ids.
    ItemList::Node* position = m_items.GetFirst();
    while (position != nullptr && position->m_payload->GetId() <= item->GetId())
        position = m_items.GetNext(position);
    if (!m_items.InsertBefore(position, node))
    {
        ItemList::DeleteNode(node);
        return FALSE;
    }
    RebuildArrays();
    return TRUE;
}

void CWaitSet::RebuildArrays() noexcept
{
    DWORD index = 0;
    for (ItemList::Node* node = m_items.GetFirst(); node != nullptr; node = m_items.GetNext(node), ++index)
    {
        // Handles are read here, when an item is added, and not before each wait, so an item has
        // to keep returning the same handle.
        m_handles[index] = node->m_payload->GetWaitHandle();
        m_arrayItems[index] = node->m_payload;
    }
    m_filled = index;
}

BOOL CWaitSet::Wait(DWORD* id, DWORD timeoutMs) noexcept
{
    if (id == nullptr)
        return FALSE;
    *id = WAIT_TIMEOUT;
    // One timeout spans all rounds: if an item asks to wait again after 300 of 1000 ms, the next
    // round gets 700.
    const CTimeout timeout(timeoutMs, timeoutMs != INFINITE);
    for (;;)
    {
        for (ItemList::Node* node = m_items.GetFirst(); node != nullptr; node = m_items.GetNext(node))
        {
            if (!node->m_payload->PrepareWait())
                return FALSE;
        }
        if (m_filled == 0)
            return FALSE;

        // Valid indexes are 0 to 63, below WAIT_ABANDONED_0 (128) and WAIT_TIMEOUT (258), so one
        // range check separates them.
        const DWORD result = WaitForMultipleObjects(m_filled, m_handles, FALSE, timeout.Remaining());
        // Abandoned mutexes and WAIT_FAILED alike.
        if (result != WAIT_TIMEOUT && result >= WAIT_OBJECT_0 + m_filled)
            return FALSE;
        // On a timeout no index matches, so the items are told they were not signalled.
        const DWORD signalled = result == WAIT_TIMEOUT ? kNoneSignalled : result - WAIT_OBJECT_0;

        BOOL waitAgain = FALSE;
        for (DWORD index = 0; index < m_filled; ++index)
        {
            BOOL again = FALSE;
            if (!m_arrayItems[index]->OnWaitResult(index == signalled, &again))
                return FALSE;
            if (index == signalled)
                waitAgain = again;
        }
        if (waitAgain)
            continue;
        if (signalled != kNoneSignalled)
        {
            *id = m_arrayItems[signalled]->GetId();
            return TRUE;
        }
        // *id still holds the WAIT_TIMEOUT stored at the start.
        if (timeoutMs != INFINITE)
            return TRUE;
    }
}

}  // namespace OrbRT
