#pragma once

#include <windows.h>

#include <new>
#include <utility>

namespace OrbRT
{

// A double-ended buffer of T in one array used as a ring. Pushing at either
// end and popping the front cost no allocation: the owner allocates a larger
// buffer when this one is full and moves the items over, so that it can do the
// allocation where it suits it (outside its lock). Items go in and out by
// Swap; T is default-constructible and has Swap.
template <class T>
class TRingBuffer
{
public:
    TRingBuffer() noexcept = default;
    ~TRingBuffer() { delete[] m_items; }
    TRingBuffer(const TRingBuffer&) = delete;
    TRingBuffer& operator=(const TRingBuffer&) = delete;

    // Replaces the array, and whatever it held, with an empty one for capacity
    // items. FALSE, leaving the buffer as it was, when memory runs out or
    // capacity is not a power of two up to the maximum.
    [[nodiscard]] BOOL Allocate(DWORD capacity) noexcept
    {
        if (capacity == 0 || (capacity & (capacity - 1)) != 0 || capacity > kMaxCapacity)
            return FALSE;
        T* items = new (std::nothrow) T[capacity];
        if (items == nullptr)
            return FALSE;
        delete[] m_items;
        m_items = items;
        m_capacity = capacity;
        m_first = 0;
        m_count = 0;
        return TRUE;
    }

    bool IsFull() const noexcept { return m_count == m_capacity; }
    DWORD GetCapacity() const noexcept { return m_capacity; }

    // Both refuse when the buffer is full. A push leaves item with the free
    // slot's contents, a pop leaves item's contents in the freed slot: pop into
    // empty items, so that no free slot keeps a reference alive.
    [[nodiscard]] BOOL PushBack(T& item) noexcept
    {
        if (IsFull())
            return FALSE;
        m_items[(m_first + m_count) & (m_capacity - 1)].Swap(item);
        ++m_count;
        return TRUE;
    }

    [[nodiscard]] BOOL PushFront(T& item) noexcept
    {
        if (IsFull())
            return FALSE;
        m_first = (m_first + m_capacity - 1) & (m_capacity - 1);
        m_items[m_first].Swap(item);
        ++m_count;
        return TRUE;
    }

    // FALSE when the buffer is empty.
    [[nodiscard]] BOOL PopFront(T& item) noexcept
    {
        if (m_count == 0)
            return FALSE;
        item.Swap(m_items[m_first]);
        m_first = (m_first + 1) & (m_capacity - 1);
        --m_count;
        return TRUE;
    }

    // Moves every item, in order, to the back of other; refused, moving
    // nothing, when other has too little room.
    [[nodiscard]] BOOL MoveTo(TRingBuffer& other) noexcept
    {
        if (other.m_capacity - other.m_count < m_count)
            return FALSE;
        T item;
        while (PopFront(item))
            (void)other.PushBack(item);
        return TRUE;
    }

    void Swap(TRingBuffer& other) noexcept
    {
        std::swap(m_items, other.m_items);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_first, other.m_first);
        std::swap(m_count, other.m_count);
    }

private:
    // Capacities are powers of two, so that an index wraps with a mask.
    static constexpr DWORD kMaxCapacity = 1UL << 26;

    T* m_items = nullptr;
    DWORD m_capacity = 0;
    DWORD m_first = 0;
    DWORD m_count = 0;
};

}  // namespace OrbRT
