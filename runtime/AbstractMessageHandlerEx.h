#pragma once

#include <windows.h>

#include <cstdint>

#include "runtime/AbstractMessageHandler.h"

namespace OrbRT
{

// A handler of a queue that also posts with a delay.
class CAbstractMessageHandlerEx : public CAbstractMessageHandler
{
public:
    explicit CAbstractMessageHandlerEx(IMessageQueueEx* queue) noexcept;

    // Clears the out timer id when the handler has no id.
    [[nodiscard]] BOOL PostDelayedToSelf(CAbstractQueueableMessage* message, DWORD delayMs,
                                         uint64_t* timerId) noexcept;
};

}  // namespace OrbRT
