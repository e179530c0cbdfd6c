/*
 * Exercises three kinds of conversion: printf-style formatting into a CUnicodeString, wide text to
 * the bytes of a code page in a CBuffer, and GUIDs to and from their braced text. The formatting
 * and multi-byte tests first store a good result and then make calls that must fail, so they also
 * prove that a refused call leaves the old output in place. The GUID tests check the value of each
 * group and the error code left by malformed text.
 */
#include "runtime/Format.h"
#include "runtime/Guid.h"
#include "runtime/TextConversion.h"

#include <gtest/gtest.h>

#include <string>

namespace OrbRT
{
namespace
{

TEST(FormatTest, FitsUpToTheMaximumLength)
{
    CUnicodeString text;
    ASSERT_TRUE(text.Assign(L"old"));

    // 21 characters do not fit into 20, and the old text stays.
    EXPECT_FALSE(Format<20>(text, L"%ls-%d", L"abcdefghijklmnopq", 123));
    EXPECT_STREQ(text.GetString(), L"old");

    // Sixteen letters, the dash and three digits make exactly 20, so the limit counts characters
    // without the terminating NUL.
    ASSERT_TRUE(Format<20>(text, L"%ls-%d", L"abcdefghijklmnop", 123));
    EXPECT_STREQ(text.GetString(), L"abcdefghijklmnop-123");

    EXPECT_FALSE(Format<20>(text, nullptr));
    EXPECT_STREQ(text.GetString(), L"abcdefghijklmnop-123");
}

TEST(FormatTest, AppendFormatAppendsOrFailsUntouched)
{
    CUnicodeString text;
    ASSERT_TRUE(AppendFormat<16>(text, L"%u:", 42u));  // onto a null string
    ASSERT_TRUE(AppendFormat<16>(text, L"%08X", 0xBEEFu));
    EXPECT_STREQ(text.GetString(), L"42:0000BEEF");

    // The piece has 17 characters, one more than the limit of 16, and no part of it may be
    // appended.
    EXPECT_FALSE(AppendFormat<16>(text, L"%ls", L"seventeen chars!!"));
    EXPECT_STREQ(text.GetString(), L"42:0000BEEF");

    ASSERT_TRUE(Format<64>(text, L"%ls|%lu|%lld", L"w", 4294967295ul, -5ll));
    EXPECT_STREQ(text.GetString(), L"w|4294967295|-5");
}

TEST(ToMultiByteTest, ConvertsWithTheTerminatingNul)
{
    struct Case
    {
        const wchar_t* text;
        UINT codePage;
        std::string expected;  // including the NUL byte
    };
    // The explicit lengths make std::string keep the literal's own NUL. In UTF-8 the two
    // characters take 2 + 3 bytes, plus the NUL makes 6; in 1252 the euro sign is one byte, so the
    // size is 2.
    const Case cases[] = {
        {L"ab", 1252, std::string("ab", 3)},
        {L"ab", 437, std::string("ab", 3)},
        {L"\u00E9\u20AC", CP_UTF8, std::string("\xC3\xA9\xE2\x82\xAC", 6)},
        {L"\u20AC", 1252, std::string("\x80", 2)},
    };
    for (const Case& c : cases)
    {
        CBuffer out;
        ASSERT_TRUE(ToMultiByte(c.text, out, c.codePage)) << c.codePage;
        ASSERT_EQ(out.GetSize(), c.expected.size()) << c.codePage;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize()), c.expected);
    }
}

TEST(ToMultiByteTest, RefusedInputKeepsTheOutput)
{
    CBuffer out;
    ASSERT_TRUE(ToMultiByte(L"keep", out, CP_UTF8));
    BYTE* data = out.GetData();

    EXPECT_FALSE(ToMultiByte(L"", out, CP_UTF8));
    EXPECT_FALSE(ToMultiByte(nullptr, out, CP_UTF8));
    EXPECT_FALSE(ToMultiByte(L"x", out, CUnicodeString::kDefaultCodePage));
    EXPECT_FALSE(ToMultiByte(L"x", out, 12345));
    // The same pointer and the size of 5 (four letters and the NUL) show that no refused call
    // replaced or shortened the buffer.
    EXPECT_EQ(out.GetData(), data);
    EXPECT_EQ(out.GetSize(), 5u);
}

TEST(GuidTest, TextRoundTrip)
{
    const GUID guid = {0x80E362D6, 0xD3FC, 0x4262, {0xB9, 0x10, 0x23, 0x34, 0xC3, 0x9A, 0x37, 0xE4}};
    CUnicodeString text;
    ASSERT_TRUE(GuidToString(guid, text));
    EXPECT_STREQ(text.GetString(), L"{80E362D6-D3FC-4262-B910-2334C39A37E4}");

    GUID parsed = {};
    ASSERT_TRUE(StringToGuid(text.GetString(), &parsed));
    EXPECT_TRUE(IsEqualGUID(parsed, guid));
}

TEST(GuidTest, StringToGuidFieldsAndFailures)
{
    GUID guid = {};
    ASSERT_TRUE(StringToGuid(L"{12345678-1234-1234-1234-123456789ABC}", &guid));
    // The fourth group fills the first two bytes of Data4, the fifth group the other six.
    const BYTE expectedData4[8] = {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    EXPECT_EQ(guid.Data1, 0x12345678u);
    EXPECT_EQ(guid.Data2, 0x1234u);
    EXPECT_EQ(guid.Data3, 0x1234u);
    EXPECT_EQ(memcmp(guid.Data4, expectedData4, 8), 0);

    // Lower case and short fields are read as numbers; excess digits are dropped.
    ASSERT_TRUE(StringToGuid(L"{a-b-c-d-e}", &guid));
    EXPECT_EQ(guid.Data1, 0xAu);
    EXPECT_EQ(guid.Data3, 0xCu);
    const BYTE shortData4[8] = {0x00, 0x0D, 0, 0, 0, 0, 0, 0x0E};
    EXPECT_EQ(memcmp(guid.Data4, shortData4, 8), 0);
    // Each group keeps its low digits: 12345 becomes 0x2345, ABCDE becomes 0xBCDE, and the last
    // group loses its leading 1122.
    ASSERT_TRUE(StringToGuid(L"{1-12345-2-ABCDE-1122334455667788}", &guid));
    EXPECT_EQ(guid.Data2, 0x2345u);
    const BYTE longData4[8] = {0xBC, 0xDE, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(memcmp(guid.Data4, longData4, 8), 0);

    const wchar_t* const malformed[] = {L"{1-2-3-4}", L"", L"12345678-1234-1234-1234-123456789ABC", L"{x-2-3-4-5}"};
    for (const wchar_t* text : malformed)
    {
        // Cleared in each round, so that the code checked below cannot be left over from the round
        // before.
        SetLastError(0);
        EXPECT_FALSE(StringToGuid(text, &guid)) << text;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT)) << text;
    }
    EXPECT_FALSE(StringToGuid(nullptr, &guid));
    EXPECT_FALSE(StringToGuid(L"{1-2-3-4-5}", nullptr));
}

}  // namespace
}  // namespace OrbRT
