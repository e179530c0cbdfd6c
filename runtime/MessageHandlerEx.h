#pragma once

#include <windows.h>

#include "runtime/AbstractMessageHandlerEx.h"

namespace OrbRT
{

// The typed handler: T is the message base class of its queue.
template <class T>
class TMessageHandlerEx : public CAbstractMessageHandlerEx
{
public:
    explicit TMessageHandlerEx(IMessageQueueEx* queue) noexcept : CAbstractMessageHandlerEx(queue) {}

    // Runs on the queue's dispatch thread with no queue lock held.
    virtual BOOL OnMessage(T* message) noexcept = 0;
};

}  // namespace OrbRT
