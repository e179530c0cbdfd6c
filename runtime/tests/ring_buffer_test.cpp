#include "runtime/RingBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>

namespace OrbRT
{
namespace
{

// An item that moves by Swap only, as the queue's containers do; 0 is empty.
struct CItem
{
    int m_value = 0;
    void Swap(CItem& other) noexcept { std::swap(m_value, other.m_value); }
};

using CBuffer = TRingBuffer<CItem>;

// Pushes at both ends and pops in random order against a deque, growing the
// buffer the way the queue does (a larger one allocated, the items moved
// over) whenever a push is refused, so that the first item sits anywhere in
// the array when the buffer fills, wraps or grows.
TEST(RingBufferTest, KeepsDequeOrderThroughWrapsAndGrowth)
{
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int32_t> operation(0, 9);
    CBuffer buffer;
    std::deque<int> model;
    int nextValue = 1;
    int growths = 0;
    for (int step = 0; step < 20000; ++step)
    {
        const int32_t choice = operation(random);
        if (choice < 4)
        {
            CItem popped;
            ASSERT_EQ(buffer.PopFront(popped) != FALSE, !model.empty());
            if (!model.empty())
            {
                ASSERT_EQ(popped.m_value, model.front());
                model.pop_front();
            }
            continue;
        }
        const bool front = choice < 6;
        CItem item{nextValue};
        BOOL pushed = front ? buffer.PushFront(item) : buffer.PushBack(item);
        if (!pushed)
        {
            ASSERT_TRUE(buffer.IsFull());
            ASSERT_EQ(item.m_value, nextValue) << "a refused push keeps its item";
            CBuffer larger;
            ASSERT_TRUE(larger.Allocate(buffer.GetCapacity() == 0 ? 4 : buffer.GetCapacity() * 2));
            ASSERT_TRUE(buffer.MoveTo(larger));
            buffer.Swap(larger);
            ++growths;
            pushed = front ? buffer.PushFront(item) : buffer.PushBack(item);
        }
        ASSERT_TRUE(pushed);
        EXPECT_EQ(item.m_value, 0) << "a push hands back the free slot's empty item";
        if (front)
            model.push_front(nextValue);
        else
            model.push_back(nextValue);
        ++nextValue;
    }
    EXPECT_GT(growths, 3);
    for (const int expected : model)
    {
        CItem popped;
        ASSERT_TRUE(buffer.PopFront(popped));
        EXPECT_EQ(popped.m_value, expected);
    }
    CItem none;
    EXPECT_FALSE(buffer.PopFront(none));
}

TEST(RingBufferTest, MoveToRefusesATargetWithTooLittleRoomAndMovesNothing)
{
    CBuffer source;
    ASSERT_TRUE(source.Allocate(4));
    for (int value = 1; value <= 3; ++value)
    {
        CItem item{value};
        ASSERT_TRUE(source.PushBack(item));
    }
    CBuffer target;
    ASSERT_TRUE(target.Allocate(4));
    for (int value = 9; value <= 10; ++value)
    {
        CItem occupant{value};
        ASSERT_TRUE(target.PushBack(occupant));
    }

    EXPECT_FALSE(source.MoveTo(target));
    CItem first;
    ASSERT_TRUE(source.PopFront(first));
    EXPECT_EQ(first.m_value, 1);
}

TEST(RingBufferTest, AllocateTakesOnlyPowersOfTwo)
{
    struct Case
    {
        DWORD capacity;
        bool accepted;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{3, false}, Case{64, true}, Case{96, false}})
    {
        SCOPED_TRACE(c.capacity);
        CBuffer buffer;
        EXPECT_EQ(buffer.Allocate(c.capacity) != FALSE, c.accepted);
        EXPECT_EQ(buffer.GetCapacity(), c.accepted ? c.capacity : 0);
    }
}

}  // namespace
}  // namespace OrbRT
