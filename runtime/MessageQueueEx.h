#pragma once

#include <windows.h>

#include <cstdint>
#include <new>

#include "runtime/DelayedProcessor.h"
#include "runtime/MessageHandlerEx.h"
#include "runtime/MessageQueue.h"

namespace OrbRT
{

// A message queue with delayed posts, delivering messages of base class T to
// TMessageHandlerEx<T> handlers. Buckets and TickMs configure its delayed
// processor. Its owner stops it before destroying it: both threads call into
// the object until then.
template <class T, uint32_t Buckets, uint32_t TickMs>
class TMessageQueueEx : public IMessageQueueEx
{
public:
    // A null clock means GetMonotonicMs.
    explicit TMessageQueueEx(const wchar_t* name, MonotonicClock clock = nullptr) noexcept
        : IMessageQueueEx(name), m_delayed(this, &TMessageQueueEx::DeliverDelayed, clock, name)
    {
    }

    // The dispatch thread first, then the timer thread that posts into it.
    [[nodiscard]] BOOL Start(CreateThreadFunction createThread) noexcept
    {
        if (!CMessageQueue::Start(createThread))
            return FALSE;
        if (m_delayed.Start(createThread))
            return TRUE;
        (void)Shutdown();
        return FALSE;
    }

    // Drops the delayed posts still pending, then delivers everything queued.
    [[nodiscard]] BOOL Stop() noexcept
    {
        const BOOL stopped = m_delayed.Stop();
        const BOOL shutDown = Shutdown();
        return stopped && shutDown;
    }

    [[nodiscard]] BOOL PostDelayedMessage(uint64_t targetId, CAbstractQueueableMessage* message, DWORD delayMs,
                                          uint64_t* timerId) noexcept override
    {
        if (targetId == 0 || message == nullptr)
            return FALSE;
        TRefPtr<CMessageContainer> container(new (std::nothrow) CMessageContainer(message, targetId));
        if (container.IsNull())
            return FALSE;
        return m_delayed.Schedule(container.Get(), delayMs, timerId);
    }

    [[nodiscard]] BOOL CancelDelayedMessage(uint64_t timerId, BOOL* found) noexcept override
    {
        return m_delayed.Cancel(timerId, found);
    }

    // Handlers and messages of other types than this queue's are refused
    // rather than called through the wrong type.
    [[nodiscard]] BOOL DeliverMessage(CAbstractMessageHandler* handler,
                                      CAbstractQueueableMessage* message) noexcept override
    {
        auto* typedHandler = dynamic_cast<TMessageHandlerEx<T>*>(handler);
        T* typedMessage = dynamic_cast<T*>(message);
        if (typedHandler == nullptr || typedMessage == nullptr)
            return FALSE;
        return typedHandler->OnMessage(typedMessage);
    }

private:
    BOOL DeliverDelayed(CMessageContainer* container) noexcept
    {
        return PostMessage(container->GetTargetId(), container->GetPostedMessage(), TRUE);
    }

    TDelayedProcessor<TMessageQueueEx, CMessageContainer, Buckets, TickMs> m_delayed;
};

}  // namespace OrbRT
