/*
 * Checks how the buffer sizes, appends to and exchanges its memory block, and that a refused call
 * leaves the block as it was. Contents are compared through Bytes, which copies exactly GetSize()
 * bytes.
 */
#include "runtime/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace OrbRT
{
namespace
{

std::vector<BYTE> Bytes(const CBuffer& buffer)
{
    return std::vector<BYTE>(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

TEST(BufferTest, AllocateGrowAndFree)
{
    CBuffer buffer;
    EXPECT_FALSE(buffer.Allocate(0));
    EXPECT_FALSE(buffer.Grow(0));
    EXPECT_EQ(buffer.GetData(), nullptr);

    ASSERT_TRUE(buffer.Allocate(3));
    memcpy(buffer.GetData(), "abc", 3);
    // Growing keeps the old contents; the two added bytes are not checked, as no value is expected
    // of them.
    ASSERT_TRUE(buffer.Grow(5));
    EXPECT_EQ(buffer.GetSize(), 5u);
    EXPECT_EQ(memcmp(buffer.GetData(), "abc", 3), 0);

    EXPECT_FALSE(buffer.Allocate(0));  // a refused size keeps the block
    EXPECT_EQ(buffer.GetSize(), 5u);

    // Grow also accepts a smaller size and cuts the tail: 5 bytes become 2.
    ASSERT_TRUE(buffer.Grow(2));
    EXPECT_EQ(Bytes(buffer), (std::vector<BYTE>{'a', 'b'}));

    buffer.Free();
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0u);
}

TEST(BufferTest, AppendItemWritesBigEndianHeaders)
{
    CBuffer buffer;
    const BYTE first[] = {0xAA};
    const BYTE second[] = {1, 2, 3};
    ASSERT_TRUE(buffer.AppendItem(first, 1, 0x01020304));
    ASSERT_TRUE(buffer.AppendItem(second, 3, 0x0A000001));
    // Each item is a 4-byte length, a 4-byte tag and the value, so the total is (8 + 1) + (8 + 3)
    // = 20 bytes.
    EXPECT_EQ(Bytes(buffer), (std::vector<BYTE>{0, 0, 0, 1, 1, 2, 3, 4, 0xAA,  //
                                                0, 0, 0, 3, 0x0A, 0, 0, 1, 1, 2, 3}));

    EXPECT_FALSE(buffer.AppendItem(nullptr, 1, 1));
    EXPECT_FALSE(buffer.AppendItem(first, 0, 1));
    EXPECT_FALSE(buffer.AppendItem(first, 0xFFFFFFF0u, 1));  // the size would overflow
    EXPECT_EQ(buffer.GetSize(), 20u);
}

TEST(BufferTest, SwapExchangesBlocks)
{
    CBuffer left;
    CBuffer right;
    ASSERT_TRUE(left.Allocate(4));
    BYTE* leftData = left.GetData();
    left.Swap(right);
    EXPECT_EQ(left.GetData(), nullptr);
    EXPECT_EQ(left.GetSize(), 0u);
    // The same pointer on the other side shows that the block changed hands without being copied.
    EXPECT_EQ(right.GetData(), leftData);
    EXPECT_EQ(right.GetSize(), 4u);
}

}  // namespace
}  // namespace OrbRT
