/*
 * Checks the bytes CPacketWriter produces and that CPacketReader gets the same values back. A
 * writer must be opened before it takes items, and Finish hands the collected bytes to a
 * CSecureBuffer and ends the writing. The first tests compare those bytes with ones built by hand,
 * so that an error shared by writer and reader can't hide; the later ones fill a writer, finish it
 * and open a reader on the result.
 */
#include "runtime/PacketWriter.h"

#include "runtime/PacketReader.h"
#include "runtime/SecureBuffer.h"
#include "runtime/UnicodeString.h"
#include "runtime/tests/PacketBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace OrbRT
{
namespace
{

using namespace PacketBytes;

constexpr uint32_t kBox = 0x0000124F;
constexpr uint32_t kNumber = 0x01000010;
constexpr uint32_t kFlag = 0x0B000020;
constexpr uint32_t kText = 0x03000030;
constexpr uint32_t kUtf8 = 0x0E000040;
constexpr uint32_t kBlob = 0x0A000050;
constexpr uint32_t kSecret = 0x08000060;

Bytes ToBytes(const CSecureBuffer& buffer)
{
    return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

TEST(PacketWriterTest, EachWriteProducesItsWireLayout)
{
    const uint8_t blob[] = {0xAB, 0xCD, 0xEF};
    struct Case
    {
        const char* name;
        std::function<BOOL(CPacketWriter&)> write;
        bool ok;
        // Follows the first item in the output; empty for a refused write, so that the first item
        // must then be all there is.
        Bytes expected;
    };
    // Numbers and UTF-16 units go out high byte first: 0x01020304 as 01 02 03 04. UTF-16 text ends
    // in 00 01, so empty text still has two bytes to store, while empty UTF-8 text is refused.
    const Case cases[] = {
        {"u32", [](CPacketWriter& w) { return w.WriteU32(kNumber, 0x01020304); }, true,
         Item(kNumber, {1, 2, 3, 4})},
        {"bool", [](CPacketWriter& w) { return w.WriteBool(kFlag, 1); }, true, Item(kFlag, {0, 0, 0, 1})},
        {"utf16 text", [](CPacketWriter& w) { return w.WriteString(kText, L"h\u00E9"); }, true,
         Item(kText, {0x00, 'h', 0x00, 0xE9, 0x00, 0x01})},
        {"empty utf16 text is the end mark", [](CPacketWriter& w) { return w.WriteString(kText, L""); }, true,
         Item(kText, {0x00, 0x01})},
        {"utf8 text", [](CPacketWriter& w) { return w.WriteString(kUtf8, L"h\u00E9"); }, true,
         Item(kUtf8, {'h', 0xC3, 0xA9, 0})},
        {"empty utf8 text fails", [](CPacketWriter& w) { return w.WriteString(kUtf8, L""); }, false, {}},
        {"null text fails", [](CPacketWriter& w) { return w.WriteString(kText, nullptr); }, false, {}},
        {"binary", [&blob](CPacketWriter& w) { return w.WriteBinary(kBlob, blob, sizeof(blob)); }, true,
         Item(kBlob, {0xAB, 0xCD, 0xEF})},
        {"binary of no bytes fails", [&blob](CPacketWriter& w) { return w.WriteBinary(kBlob, blob, 0); }, false, {}},
        // Each operation refuses tags of another type.
        {"u32 with a bool tag", [](CPacketWriter& w) { return w.WriteU32(kFlag, 1); }, false, {}},
        {"bool with a number tag", [](CPacketWriter& w) { return w.WriteBool(kNumber, 1); }, false, {}},
        {"string with a binary tag", [](CPacketWriter& w) { return w.WriteString(kBlob, L"x"); }, false, {}},
        {"binary with a text tag", [&blob](CPacketWriter& w) { return w.WriteBinary(kText, blob, 1); }, false, {}},
        {"u32 with a container tag", [](CPacketWriter& w) { return w.WriteU32(kBox, 1); }, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CPacketWriter writer;
        writer.Open(kBox, FALSE);
        ASSERT_TRUE(writer.WriteU32(kNumber, 0xA0B0C0D0));
        ASSERT_EQ(c.ok, c.write(writer) != FALSE);
        CSecureBuffer items;
        // Finish succeeds after a refused write too, and its output holds the items without a
        // header for kBox.
        ASSERT_TRUE(writer.Finish(items));
        // A failed write leaves the items before it untouched.
        EXPECT_EQ(Cat({Item(kNumber, {0xA0, 0xB0, 0xC0, 0xD0}), c.expected}), ToBytes(items));
    }
}

// A writer that was not opened and one that is finished both refuse items. The last check shows
// that the refused writes did not reach the buffer handed out by Finish.
TEST(PacketWriterTest, ClosedWriterRefusesEveryWrite)
{
    CSecureBuffer items;
    CPacketWriter never;
    EXPECT_FALSE(never.WriteU32(kNumber, 1));
    EXPECT_FALSE(never.Finish(items));

    CPacketWriter finished;
    finished.Open(kBox, FALSE);
    ASSERT_TRUE(finished.WriteU32(kNumber, 1));
    ASSERT_TRUE(finished.Finish(items));
    EXPECT_FALSE(finished.WriteU32(kNumber, 2));
    EXPECT_FALSE(finished.WriteString(kText, L"x"));
    EXPECT_EQ(Item(kNumber, BigEndian32(1)), ToBytes(items));
}

// Both growth paths (reallocation, and the fresh block of a sensitive writer)
// must keep every item in order.
TEST(PacketWriterTest, ManyItemsRoundTripThroughTheReader)
{
    for (const BOOL sensitive : {FALSE, TRUE})
    {
        SCOPED_TRACE(sensitive ? "sensitive" : "plain");
        CPacketWriter writer;
        writer.Open(kBox, sensitive);
        const uint8_t blob[] = {1, 2, 3, 4, 5};
        // 200 numbers, 200 strings and 4 blobs (rounds 0, 50, 100 and 150), over 6000 bytes in
        // all, make the buffer grow while it holds data.
        for (uint32_t i = 0; i < 200; ++i)
        {
            ASSERT_TRUE(writer.WriteU32(kNumber, i));
            // The item sizes differ from round to round: the six characters take 8 bytes as UTF-8
            // with its NUL and 14 as UTF-16 with the end mark.
            ASSERT_TRUE(writer.WriteString(i % 2 ? kText : kUtf8, L"text \u00FC"));
            if (i % 50 == 0)
            {
                ASSERT_TRUE(writer.WriteBinary(kBlob, blob, sizeof(blob)));
            }
        }
        CSecureBuffer items;
        ASSERT_TRUE(writer.Finish(items));

        CPacketReader reader;
        ASSERT_TRUE(reader.Open(kBox, items.GetData(), items.GetSize()));
        uint32_t value = 0;
        for (uint32_t i = 0; i < 200; ++i)
        {
            // The first form starts at the first item and the next form goes on from there,
            // passing over strings and blobs in between, so comparing with i also proves the
            // order.
            ASSERT_TRUE(i == 0 ? reader.ReadU32(kNumber, value) : reader.ReadNextU32(kNumber, value));
            ASSERT_EQ(i, value);
        }
        EXPECT_FALSE(reader.ReadNextU32(kNumber, value));
        CUnicodeString text;
        ASSERT_TRUE(reader.ReadRequiredString(kUtf8, text));
        EXPECT_STREQ(L"text \u00FC", text.GetString());
        CSecureBuffer binary;
        BOOL found = FALSE;
        ASSERT_TRUE(reader.ReadBinary(kBlob, binary, found));
        EXPECT_EQ(Bytes(blob, blob + sizeof(blob)), ToBytes(binary));
    }
}

TEST(PacketWriterTest, ScrambledStringRoundTripsWithADoubledLength)
{
    const wchar_t password[] = L"s3cr\u00E9t";
    CSecureBuffer text;
    // sizeof includes the terminator: 7 characters of 2 bytes are 14, which makes a masked value
    // of 28.
    ASSERT_TRUE(text.Assign(password, sizeof(password)));

    Bytes values[2];
    for (Bytes& value : values)
    {
        CPacketWriter writer;
        writer.Open(kBox, FALSE);
        ASSERT_TRUE(writer.WriteScrambledString(kSecret, text));
        CSecureBuffer items;
        ASSERT_TRUE(writer.Finish(items));

        CPacketReader reader;
        ASSERT_TRUE(reader.Open(kBox, items.GetData(), items.GetSize()));
        CSecureBuffer masked;
        BOOL found = FALSE;
        // ReadBinary accepts the scrambled tag and returns the bytes still masked, random half
        // included.
        ASSERT_TRUE(reader.ReadBinary(kSecret, masked, found));
        EXPECT_EQ(2 * sizeof(password), masked.GetSize());
        value = ToBytes(masked);

        CSecureBuffer unmasked;
        ASSERT_TRUE(reader.ReadScrambledString(kSecret, unmasked));
        // Compared without printing: scrambled values carry passwords.
        EXPECT_TRUE(ToBytes(text) == ToBytes(unmasked));
    }
    // Fresh random bytes for every write.
    EXPECT_FALSE(values[0] == values[1]);

    CPacketWriter writer;
    writer.Open(kBox, FALSE);
    CSecureBuffer empty;
    // The writer is open, so these two fail for their arguments: no text, and a tag that isn't for
    // scrambled values.
    EXPECT_FALSE(writer.WriteScrambledString(kSecret, empty));
    EXPECT_FALSE(writer.WriteScrambledString(kBlob, text));
}

}  // namespace
}  // namespace OrbRT
