/*
 * Pins down the behaviour of CUnicodeString: its null state, its exact buffer sizes, and its
 * conversions from narrow text and environment references. Capacities are in bytes and include the
 * terminating NUL, which is why the expected numbers are twice the character count plus two.
 * Several tests store a known text, make a call that must fail and check that the text survived.
 * Others pass the string its own buffer as the source, which must work even when the buffer is
 * replaced on the way.
 */
#include "runtime/UnicodeString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace OrbRT
{
namespace
{

TEST(UnicodeStringTest, NullStringReadsAsEmptyText)
{
    CUnicodeString text;
    EXPECT_TRUE(text.IsNull());
    EXPECT_TRUE(text.IsEmpty());
    // Readers may use GetString without a null check, while GetBuffer below does return null when
    // nothing is allocated.
    ASSERT_NE(text.GetString(), nullptr);
    EXPECT_STREQ(text.GetString(), L"");
    EXPECT_EQ(text.GetLength(), 0u);
    EXPECT_EQ(text.GetCapacity(), 0u);
    EXPECT_EQ(text.GetBuffer(), nullptr);
}

TEST(UnicodeStringTest, NullArgumentsClearOrKeep)
{
    CUnicodeString text;
    ASSERT_TRUE(text.Assign(L"abc"));
    // A null argument means nothing to add for the append calls, but it clears the string for the
    // assign calls further down. Both count as success.
    ASSERT_TRUE(text.Append(nullptr));
    EXPECT_STREQ(text.GetString(), L"abc");
    ASSERT_TRUE(text.AppendNarrow(nullptr));
    EXPECT_STREQ(text.GetString(), L"abc");

    ASSERT_TRUE(text.Assign(static_cast<const wchar_t*>(nullptr)));
    EXPECT_TRUE(text.IsNull());

    ASSERT_TRUE(text.Assign(L"abc"));
    ASSERT_TRUE(text.AssignNarrow(nullptr));
    EXPECT_TRUE(text.IsNull());
}

TEST(UnicodeStringTest, AssignMakesExactCopy)
{
    CUnicodeString text;
    ASSERT_TRUE(text.Assign(L"hello"));
    EXPECT_STREQ(text.GetString(), L"hello");
    EXPECT_EQ(text.GetLength(), 5u);
    // Five letters and the NUL at two bytes each make 12.
    EXPECT_EQ(text.GetCapacity(), 12u);

    CUnicodeString copy;
    ASSERT_TRUE(copy.Assign(text));
    EXPECT_STREQ(copy.GetString(), L"hello");
    // Different buffers prove a real copy, so that changing or clearing one string cannot affect
    // the other.
    EXPECT_NE(copy.GetBuffer(), text.GetBuffer());

    // Assigning a null string clears the target.
    CUnicodeString empty;
    ASSERT_TRUE(copy.Assign(empty));
    EXPECT_TRUE(copy.IsNull());
}

TEST(UnicodeStringTest, AssignAndAppendOfOwnTextStayIntact)
{
    CUnicodeString text;
    ASSERT_TRUE(text.Assign(L"abcdef"));
    ASSERT_TRUE(text.Assign(text));
    EXPECT_STREQ(text.GetString(), L"abcdef");
    // The source points into the string's own buffer, so the text has to be read before that
    // buffer is freed or overwritten.
    ASSERT_TRUE(text.Assign(text.GetString() + 2));
    EXPECT_STREQ(text.GetString(), L"cdef");
    // Growing from four to eight letters may move the buffer that the source pointer refers to;
    // the old text must still be available for the copy.
    ASSERT_TRUE(text.Append(text.GetString()));
    EXPECT_STREQ(text.GetString(), L"cdefcdef");
}

TEST(UnicodeStringTest, AppendGrowsToTheExactSize)
{
    CUnicodeString text;
    ASSERT_TRUE(text.Append(L"ab"));  // a null string appends by assigning
    ASSERT_TRUE(text.Append(L"cde"));
    ASSERT_TRUE(text.Append(L""));
    EXPECT_STREQ(text.GetString(), L"abcde");
    EXPECT_EQ(text.GetCapacity(), 12u);
}

TEST(UnicodeStringTest, ResizeAndReserve)
{
    CUnicodeString text;
    ASSERT_TRUE(text.Assign(L"abcdef"));

    EXPECT_FALSE(text.Resize(0));
    // Resize takes bytes, and 5 is no whole number of two-byte characters. Both refusals leave the
    // 14 bytes of the six letters and their NUL.
    EXPECT_FALSE(text.Resize(5));
    EXPECT_STREQ(text.GetString(), L"abcdef");
    EXPECT_EQ(text.GetCapacity(), 14u);

    // Reserve takes characters without the NUL: 3 gives (3 + 1) * 2 = 8 bytes, and the longer text
    // is cut to fit.
    ASSERT_TRUE(text.Reserve(3));
    EXPECT_STREQ(text.GetString(), L"abc");
    EXPECT_EQ(text.GetCapacity(), 8u);

    // Shrinking below the text keeps it terminated inside the buffer.
    ASSERT_TRUE(text.Resize(4));
    EXPECT_STREQ(text.GetString(), L"a");

    // A first allocation holds an empty text, not garbage.
    CUnicodeString fresh;
    ASSERT_TRUE(fresh.Resize(64));
    EXPECT_EQ(fresh.GetLength(), 0u);
    EXPECT_FALSE(fresh.IsNull());
    EXPECT_TRUE(fresh.IsEmpty());

    // With the NUL this is 0x80000000 characters, or 0x100000000 bytes, one more than 32 bits can
    // hold.
    EXPECT_FALSE(fresh.Reserve(0x7FFFFFFF));  // the byte count would not fit in 32 bits
    EXPECT_EQ(fresh.GetCapacity(), 64u);
}

TEST(UnicodeStringTest, TerminateAtCapacityCutsAnUnterminatedBuffer)
{
    CUnicodeString text;
    // Eight bytes are four characters. The loop fills all of them, so terminating has to overwrite
    // the last x and three remain.
    ASSERT_TRUE(text.Resize(8));
    wchar_t* buffer = text.GetBuffer();
    for (int i = 0; i < 4; ++i)
        buffer[i] = L'x';  // as an API that fills the whole buffer would leave it
    text.TerminateAtCapacity();
    EXPECT_STREQ(text.GetString(), L"xxx");
    EXPECT_EQ(text.GetLength(), 3u);

    CUnicodeString empty;
    // Without a buffer there is no last character to overwrite, and the string must stay null.
    empty.TerminateAtCapacity();
    EXPECT_TRUE(empty.IsNull());
}

TEST(UnicodeStringTest, SwapAndClear)
{
    CUnicodeString first;
    CUnicodeString second;
    ASSERT_TRUE(first.Assign(L"one"));
    ASSERT_TRUE(second.Assign(L"three"));
    wchar_t* firstBuffer = first.GetBuffer();
    first.Swap(second);
    EXPECT_STREQ(first.GetString(), L"three");
    EXPECT_STREQ(second.GetString(), L"one");
    // Swap exchanges the buffers themselves, so a pointer taken earlier now belongs to the other
    // string.
    EXPECT_EQ(second.GetBuffer(), firstBuffer);
    EXPECT_EQ(first.GetCapacity(), 12u);

    first.Clear();
    EXPECT_TRUE(first.IsNull());
    EXPECT_EQ(first.GetCapacity(), 0u);
}

struct NarrowCase
{
    const char* text;
    UINT codePage;
    const wchar_t* expected;
};

TEST(UnicodeStringTest, AssignNarrowConvertsFromTheCodePage)
{
    const NarrowCase cases[] = {
        {"plain", CP_ACP, L"plain"},
        {"", CP_UTF8, L""},
        {"gr\xC3\xBC\xC3\x9F", CP_UTF8, L"gr\u00FC\u00DF"},
        {"caf\xE9", 1252, L"caf\u00E9"},
        {"\xE2\x82\xAC", CP_UTF8, L"\u20AC"},
        {"\x80", 1252, L"\u20AC"},
        // The system code page (1252 under Wine) when none is given.
        {"\xE9t\xE9", CUnicodeString::kDefaultCodePage, L"\u00E9t\u00E9"},
    };
    // The last case depends on the system code page; this stops the test with a clear message
    // where it is a different one.
    ASSERT_EQ(GetACP(), 1252u);
    for (const NarrowCase& c : cases)
    {
        CUnicodeString text;
        ASSERT_TRUE(text.AssignNarrow(c.text, c.codePage)) << c.text;
        EXPECT_STREQ(text.GetString(), c.expected) << c.text;
        // The size follows the converted text, not the source bytes: the euro sign has three bytes
        // in UTF-8 but needs (1 + 1) * 2 = 4 here. Empty text still gets two bytes for its NUL.
        EXPECT_EQ(text.GetCapacity(), (wcslen(c.expected) + 1) * 2) << c.text;
    }
}

TEST(UnicodeStringTest, FailedNarrowConversionKeepsTheText)
{
    CUnicodeString text;
    ASSERT_TRUE(text.Assign(L"kept"));
    EXPECT_FALSE(text.AssignNarrow("abc", 12345));  // no such code page
    EXPECT_STREQ(text.GetString(), L"kept");
}

TEST(UnicodeStringTest, AppendNarrowUsesTheSystemCodePage)
{
    CUnicodeString text;
    // The string is still null here, so the first append has to allocate.
    ASSERT_TRUE(text.AppendNarrow("caf"));
    ASSERT_TRUE(text.AppendNarrow("\xE9 au lait"));
    EXPECT_STREQ(text.GetString(), L"caf\u00E9 au lait");
    ASSERT_TRUE(text.AppendNarrow(""));
    EXPECT_STREQ(text.GetString(), L"caf\u00E9 au lait");
}

// A string whose narrow code page is UTF-8, through the one virtual operation.
class CUtf8String : public CUnicodeString
{
public:
    UINT GetCodePage() const noexcept override { return CP_UTF8; }
};

TEST(UnicodeStringTest, NarrowConversionFollowsGetCodePage)
{
    CUtf8String text;
    // Read as 1252, these two bytes would become two characters. Getting a single one shows that
    // the override was asked when no code page was passed.
    ASSERT_TRUE(text.AssignNarrow("\xC3\xA9"));
    ASSERT_TRUE(text.AppendNarrow("\xE2\x82\xAC"));
    EXPECT_STREQ(text.GetString(), L"\u00E9\u20AC");
}

class ExpandEnvironmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Environment variables belong to the whole process, so TearDown removes them again by
        // setting them to null.
        ASSERT_TRUE(SetEnvironmentVariableW(L"ORBRT_SHORT", L"s"));
        ASSERT_TRUE(SetEnvironmentVariableW(L"ORBRT_LONG", std::wstring(100, L'L').c_str()));
    }
    void TearDown() override
    {
        SetEnvironmentVariableW(L"ORBRT_SHORT", nullptr);
        SetEnvironmentVariableW(L"ORBRT_LONG", nullptr);
    }
};

TEST_F(ExpandEnvironmentTest, ExpandsReferencesOfAnyLength)
{
    struct Case
    {
        const wchar_t* source;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"a%ORBRT_SHORT%b", L"asb"},
        {L"no references", L"no references"},
        {L"%ORBRT_UNSET_VARIABLE%", L"%ORBRT_UNSET_VARIABLE%"},
        // Far longer than twice the source: the buffer doubles until it fits.
        {L"%ORBRT_LONG%", std::wstring(100, L'L')},
        {L"x%ORBRT_LONG%%ORBRT_LONG%", L"x" + std::wstring(200, L'L')},
    };
    for (const Case& c : cases)
    {
        CUnicodeString text;
        ASSERT_TRUE(text.ExpandEnvironment(c.source)) << c.source;
        EXPECT_EQ(std::wstring(text.GetString()), c.expected) << c.source;
    }
}

TEST_F(ExpandEnvironmentTest, ExpandsItsOwnText)
{
    CUnicodeString text;
    ASSERT_TRUE(text.ExpandEnvironment());  // a null string has nothing to expand
    EXPECT_TRUE(text.IsNull());

    ASSERT_TRUE(text.Assign(L"[%ORBRT_LONG%]"));
    // Source and target are the same string, and the text grows from 14 to 102 characters, so the
    // source must stay readable until the expansion is complete.
    ASSERT_TRUE(text.ExpandEnvironment());
    EXPECT_EQ(std::wstring(text.GetString()), L"[" + std::wstring(100, L'L') + L"]");
}

TEST_F(ExpandEnvironmentTest, EmptySourceFailsAndKeepsTheText)
{
    CUnicodeString text;
    ASSERT_TRUE(text.Assign(L"kept"));
    // An empty source is an error, unlike the call without a source on a null string, which
    // succeeds and does nothing.
    EXPECT_FALSE(text.ExpandEnvironment(L""));
    EXPECT_STREQ(text.GetString(), L"kept");
}

}  // namespace
}  // namespace OrbRT
