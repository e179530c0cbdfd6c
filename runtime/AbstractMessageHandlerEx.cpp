/*
 * Adds delayed posting to a handler by passing its current id to the queue's timer call.
 */
#include "runtime/AbstractMessageHandlerEx.h"

namespace OrbRT
{

CAbstractMessageHandlerEx::CAbstractMessageHandlerEx(IMessageQueueEx* queue) noexcept
    : CAbstractMessageHandler(queue)
{
}

BOOL CAbstractMessageHandlerEx::PostDelayedToSelf(CAbstractQueueableMessage* message, DWORD delayMs,
                                                  uint64_t* timerId) noexcept
{
    const uint64_t id = GetHandlerId();
    // This covers a missing queue too: Attach gives no id without one, so the pointer below is not
    // checked.
    if (id == 0)
    {
        if (timerId != nullptr)
            *timerId = 0;
        return FALSE;
    }
    // The constructor took an IMessageQueueEx, so the queue is one.
    return static_cast<IMessageQueueEx*>(GetQueue())->PostDelayedMessage(id, message, delayMs, timerId);
}

}  // namespace OrbRT
