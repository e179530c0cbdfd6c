#pragma once

#include <windows.h>

#include <cstdint>
#include <new>

#include "runtime/AutoLock.h"
#include "runtime/Clock.h"
#include "runtime/CriticalSection.h"
#include "runtime/Event.h"
#include "runtime/LinkedList.h"
#include "runtime/RefPtr.h"
#include "runtime/SelfDeletingObject.h"
#include "runtime/SimpleThread.h"

namespace OrbRT
{

// Milliseconds of a monotonic clock.
using MonotonicClock = uint64_t (*)() noexcept;

template <class TItem>
class IDelayedProcessor
{
public:
    // The out timer id is 0 when the processor has stopped and the item was
    // discarded.
    [[nodiscard]] virtual BOOL Schedule(TItem* item, DWORD delayMs, uint64_t* timerId) noexcept = 0;
    // found tells whether the timer was still pending; a timer that is already
    // being delivered is no longer found.
    [[nodiscard]] virtual BOOL Cancel(uint64_t timerId, BOOL* found) noexcept = 0;

protected:
    ~IDelayedProcessor() = default;
};

// Holds items until their delay has passed and then hands them, on its timer
// thread and with no lock held, to the owner's delivery callback. Time runs in
// ticks of TickMs; an item falls due at the start of the tick that its delay
// reaches, at least one tick after the current one. Items are indexed by timer
// id (to cancel) and by due tick (to deliver), each in Buckets buckets.
template <class TOwner, class TItem, uint32_t Buckets, uint32_t TickMs>
class TDelayedProcessor : public IDelayedProcessor<TItem>
{
public:
    using DeliveryCallback = BOOL (TOwner::*)(TItem* item) noexcept;

    // A null clock means GetMonotonicMs. The name only identifies the instance
    // when reading the code that creates it.
    TDelayedProcessor(TOwner* owner, DeliveryCallback callback, MonotonicClock clock,
                      const wchar_t* /*name*/) noexcept
        : m_clock(clock != nullptr ? clock : &GetMonotonicMs), m_owner(owner), m_callback(callback)
    {
        m_lastTick = CurrentTick(0, nullptr);
    }

    ~TDelayedProcessor() = default;
    TDelayedProcessor(const TDelayedProcessor&) = delete;
    TDelayedProcessor& operator=(const TDelayedProcessor&) = delete;

    [[nodiscard]] BOOL Start(CreateThreadFunction createThread) noexcept
    {
        if (m_owner == nullptr || m_callback == nullptr || m_clock == nullptr)
            return FALSE;
        return m_thread.Start(this, &TDelayedProcessor::TimerLoop, createThread);
    }

    [[nodiscard]] BOOL Schedule(TItem* item, DWORD delayMs, uint64_t* timerId) noexcept override
    {
        if (item == nullptr || delayMs == INFINITE)
            return FALSE;
        TRefPtr<CItemContainer> record(new (std::nothrow) CItemContainer(item));
        if (record.IsNull())
            return FALSE;
        CAutoLock lock;
        if (!lock.Acquire(&m_cs))
            return FALSE;
        // Checked under the lock, so that Stop, which empties the indexes under
        // it, cannot leave a record behind.
        if (InterlockedCompareExchange(&m_stopping, 0, 0) != 0)
        {
            if (timerId != nullptr)
                *timerId = 0;
            return TRUE;
        }
        const uint64_t id = ++m_lastTimerId;
        record->m_timerId = id;
        typename CIdList::Node* idNode = CIdList::NewNode();
        if (idNode == nullptr)
            return FALSE;
        idNode->m_payload.m_timerId = id;
        idNode->m_payload.m_record = record;
        CIdList& idBucket = m_byId[id % Buckets];
        if (!idBucket.PushBack(idNode))
        {
            CIdList::DeleteNode(idNode);
            return FALSE;
        }
        // In 64 bits, so that a delay close to 2^32 ms cannot wrap to a short one.
        uint64_t ticks = (static_cast<uint64_t>(delayMs) + TickMs - 1) / TickMs;
        if (ticks == 0)
            ticks = 1;
        const uint64_t dueTick = CurrentTick(0, nullptr) + ticks;
        typename CTickList::Node* tickNode = CTickList::NewNode();
        const uint32_t tickBucket = static_cast<uint32_t>(dueTick % Buckets);
        if (tickNode == nullptr || !m_byTick[tickBucket].PushBack(tickNode))
        {
            CTickList::DeleteNode(tickNode);
            idBucket.Unlink(idNode);
            CIdList::DeleteNode(idNode);
            return FALSE;
        }
        tickNode->m_payload.m_dueTick = dueTick;
        tickNode->m_payload.m_record = record;
        record->m_tickNode = tickNode;
        record->m_tickBucket = tickBucket;
        if (timerId != nullptr)
            *timerId = id;
        return TRUE;
    }

    [[nodiscard]] BOOL Cancel(uint64_t timerId, BOOL* found) noexcept override
    {
        if (found != nullptr)
            *found = FALSE;
        // Released after the lock: the item's last reference may go with it.
        TRefPtr<CItemContainer> record;
        {
            CAutoLock lock;
            if (!lock.Acquire(&m_cs))
                return FALSE;
            if (timerId == 0)
                return TRUE;
            CIdList& idBucket = m_byId[timerId % Buckets];
            typename CIdList::Node* idNode = FindById(idBucket, timerId);
            if (idNode == nullptr)
                return TRUE;
            record = idNode->m_payload.m_record;
            RemoveRecord(idBucket, idNode);
        }
        if (found != nullptr)
            *found = TRUE;
        return TRUE;
    }

    // Ends the timer thread and drops every pending item without delivering it.
    // Later Schedule calls succeed with timer id 0.
    [[nodiscard]] BOOL Stop() noexcept
    {
        InterlockedExchange(&m_stopping, 1);
        (void)m_stopEvent.Set();
        if (!m_thread.Join(FALSE))
            return FALSE;
        CIdList droppedById[Buckets];
        CTickList droppedByTick[Buckets];
        {
            CAutoLock lock;
            if (lock.Acquire(&m_cs))
            {
                for (uint32_t bucket = 0; bucket < Buckets; ++bucket)
                {
                    m_byId[bucket].Swap(droppedById[bucket]);
                    m_byTick[bucket].Swap(droppedByTick[bucket]);
                }
            }
        }
        return TRUE;
    }

    // The tick the clock is in. wait (when given) receives the milliseconds to
    // the end of lastTick when the clock is still inside it, else 0.
    uint64_t CurrentTick(uint64_t lastTick, DWORD* wait) noexcept
    {
        const uint64_t now = m_clock();
        if (wait != nullptr)
        {
            const uint64_t tickStart = lastTick * TickMs;
            *wait = now >= tickStart && now - tickStart < TickMs ? static_cast<DWORD>(TickMs - now % TickMs) : 0;
        }
        return now / TickMs;
    }

private:
    class CItemContainer;
    struct CIdEntry
    {
        uint64_t m_timerId = 0;
        TRefPtr<CItemContainer> m_record;
    };
    struct CTickEntry
    {
        uint64_t m_dueTick = 0;
        TRefPtr<CItemContainer> m_record;
    };
    using CIdList = TLinkedList<CIdEntry>;
    using CTickList = TLinkedList<CTickEntry>;

    // One scheduled item, with where it sits in the tick index so that a
    // cancelled record leaves that index without a search.
    class CItemContainer : public CSelfDeletingObject
    {
    public:
        explicit CItemContainer(TItem* item) noexcept { m_item.Assign(item); }

        TRefPtr<TItem> m_item;
        uint64_t m_timerId = 0;
        typename CTickList::Node* m_tickNode = nullptr;
        uint32_t m_tickBucket = 0;
    };

    static typename CIdList::Node* FindById(CIdList& bucket, uint64_t timerId) noexcept
    {
        for (typename CIdList::Node* node = bucket.GetFirst(); node != nullptr; node = bucket.GetNext(node))
        {
            if (node->m_payload.m_timerId == timerId)
                return node;
        }
        return nullptr;
    }

    // With m_cs held: takes a record out of both indexes.
    void RemoveRecord(CIdList& idBucket, typename CIdList::Node* idNode) noexcept
    {
        CItemContainer* record = idNode->m_payload.m_record.Get();
        typename CTickList::Node* tickNode = record->m_tickNode;
        record->m_tickNode = nullptr;
        m_byTick[record->m_tickBucket].Unlink(tickNode);
        CTickList::DeleteNode(tickNode);
        idBucket.Unlink(idNode);
        CIdList::DeleteNode(idNode);
    }

    // Takes the first record due at tick, in the order of scheduling.
    [[nodiscard]] BOOL TakeDue(uint64_t tick, TRefPtr<CItemContainer>& record) noexcept
    {
        CAutoLock lock;
        if (!lock.Acquire(&m_cs))
            return FALSE;
        CTickList& tickBucket = m_byTick[tick % Buckets];
        for (typename CTickList::Node* node = tickBucket.GetFirst(); node != nullptr; node = tickBucket.GetNext(node))
        {
            if (node->m_payload.m_dueTick != tick)
                continue;
            record = node->m_payload.m_record;
            CIdList& idBucket = m_byId[record->m_timerId % Buckets];
            RemoveRecord(idBucket, FindById(idBucket, record->m_timerId));
            return TRUE;
        }
        return TRUE;
    }

    unsigned TimerLoop() noexcept
    {
        for (;;)
        {
            DWORD wait = 0;
            uint64_t now = CurrentTick(m_lastTick, &wait);
            for (uint64_t tick = m_lastTick + 1; tick <= now; ++tick)
            {
                for (;;)
                {
                    TRefPtr<CItemContainer> record;
                    if (!TakeDue(tick, record) || record.IsNull())
                        break;
                    (void)(m_owner->*m_callback)(record->m_item.Get());
                }
                m_lastTick = tick;
                now = CurrentTick(tick, &wait);
            }
            BOOL timedOut = FALSE;
            if (!m_stopEvent.Wait(wait, &timedOut))
                return 0;
            if (!timedOut)
                return 1;
        }
    }

    MonotonicClock m_clock;
    uint64_t m_lastTick = 0;
    TOwner* m_owner;
    DeliveryCallback m_callback;
    CCriticalSection m_cs{"TDelayedProcessor"};
    uint64_t m_lastTimerId = 0;
    CIdList m_byId[Buckets];
    CTickList m_byTick[Buckets];
    TSimpleThread<TDelayedProcessor> m_thread;
    CEvent m_stopEvent{TRUE, FALSE, nullptr};
    volatile LONG m_stopping = 0;
};

}  // namespace OrbRT
