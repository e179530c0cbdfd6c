#include "runtime/PacketReader.h"
#include "runtime/TextConversion.h"
#include "runtime/UnicodeString.h"
#include "runtime/tests/PacketBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Narrow text from outside (a host's UTF-8 packet items) may end inside a
// multi-byte sequence. Whatever the platform's decoder makes of it, the wide
// result must end with a NUL inside its own block and read back as text that
// can be converted again.
namespace OrbRT
{
namespace
{

constexpr uint32_t kUtf8 = 0x0E000040;
constexpr wchar_t kReplacement = 0xFFFD;

struct MalformedCase
{
    const char* name;
    const char* bytes;           // without the terminating NUL
    const wchar_t* validPrefix;  // what decodes cleanly before the damage
    bool malformed;              // whether replacement characters follow the prefix
};

const MalformedCase kCases[] = {
    {"truncated two-byte sequence", "\xC3", L"", true},
    {"truncated three-byte sequence after text", "ab\xE2", L"ab", true},
    {"lone four-byte lead", "\xF0", L"", true},
    {"four-byte lead and one continuation", "\xF0\x80", L"", true},
    {"encoded surrogate", "\xED\xA0\x80", L"", true},
    {"lone lead byte at the start", "\xE2xyz", L"", true},
    {"valid multi-byte text", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
     L"gr\u00FC\u00DF \u20AC \xD83D\xDE00", false},
    {"empty", "", L"", false},
};

// The text ends inside its block and is the prefix, then (for malformed input)
// only replacement characters or the remaining plain letters.
void ExpectTerminatedDecoding(const CUnicodeString& text,
                              const MalformedCase& c,
                              const std::wstring& before)
{
    const DWORD capacityChars = text.GetCapacity() / sizeof(wchar_t);
    const DWORD length = text.GetLength();
    ASSERT_LT(length, capacityChars) << "no terminator inside the block";
    ASSERT_EQ(L'\0', text.GetString()[length]);
    ASSERT_EQ(static_cast<size_t>(length), wcslen(text.GetString()));

    const std::wstring decoded(text.GetString());
    const std::wstring expectedStart = before + c.validPrefix;
    ASSERT_EQ(expectedStart, decoded.substr(0, expectedStart.size()));
    const std::wstring rest = decoded.substr(expectedStart.size());
    if (!c.malformed)
    {
        EXPECT_TRUE(rest.empty());
        return;
    }
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(kReplacement, rest[0]);
    for (const wchar_t ch : rest)
        EXPECT_TRUE(ch == kReplacement || (ch >= L'a' && ch <= L'z')) << static_cast<unsigned>(ch);
}

// A string whose narrow code page is UTF-8, so that AppendNarrow decodes UTF-8.
class CUtf8String : public CUnicodeString
{
public:
    UINT GetCodePage() const noexcept override { return CP_UTF8; }
};

TEST(MalformedTextTest, AssignNarrowAlwaysTerminates)
{
    for (const MalformedCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        CUnicodeString text;
        ASSERT_TRUE(text.AssignNarrow(c.bytes, CP_UTF8));
        ExpectTerminatedDecoding(text, c, L"");

        // What was read can be written back, as the packet writer does.
        CBuffer encoded;
        if (text.GetLength() > 0)
        {
            ASSERT_TRUE(ToMultiByte(text.GetString(), encoded, CP_UTF8));
            EXPECT_EQ('\0', encoded.GetData()[encoded.GetSize() - 1]);
            EXPECT_EQ(encoded.GetSize() - 1,
                      strlen(reinterpret_cast<const char*>(encoded.GetData())));
        }
    }
}

TEST(MalformedTextTest, AppendNarrowAlwaysTerminates)
{
    for (const MalformedCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        CUtf8String text;
        ASSERT_TRUE(text.Assign(L"head "));
        ASSERT_TRUE(text.AppendNarrow(c.bytes));
        ExpectTerminatedDecoding(text, c, L"head ");
    }
}

TEST(MalformedTextTest, PacketUtf8ItemAlwaysTerminates)
{
    using namespace PacketBytes;
    for (const MalformedCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Bytes value(c.bytes, c.bytes + strlen(c.bytes));
        value.push_back(0);
        const Bytes packet = Item(kUtf8, value);
        CPacketReader reader;
        ASSERT_TRUE(reader.Open(0, packet.data(), static_cast<uint32_t>(packet.size())));
        CUnicodeString text;
        ASSERT_TRUE(text.Assign(L"a longer text that was here before"));
        BOOL found = FALSE;
        ASSERT_TRUE(reader.ReadString(kUtf8, text, found));
        ASSERT_TRUE(found);
        ExpectTerminatedDecoding(text, c, L"");
    }
}

TEST(MalformedTextTest, ToMultiByteTerminatesWhatItConverts)
{
    // A lone surrogate has no UTF-8 form: the conversion may replace it or
    // refuse it, but what it returns is terminated.
    const struct
    {
        const wchar_t* text;
        bool mustConvert;
    } cases[] = {{L"plain", true}, {L"\u20AC", true}, {L"a\xD800", false}, {L"\xDC00z", false}};
    for (const auto& c : cases)
    {
        CBuffer encoded;
        const BOOL converted = ToMultiByte(c.text, encoded, CP_UTF8);
        if (c.mustConvert)
        {
            ASSERT_TRUE(converted);
        }
        if (!converted)
            continue;
        ASSERT_GT(encoded.GetSize(), 1u);
        EXPECT_EQ('\0', encoded.GetData()[encoded.GetSize() - 1]);
        EXPECT_EQ(encoded.GetSize() - 1, strlen(reinterpret_cast<const char*>(encoded.GetData())));
    }
}

}  // namespace
}  // namespace OrbRT
