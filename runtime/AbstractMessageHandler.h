#pragma once

#include <windows.h>

#include <cstdint>

#include "runtime/CriticalSection.h"
#include "runtime/Event.h"
#include "runtime/MessageEmitter.h"

namespace OrbRT
{

class IMessageHandler
{
public:
    virtual uint64_t GetHandlerId() noexcept = 0;
    // Registers under id, or under a new id when id is 0.
    [[nodiscard]] virtual BOOL Attach(uint64_t id) noexcept = 0;
    [[nodiscard]] virtual BOOL Detach(uint64_t* id) noexcept = 0;
    // Posts the message to this handler on the first successful call only.
    [[nodiscard]] virtual BOOL PostOnce(CAbstractQueueableMessage* message) noexcept = 0;
    virtual BOOL IsDetached() noexcept = 0;
    [[nodiscard]] virtual BOOL WaitDetached(BOOL poll) noexcept = 0;
    // defaultResult is returned while the handler has no id.
    [[nodiscard]] virtual BOOL PostToSelf(CAbstractQueueableMessage* message, BOOL defaultResult) noexcept = 0;

protected:
    ~IMessageHandler() = default;
};

// A handler registered in a queue's table under its own id. Its lock is taken
// before the queue's table lock, never after.
class CAbstractMessageHandler : public CMessageEmitter, public IMessageHandler
{
public:
    explicit CAbstractMessageHandler(IMessageQueue* queue) noexcept;

    uint64_t GetHandlerId() noexcept override;
    [[nodiscard]] BOOL Attach(uint64_t id) noexcept override;
    [[nodiscard]] BOOL Detach(uint64_t* id) noexcept override;
    [[nodiscard]] BOOL PostOnce(CAbstractQueueableMessage* message) noexcept override;
    BOOL IsDetached() noexcept override;
    [[nodiscard]] BOOL WaitDetached(BOOL poll) noexcept override;
    [[nodiscard]] BOOL PostToSelf(CAbstractQueueableMessage* message, BOOL defaultResult) noexcept override;

    // How many PostOnce calls succeeded, the one that posted included.
    LONG GetPostOnceCount() noexcept;

protected:
    CCriticalSection m_cs{"CAbstractMessageHandler::m_cs"};
    uint64_t m_id = 0;
    volatile LONG m_detached = 0;

private:
    volatile LONG m_postedOnce = 0;
    volatile LONG m_postOnceCount = 0;
    CEvent m_detachEvent{TRUE, FALSE, nullptr};
};

}  // namespace OrbRT
