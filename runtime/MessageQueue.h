#pragma once

// windows.h first: it renames PostMessage to PostMessageW, and every user of
// the queue must see the same name.
#include <windows.h>

#include <cstdint>

#include "runtime/AbstractQueueableMessage.h"
#include "runtime/CriticalSection.h"
#include "runtime/LinkedList.h"
#include "runtime/Queue.h"
#include "runtime/RefPtr.h"
#include "runtime/SelfDeletingObject.h"
#include "runtime/SimpleThread.h"
#include "runtime/ZombieList.h"

namespace OrbRT
{

class CAbstractMessageHandler;

class IMessageQueue
{
public:
    // The next handler id; 0 when the table lock cannot be taken.
    virtual uint64_t CreateHandlerId() noexcept = 0;
    [[nodiscard]] virtual BOOL RegisterHandler(CAbstractMessageHandler* handler, uint64_t id) noexcept = 0;
    [[nodiscard]] virtual BOOL RegisterNewHandler(CAbstractMessageHandler* handler, uint64_t* id) noexcept = 0;
    [[nodiscard]] virtual BOOL UnregisterHandler(uint64_t id) noexcept = 0;
    // Posts at the tail when append is nonzero, else before everything queued.
    // A refused post completes the message at once.
    [[nodiscard]] virtual BOOL PostMessage(uint64_t targetId, CAbstractQueueableMessage* message,
                                           BOOL append) noexcept = 0;
    virtual ~IMessageQueue() = default;
};

class IMessageQueuePrivate
{
public:
    // Hands a message to its handler's typed OnMessage on the dispatch thread.
    [[nodiscard]] virtual BOOL DeliverMessage(CAbstractMessageHandler* handler,
                                              CAbstractQueueableMessage* message) noexcept = 0;

protected:
    ~IMessageQueuePrivate() = default;
};

// One dispatch thread delivering posted messages, one at a time and in queue
// order, to the handlers registered under their target ids.
class CMessageQueue : public IMessageQueue, public IMessageQueuePrivate
{
public:
    // One pending delivery: the message and the id it goes to.
    class CMessageContainer : public CSelfDeletingObject
    {
    public:
        CMessageContainer() noexcept = default;
        CMessageContainer(CAbstractQueueableMessage* message, uint64_t targetId) noexcept;

        CAbstractQueueableMessage* GetPostedMessage() const noexcept { return m_message.Get(); }
        uint64_t GetTargetId() const noexcept { return m_targetId; }
        void Swap(CMessageContainer& other) noexcept;

    private:
        TRefPtr<CAbstractQueueableMessage> m_message;
        uint64_t m_targetId = 0;
    };

    explicit CMessageQueue(const wchar_t* name) noexcept;
    ~CMessageQueue() override;
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    [[nodiscard]] BOOL Start(CreateThreadFunction createThread) noexcept;
    // Closes the queue, lets the dispatch thread deliver everything posted
    // before, and buries the messages that were parked.
    [[nodiscard]] BOOL Shutdown() noexcept;

    uint64_t CreateHandlerId() noexcept override;
    [[nodiscard]] BOOL RegisterHandler(CAbstractMessageHandler* handler, uint64_t id) noexcept override;
    [[nodiscard]] BOOL RegisterNewHandler(CAbstractMessageHandler* handler, uint64_t* id) noexcept override;
    [[nodiscard]] BOOL UnregisterHandler(uint64_t id) noexcept override;
    [[nodiscard]] BOOL PostMessage(uint64_t targetId, CAbstractQueueableMessage* message,
                                   BOOL append) noexcept override;

    [[nodiscard]] BOOL Lookup(uint64_t id, TRefPtr<CAbstractMessageHandler>& handler) noexcept;

private:
    struct CHandlerEntry
    {
        uint64_t m_id = 0;
        TRefPtr<CAbstractMessageHandler> m_handler;
    };
    using CHandlerList = TLinkedList<CHandlerEntry>;

    static constexpr uint32_t kHandlerBuckets = 1024;

    static CHandlerList::Node* FindInBucket(CHandlerList& bucket, uint64_t id) noexcept;
    CHandlerList& BucketOf(uint64_t id) noexcept { return m_handlers[id & (kHandlerBuckets - 1)]; }
    // Both called with the table lock held.
    uint64_t NextHandlerId() noexcept { return ++m_lastHandlerId; }
    [[nodiscard]] BOOL AddHandler(CAbstractMessageHandler* handler, uint64_t id) noexcept;

    unsigned DispatchLoop() noexcept;
    // After delivery, after a drop, or when a post is refused.
    void CompleteMessage(CAbstractQueueableMessage* message) noexcept;

    TQueue<CMessageContainer> m_queue;
    CCriticalSection m_tableLock{"CMessageQueue::m_tableLock"};
    uint64_t m_lastHandlerId = 0;
    CHandlerList m_handlers[kHandlerBuckets];
    DWORD m_handlerCount = 0;
    TSimpleThread<CMessageQueue> m_thread;
    volatile LONG m_buryFailed = 0;
    CZombieList m_zombies;
};

// A message queue that also posts with a delay.
class IMessageQueueEx : public CMessageQueue
{
public:
    using CMessageQueue::CMessageQueue;

    // The out timer id names the delayed delivery for CancelDelayedMessage.
    [[nodiscard]] virtual BOOL PostDelayedMessage(uint64_t targetId, CAbstractQueueableMessage* message,
                                                  DWORD delayMs, uint64_t* timerId) noexcept = 0;
    [[nodiscard]] virtual BOOL CancelDelayedMessage(uint64_t timerId, BOOL* found) noexcept = 0;
};

}  // namespace OrbRT
