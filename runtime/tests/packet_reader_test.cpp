/*
 * Checks CPacketReader against packets put together byte by byte with the PacketBytes helpers, so
 * that the reader's rules are tested without the writer. A table holds the single reads: CheckRead
 * opens a new reader on a case's bytes, makes one typed read and compares the outcome. The other
 * tests cover what one read can't show: input that Open refuses, the position kept between first
 * and next reads, the bounds of nested containers, unmasking of scrambled values and the raw copy.
 */
#include "runtime/PacketReader.h"

#include "runtime/PacketWriter.h"
#include "runtime/SecureBuffer.h"
#include "runtime/UnicodeString.h"
#include "runtime/tests/PacketBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace OrbRT
{
namespace
{

using namespace PacketBytes;

// The two number tags share their top byte and differ only below it, while the tags for other
// kinds of value each have another top byte. The reader refuses a tag that doesn't fit the method
// called, even if the stored bytes would.
constexpr uint32_t kNumber = 0x01000010;
constexpr uint32_t kOtherNumber = 0x01000011;
constexpr uint32_t kFlag = 0x0B000020;
constexpr uint32_t kText = 0x03000030;
constexpr uint32_t kUtf8 = 0x0E000040;
constexpr uint32_t kBlob = 0x0A000050;
constexpr uint32_t kSecret = 0x08000060;
constexpr uint32_t kBox = 0x00001234;

// Picks the reader method for CheckRead. The switch there has no default, so a new entry needs its
// own branch or its cases would pass unchecked.
enum class Read
{
    U32,
    U16,
    Bool,
    String,
    RequiredString,
    Binary,
    Container,
};

struct ReadCase
{
    const char* name;
    Bytes packet;
    Read read;
    uint32_t tag;
    bool ok;
    // Separate from ok because a missing optional string or container is a success with found
    // false, while a missing number, binary or required string is a failure.
    bool found;
    uint32_t number;       // U32, U16, Bool: the value; Binary: its size; Container: its length
    const wchar_t* text;   // String, RequiredString
};

// Runs one typed read ("first" form) and checks result, presence and value.
void CheckRead(const ReadCase& c)
{
    SCOPED_TRACE(c.name);
    CPacketReader reader;
    // Succeeds for badly framed packets too: a bad length shows up only when a read walks over the
    // items.
    ASSERT_TRUE(reader.Open(0, c.packet.data(), static_cast<uint32_t>(c.packet.size())));
    BOOL found = FALSE;
    switch (c.read)
    {
    case Read::U32:
    {
        uint32_t value = 0xDEADBEEF;
        ASSERT_EQ(c.ok, reader.ReadU32(c.tag, value) != FALSE);
        EXPECT_EQ(c.ok ? c.number : 0xDEADBEEF, value);
        return;
    }
    case Read::U16:
    {
        // 0x10000 must be refused with 0xBEEF left in place; cutting it to 16 bits would give 0.
        uint16_t value = 0xBEEF;
        ASSERT_EQ(c.ok, reader.ReadU16(c.tag, value) != FALSE);
        EXPECT_EQ(c.ok ? c.number : 0xBEEF, value);
        return;
    }
    case Read::Bool:
    {
        // 7 is neither TRUE nor FALSE, so an output that was not written stands out. A stored 2
        // must come back as exactly TRUE.
        BOOL value = 7;
        ASSERT_EQ(c.ok, reader.ReadBool(c.tag, value) != FALSE);
        EXPECT_EQ(c.ok ? static_cast<BOOL>(c.number) : 7, value);
        return;
    }
    case Read::String:
    case Read::RequiredString:
    {
        CUnicodeString text;
        ASSERT_TRUE(text.Assign(L"untouched"));
        const BOOL ok = c.read == Read::String ? reader.ReadString(c.tag, text, found)
                                               : reader.ReadRequiredString(c.tag, text);
        ASSERT_EQ(c.ok, ok != FALSE);
        if (c.read == Read::String && c.ok)
        {
            EXPECT_EQ(c.found, found != FALSE);
        }
        // A missing optional string succeeds with nothing to compare, and its case has a null
        // text, from which no std::wstring may be built.
        if (c.ok && (c.found || c.read == Read::RequiredString))
        {
            EXPECT_EQ(std::wstring(c.text), std::wstring(text.GetString()));
        }
        return;
    }
    case Read::Binary:
    {
        CSecureBuffer value;
        ASSERT_EQ(c.ok, reader.ReadBinary(c.tag, value, found) != FALSE);
        EXPECT_EQ(c.found, found != FALSE);
        EXPECT_EQ(c.ok ? c.number : 0u, value.GetSize());
        return;
    }
    case Read::Container:
    {
        CPacketReader inner;
        ASSERT_EQ(c.ok, reader.ReadContainer(c.tag, inner, found) != FALSE);
        if (c.ok)
        {
            EXPECT_EQ(c.found, found != FALSE);
        }
        EXPECT_EQ(c.ok && c.found ? c.number : 0u, inner.GetLength());
        return;
    }
    }
}

TEST(PacketReaderTest, TypedReadsOfWellFormedAndMalformedItems)
{
    // 12 bytes: an 8-byte header with the length 4 and the tag, then 00 00 00 07. Wrapped in kBox
    // it makes the container length of 12 expected below.
    const Bytes number7 = Item(kNumber, BigEndian32(7));
    // A length counts the value without its header. 5 over four stored bytes reaches past the end;
    // 0xFFFFFFF9 plus the 8 header bytes would wrap to 1 in 32 bits, so a bounds check by plain
    // addition would accept it. A read stops at the first match, so a bad item behind it does no
    // harm, but one in front hides what follows. UTF-16 text is big-endian and ends in 00 01,
    // UTF-8 text in one NUL.
    const ReadCase cases[] = {
        {"u32", number7, Read::U32, kNumber, true, true, 7, nullptr},
        {"u32 after an unknown tag", Cat({Item(kOtherNumber, BigEndian32(1)), number7}), Read::U32, kNumber, true,
         true, 7, nullptr},
        {"u32 of three bytes", Item(kNumber, {0, 0, 7}), Read::U32, kNumber, false, false, 0, nullptr},
        {"u32 asked with a text tag", Item(kText, BigEndian32(7)), Read::U32, kText, false, false, 0, nullptr},
        {"u32 item under a bool tag", Item(kFlag, BigEndian32(1)), Read::U32, kFlag, false, false, 0, nullptr},
        {"u16 at its maximum", Item(kNumber, BigEndian32(0xFFFF)), Read::U16, kNumber, true, true, 0xFFFF, nullptr},
        {"u16 above its maximum", Item(kNumber, BigEndian32(0x10000)), Read::U16, kNumber, false, false, 0, nullptr},
        {"bool nonzero", Item(kFlag, BigEndian32(2)), Read::Bool, kFlag, true, true, TRUE, nullptr},
        {"bool zero", Item(kFlag, BigEndian32(0)), Read::Bool, kFlag, true, true, FALSE, nullptr},
        {"bool of two bytes", Item(kFlag, {0, 1}), Read::Bool, kFlag, false, false, 0, nullptr},
        // The packet's framing.
        {"seven bytes hold no item", Bytes(7, 0), Read::U32, 0, false, false, 0, nullptr},
        {"length zero refused", Cat({RawItem(0, kNumber, {}), number7}), Read::U32, kNumber, false, false, 0,
         nullptr},
        {"length one past the end", RawItem(5, kNumber, BigEndian32(7)), Read::U32, kNumber, false, false, 0,
         nullptr},
        {"length near 2^32", RawItem(0xFFFFFFF9, kNumber, BigEndian32(7)), Read::U32, kNumber, false, false, 0,
         nullptr},
        {"item before a malformed one", Cat({number7, RawItem(100, kOtherNumber, BigEndian32(1))}), Read::U32,
         kNumber, true, true, 7, nullptr},
        {"item behind a malformed one", Cat({RawItem(0, kOtherNumber, {}), number7}), Read::U32, kNumber, false,
         false, 0, nullptr},
        {"short remainder after an item", Cat({number7, Bytes(7, 0xFF)}), Read::U32, kNumber, true, true, 7, nullptr},
        // Texts.
        {"utf16 end mark only", Item(kText, {0x00, 0x01}), Read::String, kText, true, true, 0, L""},
        {"utf16 text", Item(kText, Utf16Value(L"proxy")), Read::String, kText, true, true, 0, L"proxy"},
        {"utf16 surrogate pair", Item(kText, {0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x01}), Read::String, kText, true, true,
         0, L"\xD83D\xDE00"},
        {"utf16 ending in 00 00", Item(kText, {0x00, 0x41, 0x00, 0x00}), Read::String, kText, false, false, 0,
         nullptr},
        {"utf16 odd length", Item(kText, {0x41, 0x00, 0x01}), Read::String, kText, false, false, 0, nullptr},
        {"utf16 single byte", Item(kText, {0x01}), Read::String, kText, false, false, 0, nullptr},
        {"utf8 text", Item(kUtf8, {'h', 0xC3, 0xA9, 0}), Read::String, kUtf8, true, true, 0, L"h\u00E9"},
        {"utf8 lone NUL", Item(kUtf8, {0}), Read::String, kUtf8, true, true, 0, L""},
        {"utf8 without NUL", Item(kUtf8, {'a', 'b'}), Read::String, kUtf8, false, false, 0, nullptr},
        {"string missing", number7, Read::String, kText, true, false, 0, nullptr},
        {"string asked with a number tag", number7, Read::String, kNumber, false, false, 0, nullptr},
        {"required string missing", number7, Read::RequiredString, kText, false, false, 0, nullptr},
        {"required string present", Item(kText, Utf16Value(L"x")), Read::RequiredString, kText, true, true, 0, L"x"},
        // Binary and containers.
        {"binary", Item(kBlob, {1, 2, 3}), Read::Binary, kBlob, true, true, 3, nullptr},
        {"scrambled tag as binary", Item(kSecret, {1, 2, 3, 4}), Read::Binary, kSecret, true, true, 4, nullptr},
        {"binary missing fails", number7, Read::Binary, kBlob, false, false, 0, nullptr},
        {"container", Item(kBox, number7), Read::Container, kBox, true, true, 12, nullptr},
        {"container missing", number7, Read::Container, kBox, true, false, 0, nullptr},
        {"container asked with a number tag", number7, Read::Container, kNumber, false, false, 0, nullptr},
    };
    for (const ReadCase& c : cases)
        CheckRead(c);
}

// A null pointer with a size and a pointer with size 0 are both refused, and the reader then has
// nothing to read.
TEST(PacketReaderTest, OpenRefusesNoBytes)
{
    const uint8_t byte = 0;
    CPacketReader reader;
    EXPECT_FALSE(reader.Open(0, nullptr, 8));
    EXPECT_FALSE(reader.Open(0, &byte, 0));
    uint32_t value = 0;
    EXPECT_FALSE(reader.ReadU32(kNumber, value));
}

TEST(PacketReaderTest, RepeatedTagsWithFirstAndNextForms)
{
    const Bytes packet = Cat({Item(kNumber, BigEndian32(1)), Item(kText, Utf16Value(L"a")),
                              Item(kNumber, BigEndian32(2)), Item(kText, Utf16Value(L"b"))});
    CPacketReader reader;
    ASSERT_TRUE(reader.Open(0, packet.data(), static_cast<uint32_t>(packet.size())));

    uint32_t value = 0;
    ASSERT_TRUE(reader.ReadU32(kNumber, value));
    EXPECT_EQ(1u, value);
    ASSERT_TRUE(reader.ReadNextU32(kNumber, value));
    EXPECT_EQ(2u, value);
    EXPECT_FALSE(reader.ReadNextU32(kNumber, value));
    // The "first" form starts over.
    ASSERT_TRUE(reader.ReadU32(kNumber, value));
    EXPECT_EQ(1u, value);

    CUnicodeString text;
    BOOL found = FALSE;
    ASSERT_TRUE(reader.ReadString(kText, text, found));
    EXPECT_STREQ(L"a", text.GetString());
    ASSERT_TRUE(reader.ReadNextString(kText, text, found));
    EXPECT_TRUE(found);
    EXPECT_STREQ(L"b", text.GetString());
    // At the end of the repeats a string read succeeds with found FALSE, where ReadNextU32 above
    // fails. A loop over strings must therefore test found and not the result.
    ASSERT_TRUE(reader.ReadNextString(kText, text, found));
    EXPECT_FALSE(found);
}

TEST(PacketReaderTest, NestedContainersAreReadInTheirOwnBounds)
{
    constexpr uint32_t kInnerBox = 0x00000077;
    // The outer number 9 comes after the container: a reader of the container
    // must not see it.
    const Bytes inner = Item(kInnerBox, Item(kNumber, BigEndian32(3)));
    const Bytes packet = Cat({Item(kBox, Cat({Item(kText, Utf16Value(L"in")), inner})), Item(kNumber, BigEndian32(9))});
    CPacketReader reader;
    ASSERT_TRUE(reader.Open(0, packet.data(), static_cast<uint32_t>(packet.size())));

    CPacketReader box;
    ASSERT_TRUE(reader.ReadRequiredContainer(kBox, box));
    EXPECT_EQ(kBox, box.GetContainerTag());
    uint32_t value = 0;
    // Fails although both numbers are in the packet: 3 lies one container deeper and 9 lies behind
    // this one. A search covers the items of its own level only.
    EXPECT_FALSE(box.ReadU32(kNumber, value));
    CUnicodeString text;
    ASSERT_TRUE(box.ReadRequiredString(kText, text));
    EXPECT_STREQ(L"in", text.GetString());

    CPacketReader innerBox;
    ASSERT_TRUE(box.ReadRequiredContainer(kInnerBox, innerBox));
    ASSERT_TRUE(innerBox.ReadU32(kNumber, value));
    EXPECT_EQ(3u, value);
    ASSERT_TRUE(reader.ReadU32(kNumber, value));
    EXPECT_EQ(9u, value);
    // The inner box is an item of box, not of the packet, so the outer reader must not find it.
    EXPECT_FALSE(reader.ReadRequiredContainer(kInnerBox, innerBox));
}

// A scrambled value is the text XORed with random bytes, followed by those same bytes: 'A' ^ 0x11
// is 0x50, and 0x50 ^ 0x11 gives 0x41 back. The text has 16-bit characters, so half the value must
// hold whole characters and the full length must be a multiple of four; 6 bytes would leave a half
// of 3.
TEST(PacketReaderTest, ScrambledValues)
{
    struct Case
    {
        const char* name;
        Bytes value;
        bool ok;
        Bytes text;  // the unmasked bytes, terminator included
    };
    // Masks with the random half 11 22 33 44 (or 11 22 for short values).
    const Case cases[] = {
        {"terminated text", {'A' ^ 0x11, 0 ^ 0x22, 0 ^ 0x33, 0 ^ 0x44, 0x11, 0x22, 0x33, 0x44}, true, {'A', 0, 0, 0}},
        {"text without terminator gets one", {'A' ^ 0x11, 0 ^ 0x22, 'B' ^ 0x33, 0 ^ 0x44, 0x11, 0x22, 0x33, 0x44},
         true, {'A', 0, 'B', 0, 0, 0}},
        {"length not a multiple of four", {'A' ^ 0x11, 0x22, 0x11, 0x22, 0x00, 0x00}, false, {}},
        {"two bytes", {'A', 0}, false, {}},
    };
    // In the second case the unmasked half is 'A' 0 'B' 0, four bytes, and the reader adds a
    // two-byte terminator to make six.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes packet = Item(kSecret, c.value);
        CPacketReader reader;
        ASSERT_TRUE(reader.Open(0, packet.data(), static_cast<uint32_t>(packet.size())));
        CSecureBuffer text;
        ASSERT_EQ(c.ok, reader.ReadScrambledString(kSecret, text) != FALSE);
        // Compared without printing: scrambled values carry passwords.
        EXPECT_TRUE(c.text == Bytes(text.GetData(), text.GetData() + text.GetSize()));
    }
}

TEST(PacketReaderTest, CopyAllCopiesTheWholeBufferOrEmptiesTheOutput)
{
    // 12 bytes of item and 3 that are too few for a header. CopyAll must return all 15, so it
    // can't stop at the last whole item.
    const Bytes packet = Cat({Item(kNumber, BigEndian32(1)), Bytes(3, 0xEE)});
    CPacketReader reader;
    CSecureBuffer copy;
    // Filled first so that the empty result below is CopyAll's doing: a reader that was not opened
    // gives success and an empty output.
    ASSERT_TRUE(copy.Assign("x", 1));
    ASSERT_TRUE(reader.CopyAll(copy));
    EXPECT_FALSE(copy.IsSet());

    ASSERT_TRUE(reader.Open(0, packet.data(), static_cast<uint32_t>(packet.size())));
    ASSERT_TRUE(reader.CopyAll(copy));
    EXPECT_EQ(packet, Bytes(copy.GetData(), copy.GetData() + copy.GetSize()));
}

}  // namespace
}  // namespace OrbRT
