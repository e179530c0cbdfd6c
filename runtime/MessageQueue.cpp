/*
 * Runs posted messages on one dispatch thread. A post counts a pending delivery on the message and
 * queues it with its target id; the dispatch loop pops it, finds the handler in a hashed table and
 * passes both to DeliverMessage, which a derived class supplies. Dispatched and refused deliveries
 * both end in CompleteMessage, which retires the message once no delivery is pending. The table
 * lock guards the handler table and the id counter, and is not held while a handler runs.
 */
#include "runtime/MessageQueue.h"

#include "runtime/AbstractMessageHandler.h"
#include "runtime/AutoLock.h"

namespace OrbRT
{

CMessageQueue::CMessageContainer::CMessageContainer(CAbstractQueueableMessage* message,
                                                    uint64_t targetId) noexcept
    : m_targetId(targetId)
{
    m_message.Assign(message);
}

void CMessageQueue::CMessageContainer::Swap(CMessageContainer& other) noexcept
{
    m_message.Swap(other.m_message);
    const uint64_t targetId = m_targetId;
    m_targetId = other.m_targetId;
    other.m_targetId = targetId;
}

CMessageQueue::CMessageQueue(const wchar_t* /*name*/) noexcept
{
}

CMessageQueue::~CMessageQueue()
{
    // Deliveries that were never dispatched are dropped with their messages.
    (void)m_queue.Close();
    (void)m_queue.Clear();
}

BOOL CMessageQueue::Start(CreateThreadFunction createThread) noexcept
{
    if (createThread == nullptr || m_thread.IsRunning())
        return FALSE;
    return m_thread.Start(this, &CMessageQueue::DispatchLoop, createThread);
}

BOOL CMessageQueue::Shutdown() noexcept
{
    (void)m_queue.Close();
    // The join comes before BuryAll so that messages the dispatch thread parks while it drains the
    // queue are buried too. A burial that failed at any earlier time also makes the result FALSE,
    // because m_buryFailed is never reset.
    const BOOL joined = m_thread.Join(FALSE);
    const BOOL buried = m_zombies.BuryAll();
    return joined && buried && InterlockedCompareExchange(&m_buryFailed, 0, 0) == 0;
}

uint64_t CMessageQueue::CreateHandlerId() noexcept
{
    CAutoLock lock;
    if (!lock.Acquire(&m_tableLock))
        return 0;
    return NextHandlerId();
}

BOOL CMessageQueue::RegisterHandler(CAbstractMessageHandler* handler, uint64_t id) noexcept
{
    CAutoLock lock;
    if (!lock.Acquire(&m_tableLock))
        return FALSE;
    return AddHandler(handler, id);
}

BOOL CMessageQueue::RegisterNewHandler(CAbstractMessageHandler* handler, uint64_t* id) noexcept
{
    if (id == nullptr)
        return FALSE;
    CAutoLock lock;
    if (!lock.Acquire(&m_tableLock))
        return FALSE;
    *id = NextHandlerId();
    // The id is used up and stays in *id even when the handler is refused, so only the return
    // value tells whether it is registered.
    return AddHandler(handler, *id);
}

// A delivery that looked the handler up earlier holds its own reference, so the handler may still
// be called after this returns.
BOOL CMessageQueue::UnregisterHandler(uint64_t id) noexcept
{
    CHandlerList::Node* node = nullptr;
    {
        CAutoLock lock;
        if (!lock.Acquire(&m_tableLock))
            return FALSE;
        CHandlerList& bucket = BucketOf(id);
        node = FindInBucket(bucket, id);
        if (node == nullptr)
            return FALSE;
        bucket.Unlink(node);
        --m_handlerCount;
    }
    // The handler's last reference may go here: not under the table lock.
    CHandlerList::DeleteNode(node);
    return TRUE;
}

BOOL CMessageQueue::PostMessage(uint64_t targetId, CAbstractQueueableMessage* message, BOOL append) noexcept
{
    if (targetId == 0 || message == nullptr)
        return FALSE;
    // Counted before the push, because the dispatch thread may deliver and complete the message
    // before Push returns. A refused push takes the count back through CompleteMessage.
    message->AddPendingDelivery();
    CMessageContainer container(message, targetId);
    if (m_queue.Push(container, append))
        return TRUE;
    CompleteMessage(message);
    return FALSE;
}

BOOL CMessageQueue::Lookup(uint64_t id, TRefPtr<CAbstractMessageHandler>& handler) noexcept
{
    CAutoLock lock;
    if (!lock.Acquire(&m_tableLock))
        return FALSE;
    CHandlerList::Node* node = FindInBucket(BucketOf(id), id);
    // The reference is taken under the lock, so a concurrent UnregisterHandler cannot free the
    // handler during delivery. An unknown id gives a null handler and still returns TRUE; FALSE
    // means the lock failed.
    handler.Assign(node != nullptr ? node->m_payload.m_handler.Get() : nullptr);
    return TRUE;
}

// The table lock must be held. Ids with the same low ten bits share a bucket, such as 1 and 1025
// in bucket 1, so the full id is compared.
CMessageQueue::CHandlerList::Node* CMessageQueue::FindInBucket(CHandlerList& bucket, uint64_t id) noexcept
{
    for (CHandlerList::Node* node = bucket.GetFirst(); node != nullptr; node = bucket.GetNext(node))
    {
        if (node->m_payload.m_id == id)
            return node;
    }
    return nullptr;
}

BOOL CMessageQueue::AddHandler(CAbstractMessageHandler* handler, uint64_t id) noexcept
{
    CHandlerList& bucket = BucketOf(id);
    if (handler == nullptr || FindInBucket(bucket, id) != nullptr)
        return FALSE;
    CHandlerList::Node* node = CHandlerList::NewNode();
    if (node == nullptr)
        return FALSE;
    node->m_payload.m_id = id;
    node->m_payload.m_handler.Assign(handler);
    if (!bucket.PushBack(node))
    {
        CHandlerList::DeleteNode(node);
        return FALSE;
    }
    ++m_handlerCount;
    return TRUE;
}

unsigned CMessageQueue::DispatchLoop() noexcept
{
    for (;;)
    {
        if (!m_queue.WaitForWork())
            return 0;
        // Read before draining, not after: a message queued before the close is then still popped
        // in this round. If the close comes later, the outer loop makes another round. A failed
        // query counts as closed, so the thread drains once and ends.
        BOOL closed = TRUE;
        if (!m_queue.IsClosed(closed))
            closed = TRUE;
        for (;;)
        {
            CMessageContainer container;
            BOOL popped = FALSE;
            if (!m_queue.Pop(container, popped))
                return 0;
            if (!popped)
                break;
            CAbstractQueueableMessage* message = container.GetPostedMessage();
            if (message == nullptr)
                continue;
            TRefPtr<CAbstractMessageHandler> handler;
            if (Lookup(container.GetTargetId(), handler) && handler.Get() != nullptr)
            {
                (void)DeliverMessage(handler.Get(), message);
            }
            CompleteMessage(message);
        }
        if (closed)
            return 1;
    }
}

void CMessageQueue::CompleteMessage(CAbstractQueueableMessage* message) noexcept
{
    // Only the last of several pending deliveries retires the message. One that is not yet dead is
    // parked for a later sweep, since waiting here would hold up the dispatch thread or the
    // poster.
    if (message->CompletePendingDelivery() != 0)
        return;
    if (!message->IsDead())
    {
        if (!m_zombies.Add(message))
            InterlockedExchange(&m_buryFailed, 1);
        m_zombies.Sweep();
    }
    else if (!message->Bury(TRUE))
    {
        InterlockedExchange(&m_buryFailed, 1);
    }
}

}  // namespace OrbRT
