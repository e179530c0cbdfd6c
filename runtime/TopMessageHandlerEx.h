#pragma once

#include <windows.h>

#include <cstdint>

#include "runtime/AutoLock.h"
#include "runtime/MessageHandlerEx.h"

namespace OrbRT
{

// The handler embedded in the object that is also its queue. It reserves its
// id when constructed and registers under it on AttachToOwnQueue.
//
// Being a member, it is never deleted through its count: the embedding object
// holds one reference for its lifetime, so the table's release on Detach cannot
// destroy it. The embedding object detaches it before destroying it.
template <class T>
class TTopMessageHandlerEx : public TMessageHandlerEx<T>
{
public:
    explicit TTopMessageHandlerEx(IMessageQueueEx* queue) noexcept
        : TMessageHandlerEx<T>(queue), m_reservedId(queue != nullptr ? queue->CreateHandlerId() : 0)
    {
        this->AddRef();
    }

    // Fails once the reserved id has been used.
    [[nodiscard]] BOOL AttachToOwnQueue() noexcept
    {
        CAutoLock lock;
        if (!lock.Acquire(&this->m_cs) || m_reservedId == 0)
            return FALSE;
        const uint64_t id = m_reservedId;
        m_reservedId = 0;
        InterlockedExchange(&this->m_detached, 0);
        return this->Attach(id);
    }

private:
    uint64_t m_reservedId;
};

}  // namespace OrbRT
