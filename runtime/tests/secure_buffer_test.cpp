/*
 * Checks a byte buffer that owns one heap block: what it refuses, what survives a refusal, and
 * whether a resize or handover keeps the same block. Contents are compared through ToBytes, block
 * identity by holding the raw pointer across the call. The tests share no state.
 */
#include "runtime/SecureBuffer.h"

#include "runtime/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace OrbRT
{
namespace
{

std::vector<uint8_t> ToBytes(const CSecureBuffer& buffer)
{
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

TEST(SecureBufferTest, AllocateAndAssignRefuseNothingToHold)
{
    CSecureBuffer buffer;
    EXPECT_FALSE(buffer.IsSet());
    ASSERT_TRUE(buffer.Assign("abc", 3));
    // A refused Assign leaves abc in place, whereas Allocate(0) below fails and still drops the
    // old block.
    EXPECT_FALSE(buffer.Assign("abc", 0));
    EXPECT_FALSE(buffer.Assign(nullptr, 3));
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c'}), ToBytes(buffer));
    EXPECT_FALSE(buffer.Allocate(0));
    EXPECT_FALSE(buffer.IsSet());
    EXPECT_FALSE(buffer.Resize(0, TRUE));
}

TEST(SecureBufferTest, AssignFromItsOwnBytes)
{
    CSecureBuffer buffer;
    ASSERT_TRUE(buffer.Assign("abcdef", 6));
    // The source lies inside the block being replaced, at offsets 2 to 4. Releasing or wiping that
    // block before the copy would lose c, d and e.
    ASSERT_TRUE(buffer.Assign(buffer.GetData() + 2, 3));
    EXPECT_EQ((std::vector<uint8_t>{'c', 'd', 'e'}), ToBytes(buffer));
}

TEST(SecureBufferTest, ShrinkingWipesTheCutTailInPlace)
{
    CSecureBuffer buffer;
    ASSERT_TRUE(buffer.Assign("secret!!", 8));
    BYTE* const block = buffer.GetData();
    ASSERT_TRUE(buffer.Resize(3, FALSE));
    EXPECT_EQ(block, buffer.GetData());
    EXPECT_EQ((std::vector<uint8_t>{'s', 'e', 'c'}), ToBytes(buffer));
    // The block is still allocated: its cut tail must hold zeros.
    EXPECT_EQ(std::vector<uint8_t>(5, 0), std::vector<uint8_t>(block + 3, block + 8));
}

TEST(SecureBufferTest, GrowingKeepsTheBytesAndZeroesTheNewOnesWhenAsked)
{
    CSecureBuffer buffer;
    ASSERT_TRUE(buffer.Assign("ab", 2));
    ASSERT_TRUE(buffer.Resize(5, TRUE));
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 0, 0, 0}), ToBytes(buffer));
    ASSERT_TRUE(buffer.Resize(6, FALSE));
    EXPECT_EQ(6u, buffer.GetSize());
    // Only five bytes are compared: growing from 5 to 6 with FALSE makes no promise about the
    // sixth.
    EXPECT_EQ(0, memcmp(buffer.GetData(), "ab\0\0\0", 5));
}

TEST(SecureBufferTest, TakeFromAndSwapMoveBlocksWithoutCopying)
{
    CBuffer plain;
    ASSERT_TRUE(plain.Allocate(4));
    memcpy(plain.GetData(), "wxyz", 4);
    BYTE* const block = plain.GetData();

    CSecureBuffer secure;
    ASSERT_TRUE(secure.Assign("old", 3));
    // The taken block replaces the old one, and plain must end up empty, or two objects would own
    // one block.
    secure.TakeFrom(plain);
    EXPECT_EQ(block, secure.GetData());
    EXPECT_EQ(4u, secure.GetSize());
    EXPECT_EQ(nullptr, plain.GetData());
    EXPECT_EQ(0u, plain.GetSize());

    CSecureBuffer other;
    other.Swap(secure);
    EXPECT_FALSE(secure.IsSet());
    EXPECT_EQ(block, other.GetData());
    other.Release();
    EXPECT_FALSE(other.IsSet());
    EXPECT_EQ(0u, other.GetSize());
}

}  // namespace
}  // namespace OrbRT
