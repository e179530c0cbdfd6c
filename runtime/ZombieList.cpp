/*
 * Parks objects in reference-holding wrappers until they can be finished. Sweep and BuryAll both
 * swap the parked list into a local one under the lock, work on it unlocked through BuryBatch, and
 * put back what is not finished. Sweep only polls objects that report dead, while BuryAll repeats
 * with waiting until it finds the list empty, and then closes it to AddObject.
 */
#include "runtime/ZombieList.h"

#include "runtime/AutoLock.h"

namespace OrbRT
{

CZombieList::CZombieHolder::CZombieHolder(CSelfDeletingObject* object, IZombie* zombie) noexcept
    : m_zombie(zombie)
{
    m_object.Assign(object);
}

BOOL CZombieList::CZombieHolder::Bury(BOOL poll) noexcept
{
    if (m_zombie == nullptr)
        return TRUE;
    if (!m_zombie->Bury(poll))
    {
        InterlockedExchange(&m_buryFailed, 1);
        return FALSE;
    }
    // Cleared before the reference is dropped, because m_zombie may point into the object that
    // Reset destroys. A later Bury then succeeds at once.
    m_zombie = nullptr;
    m_object.Reset();
    return TRUE;
}

BOOL CZombieList::CZombieHolder::IsDead() noexcept
{
    return m_zombie != nullptr && m_zombie->IsDead();
}

BOOL CZombieList::AddObject(CSelfDeletingObject* object, IZombie* zombie) noexcept
{
    if (object == nullptr || zombie == nullptr)
        return FALSE;
    TRefPtr<CZombieHolder> holder;
    holder.Assign(new (std::nothrow) CZombieHolder(object, zombie));
    if (holder.Get() == nullptr)
        return FALSE;
    CHolderList::Node* node = CHolderList::NewNode();
    if (node == nullptr)
        return FALSE;
    node->m_payload.Swap(holder);
    {
        CAutoLock lock;
        // m_closed is tested under the lock that BuryAll holds when setting it, so nothing is
        // parked once the list is closed.
        if (lock.Acquire(&m_cs) && !m_closed && m_parked.PushBack(node))
            return TRUE;
    }
    // Released outside the lock: that may destroy the object.
    CHolderList::DeleteNode(node);
    return FALSE;
}

void CZombieList::Sweep() noexcept
{
    CHolderList candidates;
    {
        CAutoLock lock;
        if (!lock.Acquire(&m_cs))
            return;
        m_parked.Swap(candidates);
    }
    CHolderList dead;
    CHolderList alive;
    while (CHolderList::Node* node = candidates.PopFront())
    {
        // With three parked objects of which one is dead, dead receives one node and alive two;
        // alive is later appended behind anything parked meanwhile.
        CHolderList& target = node->m_payload->IsDead() ? dead : alive;
        (void)target.PushBack(node);
    }
    (void)BuryBatch(dead, TRUE, nullptr);
    CAutoLock lock;
    if (lock.Acquire(&m_cs))
        MoveAll(alive, m_parked);
}

BOOL CZombieList::BuryAll() noexcept
{
    for (;;)
    {
        CHolderList batch;
        BOOL lastPass = FALSE;
        {
            CAutoLock lock;
            if (!lock.Acquire(&m_cs))
                return FALSE;
            // Objects parked, or parked again, during a pass are taken by the next one; only a
            // pass that starts empty closes the list.
            if (m_parked.IsEmpty())
            {
                m_closed = TRUE;
                lastPass = TRUE;
            }
            m_parked.Swap(batch);
        }
        BOOL remaining = FALSE;
        if (!BuryBatch(batch, FALSE, &remaining))
            return FALSE;
        if (lastPass)
            return !remaining;
    }
}

BOOL CZombieList::BuryBatch(CHolderList& batch, BOOL poll, BOOL* remaining) noexcept
{
    CHolderList failed;
    CHolderList::Node* node = batch.GetFirst();
    while (node != nullptr)
    {
        // Fetched first, since unlinking the node takes it out of the batch.
        CHolderList::Node* next = batch.GetNext(node);
        if (!node->m_payload->Bury(poll))
        {
            batch.Unlink(node);
            (void)failed.PushBack(node);
        }
        node = next;
    }
    if (!failed.IsEmpty() || remaining != nullptr)
    {
        CAutoLock lock;
        if (!lock.Acquire(&m_cs))
            return FALSE;
        MoveAll(failed, m_parked);
        // Read after the refusing holders return, so it also counts those that other threads
        // parked.
        if (remaining != nullptr)
            *remaining = !m_parked.IsEmpty();
    }
    batch.Clear();
    return TRUE;
}

void CZombieList::MoveAll(CHolderList& from, CHolderList& to) noexcept
{
    while (CHolderList::Node* node = from.PopFront())
        (void)to.PushBack(node);
}

}  // namespace OrbRT
