/*
 * Ties a handler to its queue through an id: Attach registers it and stores the id, posting looks
 * the id up, and Detach unregisters it and wakes the waiters. The id is guarded by m_cs, while the
 * flags and counters use interlocked operations, so they can be read without the lock.
 */
#include "runtime/AbstractMessageHandler.h"

#include "runtime/AutoLock.h"

namespace OrbRT
{

CAbstractMessageHandler::CAbstractMessageHandler(IMessageQueue* queue) noexcept : CMessageEmitter(queue, 0)
{
}

uint64_t CAbstractMessageHandler::GetHandlerId() noexcept
{
    CAutoLock lock;
    // 0 means "not attached", and is also the answer when the lock cannot be entered.
    if (!lock.Acquire(&m_cs))
        return 0;
    return m_id;
}

BOOL CAbstractMessageHandler::Attach(uint64_t id) noexcept
{
    CAutoLock lock;
    if (!lock.Acquire(&m_cs))
        return FALSE;
    IMessageQueue* queue = GetQueue();
    // A handler holds one id at a time; a second Attach fails until Detach has cleared it.
    if (queue == nullptr || m_id != 0)
        return FALSE;
    uint64_t newId = id;
    const BOOL registered = id != 0 ? queue->RegisterHandler(this, id) : queue->RegisterNewHandler(this, &newId);
    if (!registered)
        return FALSE;
    m_id = newId;
    return m_detachEvent.Reset();
}

BOOL CAbstractMessageHandler::Detach(uint64_t* id) noexcept
{
    IMessageQueue* queue = GetQueue();
    if (queue == nullptr)
        return FALSE;
    {
        CAutoLock lock;
        if (!lock.Acquire(&m_cs))
            return FALSE;
        if (id != nullptr)
            *id = m_id;
        // A handler without an id skips the queue but is still marked detached and signalled.
        if (m_id != 0)
        {
            if (!queue->UnregisterHandler(m_id))
                return FALSE;
            m_id = 0;
        }
    }
    // The flag first: a thread released by the event must find it set.
    InterlockedExchange(&m_detached, 1);
    return m_detachEvent.Set();
}

BOOL CAbstractMessageHandler::PostOnce(CAbstractQueueableMessage* message) noexcept
{
    TRefPtr<CAbstractQueueableMessage> hold(message);
    if (InterlockedExchange(&m_postedOnce, 1) == 0 && !PostToSelf(message, FALSE))
        return FALSE;
    InterlockedIncrement(&m_postOnceCount);
    return TRUE;
}

BOOL CAbstractMessageHandler::IsDetached() noexcept
{
    // Exchanging 0 for 0 changes nothing; it is an atomic read with a full barrier.
    return InterlockedCompareExchange(&m_detached, 0, 0) != 0;
}

BOOL CAbstractMessageHandler::WaitDetached(BOOL poll) noexcept
{
    BOOL timedOut = FALSE;
    if (!m_detachEvent.Wait(poll ? 0 : INFINITE, &timedOut))
        return FALSE;
    // A poll that finds the event unset returns FALSE, just as a failed wait does.
    return !timedOut;
}

BOOL CAbstractMessageHandler::PostToSelf(CAbstractQueueableMessage* message, BOOL defaultResult) noexcept
{
    TRefPtr<CAbstractQueueableMessage> hold(message);
    IMessageQueue* queue = GetQueue();
    if (queue == nullptr)
        return FALSE;
    // The lock is released again before PostMessage, so the handler may be detached in between.
    const uint64_t id = GetHandlerId();
    if (id == 0)
        return defaultResult;
    return queue->PostMessage(id, message, TRUE);
}

LONG CAbstractMessageHandler::GetPostOnceCount() noexcept
{
    return InterlockedCompareExchange(&m_postOnceCount, 0, 0);
}

}  // namespace OrbRT
