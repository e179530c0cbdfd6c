#pragma once

#include <windows.h>

#include "runtime/Event.h"
#include "runtime/RingBuffer.h"
#include "runtime/SelfDeletingObject.h"

#include <atomic>
#include <mutex>
#include <system_error>

namespace OrbRT
{

// The first-in first-out queue between posting threads and one dispatch thread.
// Its lock is the innermost of the runtime: nothing else is locked while it is
// held, and the wake-up event is set only after it has been released.
//
// The lock is a std::mutex rather than a critical section: posters and the
// dispatch thread take it for a few instructions each, many times a second.
// Measured under Wine with four posters, waiting for the critical section (its
// spinning and its hand-over to waiters) took about half of all the time, and
// the mutex carried about one and a half times as many messages a second.
//
// The consumer pops until the queue is empty before it waits. Setting an event
// costs a system call (under Wine a round trip to the wineserver), so a push
// sets it only when the consumer has declared itself waiting since the last
// wake-up; a push that comes before that declaration is seen by the pop that
// makes it, so no wake-up is lost. Finding the queue empty, the consumer first
// watches the count of pushes for a moment without the lock and looks once
// more: a poster that keeps posting then rarely pays for the event.
// TContainer is default-constructible and has Swap.
template <class TContainer>
class TQueue : public CSelfDeletingObject
{
    using Buffer = TRingBuffer<TContainer>;

public:
    TQueue() noexcept = default;

    // Moves the container's contents into the queue, at the tail when append is
    // nonzero, else at the head. Refused once the queue is closed.
    [[nodiscard]] BOOL Push(TContainer& container, BOOL append) noexcept
    {
        // Declared before the lock: a buffer allocated in vain, or the one it
        // replaced, is freed after the lock is released.
        Buffer larger;
        for (;;)
        {
            BOOL placed = FALSE;
            BOOL wakeConsumer = FALSE;
            DWORD fullCapacity = 0;
            {
                std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
                if (!Lock(lock) || m_closed)
                    return FALSE;
                if (m_items.IsFull() && larger.GetCapacity() > m_items.GetCapacity() && m_items.MoveTo(larger))
                    m_items.Swap(larger);
                placed = append ? m_items.PushBack(container) : m_items.PushFront(container);
                if (placed)
                {
                    m_pushes.store(m_pushes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                    wakeConsumer = m_consumerWaiting;
                    m_consumerWaiting = FALSE;
                }
                fullCapacity = m_items.GetCapacity();
            }
            if (placed)
                return !wakeConsumer || m_event.Set();
            // Full: allocate twice the room outside the lock, which the heap's
            // own lock would otherwise lengthen, and try again.
            if (!larger.Allocate(fullCapacity == 0 ? kInitialCapacity : fullCapacity * 2))
                return FALSE;
        }
    }

    // Takes the first container, if any. Finding the queue empty marks the
    // consumer as about to wait, so that the next push wakes it.
    [[nodiscard]] BOOL Pop(TContainer& container, BOOL& popped) noexcept
    {
        // Declared before the lock, as in Push.
        Buffer released;
        std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
        if (!Lock(lock))
            return FALSE;
        popped = m_items.PopFront(container);
        if (!popped)
        {
            const DWORD pushes = m_pushes.load(std::memory_order_relaxed);
            lock.unlock();
            for (DWORD pause = 0; pause < kPausesBeforeWaiting && m_pushes.load(std::memory_order_relaxed) == pushes;
                 ++pause)
            {
                YieldProcessor();
            }
            if (!Lock(lock))
                return FALSE;
            popped = m_items.PopFront(container);
        }
        if (!popped)
        {
            m_consumerWaiting = TRUE;
            // A burst leaves a large buffer behind; it goes back to the heap
            // once drained, and the next burst grows a new one.
            if (m_items.GetCapacity() > kKeptCapacity)
                m_items.Swap(released);
        }
        return TRUE;
    }

    [[nodiscard]] BOOL Close() noexcept
    {
        {
            std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
            if (!Lock(lock))
                return FALSE;
            if (m_closed)
                return TRUE;
            m_closed = TRUE;
        }
        return m_event.Set();
    }

    // Drops every pending container without delivering it. The containers go
    // after the lock is released: they may hold the last reference to a message.
    [[nodiscard]] BOOL Clear() noexcept
    {
        Buffer dropped;
        std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
        if (!Lock(lock))
            return FALSE;
        m_items.Swap(dropped);
        const BOOL reset = m_closed || m_event.Reset();
        lock.unlock();
        return reset;
    }

    [[nodiscard]] BOOL IsClosed(BOOL& closed) noexcept
    {
        std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
        if (!Lock(lock))
            return FALSE;
        closed = m_closed;
        return TRUE;
    }

    // Blocks until a push after an empty pop, or a close.
    [[nodiscard]] BOOL WaitForWork() noexcept
    {
        return m_event.Wait(INFINITE, nullptr);
    }

private:
    // A lock that cannot be taken fails the operation, as everywhere in the
    // runtime; no exception leaves the queue.
    static BOOL Lock(std::unique_lock<std::mutex>& lock) noexcept
    {
        try
        {
            lock.lock();
            return TRUE;
        }
        catch (const std::system_error&)
        {
            return FALSE;
        }
    }

    std::mutex m_lock;
    // One array rather than a node per message: allocating and freeing a node
    // per post took most of a post's time once the dispatch thread fell behind
    // and spare nodes ran out. The buffer doubles when full and, beyond
    // kKeptCapacity, goes when drained.
    static constexpr DWORD kInitialCapacity = 64;
    static constexpr DWORD kKeptCapacity = 1024;
    Buffer m_items;
    // Counts pushes, so that the consumer can watch for one without the lock.
    std::atomic<DWORD> m_pushes{0};
    static constexpr DWORD kPausesBeforeWaiting = 1024;
    CEvent m_event{FALSE, FALSE, nullptr};
    BOOL m_closed = FALSE;
    // The consumer begins by waiting.
    BOOL m_consumerWaiting = TRUE;
};

}  // namespace OrbRT
