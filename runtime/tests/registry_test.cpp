/*
 * Runs CRegistry against the real registry, below a key that TestKey creates and removes. The
 * RegistryTest fixture attaches a CRegistry to that key without giving it ownership. Its tests mix
 * two routes: values written and read back through CRegistry, and raw bytes that TestKey stores or
 * fetches with the Windows functions, so that odd sizes, wrong types and missing terminators can
 * be tried. The RegistryKeyTest cases use objects of their own to check missing keys, ownership
 * and the machine hive. Failures are told by a BOOL, with the cause in the last error.
 */
#include "runtime/Registry.h"

#include "runtime/Event.h"
#include "runtime/StringList.h"
#include "runtime/UnicodeString.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <functional>
#include <string>
#include <vector>

namespace OrbRT
{
namespace
{

// A key of its own below <root>\Software for each test, removed with
// everything below it afterwards, so that tests can run in parallel and leave
// nothing behind.
class TestKey
{
public:
    explicit TestKey(HKEY root) : m_root(root)
    {
        GUID guid;
        // A GUID in braces has 38 characters, so 40 leaves room for the terminator.
        wchar_t text[40] = {};
        if (SUCCEEDED(CoCreateGuid(&guid)))
            StringFromGUID2(guid, text, 40);
        m_path = std::wstring(L"Software\\OrbRT-test-") + text;
        // Only recorded here, as a constructor can't use ASSERT; SetUp and the tests check
        // Created() before they use the key.
        m_created = RegCreateKeyExW(root, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr) ==
                    ERROR_SUCCESS;
    }
    ~TestKey()
    {
        if (!m_created)
            return;
        RegCloseKey(m_key);
        RegDeleteTreeW(m_root, m_path.c_str());
        RegDeleteKeyW(m_root, m_path.c_str());
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    bool Created() const { return m_created; }
    // The handle stays owned by this object; a CRegistry attached to it must not close it.
    HKEY Key() const { return m_key; }
    const std::wstring& Path() const { return m_path; }

    // Stores exactly size bytes, with no terminator added, which allows contents that CRegistry
    // itself would not write. A failed ASSERT leaves only this helper, and the test runs on.
    void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) const
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), size));
    }

    // Asks for the size first and then for the data. A value of no bytes is a success with data
    // empty; a missing value returns false.
    bool GetRaw(const wchar_t* name, DWORD& type, std::vector<uint8_t>& data) const
    {
        DWORD size = 0;
        if (RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        data.resize(size);
        return RegQueryValueExW(m_key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
    }

private:
    HKEY m_root;
    std::wstring m_path;
    HKEY m_key = nullptr;
    bool m_created = false;
};

class RegistryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_testKey.Created());
        m_registry.Attach(m_testKey.Key(), FALSE);
    }

    std::vector<std::wstring> Items(const CStringList& list)
    {
        std::vector<std::wstring> items;
        for (const CStringList::Node* node = list.GetFirst(); node != nullptr; node = list.GetNext(node))
            items.push_back(node->m_payload.GetString());
        return items;
    }

    // Declared before m_registry and so destroyed after it: the registry object is gone before the
    // key is closed and deleted. Each test has a new fixture object and with it a new key.
    TestKey m_testKey{HKEY_CURRENT_USER};
    CRegistry m_registry;
};

TEST_F(RegistryTest, TypedValuesRoundTrip)
{
    const GUID guid = {0x12345678, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
    ASSERT_TRUE(m_registry.WriteDword(L"Dword", 0xFEDCBA98));
    ASSERT_TRUE(m_registry.WriteQword(L"Qword", 0x0123456789ABCDEFull));
    ASSERT_TRUE(m_registry.WriteString(L"String", L"Hour \u00E9", FALSE));
    ASSERT_TRUE(m_registry.WriteGuid(L"Guid", guid));

    DWORD dword = 0;
    ASSERT_TRUE(m_registry.ReadDword(L"Dword", &dword));
    EXPECT_EQ(0xFEDCBA98u, dword);
    ULONGLONG qword = 0;
    ASSERT_TRUE(m_registry.ReadQword(L"Qword", &qword));
    EXPECT_EQ(0x0123456789ABCDEFull, qword);
    CUnicodeString text;
    DWORD type = REG_NONE;
    ASSERT_TRUE(m_registry.ReadString(L"String", &text, &type, TRUE));
    EXPECT_STREQ(L"Hour \u00E9", text.GetString());
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    // A GUID is stored as its braced text, so the string read finds it too; the type output may be
    // null.
    ASSERT_TRUE(m_registry.ReadString(L"Guid", &text, nullptr, FALSE));
    EXPECT_STREQ(L"{12345678-1234-5678-9ABC-DEF012345678}", text.GetString());
    GUID read = {};
    ASSERT_TRUE(m_registry.ReadGuid(L"Guid", &read));
    EXPECT_TRUE(IsEqualGUID(guid, read));
}

enum class Op
{
    Dword,
    Qword,
    String,
};

struct TypeCase
{
    const char* name;
    DWORD type;
    std::vector<uint8_t> data;  // empty: no value stored
    Op op;
    bool ok;
    DWORD error;
    ULONGLONG number;
    const wchar_t* text;
};

// Registry numbers are stored low byte first on Windows: 7 becomes 07 00 00 00.
std::vector<uint8_t> Le32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// The caller counts the characters, so NULs can be inside, left out or included. The count may
// reach one past the written characters, for the literal's own NUL: L"x" with 2 gives 4 bytes,
// while L"abc" with 3 has no terminator.
std::vector<uint8_t> Wide(const wchar_t* text, size_t characters)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    return std::vector<uint8_t>(bytes, bytes + characters * sizeof(wchar_t));
}

TEST_F(RegistryTest, ReadsCheckTheStoredType)
{
    std::vector<uint8_t> qword = Le32(7);
    // Makes 07 00 00 00 01 00 00 00, which is 0x0000000100000007. The high half is not zero, so a
    // read that dropped it would show.
    qword.insert(qword.end(), {1, 0, 0, 0});
    // A dword is widened for a qword read, but 8 bytes don't fit a dword, so that read fails with
    // ERROR_MORE_DATA; four bytes of REG_BINARY would fit and are refused for their type. String
    // reads make the bytes good: a missing terminator is added, the lone last byte 'b' becomes the
    // character 'b', and a multi-string ends at its first NUL.
    const TypeCase cases[] = {
        {"dword", REG_DWORD, Le32(7), Op::Dword, true, 0, 7, nullptr},
        {"dword of an 8-byte value", REG_QWORD, qword, Op::Dword, false, ERROR_MORE_DATA, 0, nullptr},
        {"dword of binary", REG_BINARY, Le32(7), Op::Dword, false, ERROR_INVALID_DATATYPE, 0, nullptr},
        {"dword missing", REG_NONE, {}, Op::Dword, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {"qword of a dword is widened", REG_DWORD, Le32(7), Op::Qword, true, 0, 7, nullptr},
        {"qword whole", REG_QWORD, qword, Op::Qword, true, 0, 0x0000000100000007ull, nullptr},
        {"qword of a string", REG_SZ, Wide(L"x", 2), Op::Qword, false, ERROR_INVALID_DATATYPE, 0, nullptr},
        {"string of a dword", REG_DWORD, Le32(7), Op::String, false, ERROR_INVALID_DATATYPE, 0, nullptr},
        {"string missing", REG_NONE, {}, Op::String, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {"string without terminator", REG_SZ, Wide(L"abc", 3), Op::String, true, 0, 0, L"abc"},
        {"string of an odd size", REG_SZ, {'a', 0, 'b'}, Op::String, true, 0, 0, L"ab"},
        {"string of a multi-string", REG_MULTI_SZ, Wide(L"a\0b\0", 5), Op::String, true, 0, 0, L"a"},
        {"expandable string unexpanded", REG_EXPAND_SZ, Wide(L"%TEMP%\\x", 9), Op::String, true, 0, 0,
         L"%TEMP%\\x"},
    };
    for (const TypeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases share one value name; a case without data deletes what the case before left.
        if (!c.data.empty())
            m_testKey.SetRaw(L"Value", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        else
            ASSERT_TRUE(m_registry.DeleteValue(L"Value"));
        // A code that no case expects, so a read that fails without setting its own is caught.
        SetLastError(0xDEAD);
        BOOL ok = FALSE;
        ULONGLONG number = 0;
        CUnicodeString text;
        switch (c.op)
        {
        case Op::Dword:
        {
            DWORD value = 0;
            ok = m_registry.ReadDword(L"Value", &value);
            number = value;
            break;
        }
        case Op::Qword:
            ok = m_registry.ReadQword(L"Value", &number);
            break;
        case Op::String:
            ok = m_registry.ReadString(L"Value", &text, nullptr, FALSE);
            break;
        }
        ASSERT_EQ(c.ok, ok != FALSE);
        if (!c.ok)
        {
            EXPECT_EQ(c.error, GetLastError());
            continue;
        }
        EXPECT_EQ(c.number, number);
        if (c.text != nullptr)
        {
            EXPECT_EQ(std::wstring(c.text), std::wstring(text.GetString()));
        }
    }
}

TEST_F(RegistryTest, ShortUnterminatedStringIntoALongerBuffer)
{
    // The string's buffer still holds a longer old text; only the new data may show.
    m_testKey.SetRaw(L"Long", REG_SZ, L"a much longer old text", 23 * sizeof(wchar_t));
    // Four bytes and no terminator. If the read added none, the buffer would show "xymuch longer
    // old text".
    m_testKey.SetRaw(L"Short", REG_SZ, L"xy", 2 * sizeof(wchar_t));
    CUnicodeString text;
    ASSERT_TRUE(m_registry.ReadString(L"Long", &text, nullptr, FALSE));
    ASSERT_TRUE(m_registry.ReadString(L"Short", &text, nullptr, FALSE));
    EXPECT_STREQ(L"xy", text.GetString());
}

TEST_F(RegistryTest, ExpandableStringIsExpandedOnRequest)
{
    ASSERT_TRUE(m_registry.WriteString(L"Path", L"%TEMP%\\x", TRUE));
    wchar_t expected[MAX_PATH];
    ASSERT_NE(0u, ExpandEnvironmentStringsW(L"%TEMP%\\x", expected, MAX_PATH));
    // Without a TEMP variable the text would come back unchanged, and the test could not tell
    // expansion from none.
    ASSERT_NE(std::wstring(L"%TEMP%\\x"), expected);

    CUnicodeString text;
    DWORD type = REG_NONE;
    ASSERT_TRUE(m_registry.ReadString(L"Path", &text, &type, TRUE));
    EXPECT_STREQ(expected, text.GetString());
    // The type reported is the stored one, also when the text was expanded.
    EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
    ASSERT_TRUE(m_registry.ReadString(L"Path", &text, &type, FALSE));
    EXPECT_STREQ(L"%TEMP%\\x", text.GetString());
}

TEST_F(RegistryTest, NullTextWritesAnEmptyValueOfTheRequestedType)
{
    for (const BOOL expand : {FALSE, TRUE})
    {
        ASSERT_TRUE(m_registry.WriteString(L"Empty", nullptr, expand));
        DWORD type = REG_NONE;
        // One byte to begin with, so that empty data below means the stored value has no bytes,
        // not even a terminator.
        std::vector<uint8_t> data(1, 0xFF);
        ASSERT_TRUE(m_testKey.GetRaw(L"Empty", type, data));
        EXPECT_EQ(static_cast<DWORD>(expand ? REG_EXPAND_SZ : REG_SZ), type);
        EXPECT_TRUE(data.empty());
        CUnicodeString text;
        ASSERT_TRUE(m_registry.ReadString(L"Empty", &text, nullptr, FALSE));
        EXPECT_STREQ(L"", text.GetString());
    }
}

// The default stands in for a missing value and also for one of the wrong type or form. Where the
// output is a pointer, that still counts as success, so the result can't tell a default from a
// stored value; the null outputs tried here fail.
TEST_F(RegistryTest, DefaultsReplaceFailedReads)
{
    const GUID fallback = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    ASSERT_TRUE(m_registry.WriteString(L"NotAGuid", L"{1-2-3-4}", FALSE));
    ASSERT_TRUE(m_registry.WriteString(L"Text", L"x", FALSE));
    ASSERT_TRUE(m_registry.WriteDword(L"Seven", 7));

    EXPECT_EQ(5u, m_registry.ReadDwordDefault(L"Missing", 5));
    EXPECT_EQ(5u, m_registry.ReadDwordDefault(L"Text", 5));
    EXPECT_EQ(7u, m_registry.ReadDwordDefault(L"Seven", 5));

    ULONGLONG qword = 0;
    EXPECT_TRUE(m_registry.ReadQwordDefault(L"Text", &qword, 9));
    EXPECT_EQ(9u, qword);
    EXPECT_TRUE(m_registry.ReadQwordDefault(L"Seven", &qword, 9));
    EXPECT_EQ(7u, qword);
    EXPECT_FALSE(m_registry.ReadQwordDefault(L"Seven", nullptr, 9));

    CUnicodeString text;
    EXPECT_TRUE(m_registry.ReadStringDefault(L"Missing", &text, L"fallback"));
    EXPECT_STREQ(L"fallback", text.GetString());
    EXPECT_TRUE(m_registry.ReadStringDefault(L"Seven", &text, nullptr));
    EXPECT_TRUE(text.IsNull());
    EXPECT_TRUE(m_registry.ReadStringDefault(L"Text", &text, L"fallback"));
    EXPECT_STREQ(L"x", text.GetString());

    GUID guid = {};
    // Cleared so that ERROR_BAD_FORMAT can only come from ReadGuid: the text is found but doesn't
    // have the form of a GUID.
    SetLastError(0);
    EXPECT_FALSE(m_registry.ReadGuid(L"NotAGuid", &guid));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_FORMAT), GetLastError());
    EXPECT_TRUE(m_registry.ReadGuidDefault(L"NotAGuid", &guid, fallback));
    EXPECT_TRUE(IsEqualGUID(fallback, guid));
    EXPECT_FALSE(m_registry.ReadGuidDefault(L"NotAGuid", nullptr, fallback));
}

TEST_F(RegistryTest, NullOutputsFailWithInvalidParameter)
{
    // The value exists, so it can't be missing that makes the reads fail. For the string, list and
    // GUID reads the dword also has the wrong type, and ERROR_INVALID_PARAMETER shows that the
    // null output is reported ahead of the type.
    ASSERT_TRUE(m_registry.WriteDword(L"Seven", 7));
    const std::function<BOOL()> reads[] = {
        [this] { return m_registry.ReadDword(L"Seven", nullptr); },
        [this] { return m_registry.ReadQword(L"Seven", nullptr); },
        [this] { return m_registry.ReadString(L"Seven", nullptr, nullptr, FALSE); },
        [this] { return m_registry.ReadMultiString(L"Seven", nullptr); },
        [this] { return m_registry.ReadGuid(L"Seven", nullptr); },
    };
    for (const auto& read : reads)
    {
        SetLastError(0);
        EXPECT_FALSE(read());
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    }
}

TEST_F(RegistryTest, MultiStrings)
{
    CStringList list;
    ASSERT_TRUE(list.Add(L"stale"));
    SetLastError(0);
    // A missing list counts as an empty one: the read succeeds and drops the stale entry, and only
    // the last error tells that nothing was stored.
    ASSERT_TRUE(m_registry.ReadMultiString(L"Missing", &list));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_TRUE(Items(list).empty());

    // The layout as written: each string with its NUL, then one more NUL.
    CStringList written;
    ASSERT_TRUE(written.Add(L"one"));
    ASSERT_TRUE(written.Add(L"two \u00E9"));
    ASSERT_TRUE(m_registry.WriteMultiString(L"List", written));
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    ASSERT_TRUE(m_testKey.GetRaw(L"List", type, data));
    EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), type);
    // The two strings with their NULs take 4 + 6 characters; the eleventh is the final NUL,
    // supplied by the literal's own terminator.
    EXPECT_EQ(Wide(L"one\0two \u00E9\0", 11), data);
    ASSERT_TRUE(m_registry.ReadMultiString(L"List", &list));
    EXPECT_EQ((std::vector<std::wstring>{L"one", L"two \u00E9"}), Items(list));

    // Other writers may leave out the terminators; reading stops at the first empty string.
    const struct
    {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<std::wstring> items;
    } cases[] = {
        {"no terminators", Wide(L"ab\0cd", 5), {L"ab", L"cd"}},
        {"one terminator", Wide(L"ab\0cd\0", 6), {L"ab", L"cd"}},
        // A trailing odd byte is half a character, never an item of its own.
        {"odd size", {'a', 0, 0, 0, 'b'}, {L"a"}},
        {"odd size after the list", {'a', 0, 'b', 0, 0, 0, 'x'}, {L"ab"}},
        {"odd size without a final NUL", {'a', 0, 'b', 0, 0, 0, 'c', 0, 'd', 0, 'x'}, {L"ab", L"cd"}},
        {"empty string inside", Wide(L"ab\0\0cd\0\0", 8), {L"ab"}},
        {"only NULs", Wide(L"\0\0", 2), {}},
    };
    // A half character at the end is dropped here, unlike in a single string, where it is kept.
    // "ab", an empty string and "cd" give just "ab", because the empty string marks the end. list
    // is reused, so each read must also clear the items of the one before.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_testKey.SetRaw(L"Raw", REG_MULTI_SZ, c.data.data(), static_cast<DWORD>(c.data.size()));
        ASSERT_TRUE(m_registry.ReadMultiString(L"Raw", &list));
        EXPECT_EQ(c.items, Items(list));
    }

    ASSERT_TRUE(m_registry.WriteString(L"Text", L"x", FALSE));
    SetLastError(0);
    EXPECT_FALSE(m_registry.ReadMultiString(L"Text", &list));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATATYPE), GetLastError());
    EXPECT_FALSE(m_registry.ReadMultiString(nullptr, &list));
}

TEST_F(RegistryTest, DeleteValueOfAMissingValueSucceeds)
{
    ASSERT_TRUE(m_registry.WriteDword(L"Seven", 7));
    ASSERT_TRUE(m_registry.DeleteValue(L"Seven"));
    DWORD value = 0;
    EXPECT_FALSE(m_registry.ReadDword(L"Seven", &value));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // Nothing is left to delete, yet this succeeds, so callers can delete without looking first.
    EXPECT_TRUE(m_registry.DeleteValue(L"Seven"));
}

TEST_F(RegistryTest, SubKeysAndChangeNotification)
{
    // Two handles to one key: created writes, and opened has the KEY_NOTIFY right that watching
    // needs.
    CRegistry created;
    DWORD disposition = 0;
    ASSERT_TRUE(m_registry.CreateSubKey(L"state", KEY_ALL_ACCESS, &created, 0, nullptr, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
    ASSERT_TRUE(created.WriteDword(L"Step", 3));

    CRegistry opened;
    ASSERT_TRUE(m_registry.OpenSubKey(L"state", KEY_READ | KEY_NOTIFY, &opened));
    EXPECT_EQ(3u, opened.ReadDwordDefault(L"Step", 0));
    CRegistry missing;
    EXPECT_FALSE(m_registry.OpenSubKey(L"missing", KEY_READ, &missing));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(m_registry.OpenSubKey(L"state", KEY_READ, nullptr));

    CEvent changed(TRUE, FALSE, nullptr);
    HANDLE changedHandle = nullptr;
    ASSERT_TRUE(changed.GetHandle(&changedHandle));
    // Must come before the write, as Windows reports changes made after the request. The zero wait
    // then shows that the event isn't set yet.
    ASSERT_TRUE(opened.NotifyChange(FALSE, REG_NOTIFY_CHANGE_LAST_SET, &changed));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(changedHandle, 0));
    ASSERT_TRUE(created.WriteDword(L"Step", 4));
    // Signalled although the write came through another handle. The 5000 ms are a limit, not a
    // delay.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(changedHandle, 5000));
}

// All outputs are valid, so the missing key is the one reason to fail, and reads, writes, subkey
// calls and notification alike must report it as ERROR_BADKEY.
TEST(RegistryKeyTest, OperationsWithoutAKeyFailWithBadKey)
{
    CRegistry registry;
    CRegistry target;
    CStringList list;
    CUnicodeString text;
    CEvent event(TRUE, FALSE, nullptr);
    DWORD dword = 0;
    ULONGLONG qword = 0;
    GUID guid = {};
    const std::function<BOOL()> operations[] = {
        [&] { return registry.ReadDword(L"v", &dword); },
        [&] { return registry.ReadQword(L"v", &qword); },
        [&] { return registry.ReadString(L"v", &text, nullptr, TRUE); },
        [&] { return registry.ReadMultiString(L"v", &list); },
        [&] { return registry.ReadGuid(L"v", &guid); },
        [&] { return registry.WriteDword(L"v", 1); },
        [&] { return registry.WriteQword(L"v", 1); },
        [&] { return registry.WriteString(L"v", L"x", FALSE); },
        [&] { return registry.WriteGuid(L"v", guid); },
        [&] { return registry.WriteMultiString(L"v", list); },
        [&] { return registry.DeleteValue(L"v"); },
        [&] { return registry.OpenSubKey(L"k", KEY_READ, &target); },
        [&] { return registry.CreateSubKey(L"k", KEY_READ, &target, 0, nullptr, nullptr); },
        [&] { return registry.NotifyChange(FALSE, REG_NOTIFY_CHANGE_LAST_SET, &event); },
    };
    for (size_t i = 0; i < sizeof(operations) / sizeof(operations[0]); ++i)
    {
        SCOPED_TRACE(i);
        SetLastError(0);
        EXPECT_FALSE(operations[i]());
        EXPECT_EQ(static_cast<DWORD>(ERROR_BADKEY), GetLastError());
    }
    EXPECT_TRUE(registry.Close());
}

TEST(RegistryKeyTest, AttachedKeyIsClosedOnlyWhenOwned)
{
    TestKey testKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(testKey.Created());
    HKEY duplicate = nullptr;
    // No subkey name gives a second handle to the same key, which can be closed without harm to
    // the one testKey closes itself.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(testKey.Key(), nullptr, 0, KEY_ALL_ACCESS, &duplicate));
    {
        CRegistry borrowed;
        borrowed.Attach(duplicate, FALSE);
        ASSERT_TRUE(borrowed.WriteDword(L"v", 1));
        ASSERT_TRUE(borrowed.Close());
        EXPECT_FALSE(borrowed.IsOpen());
    }
    // Still open: the borrowed key was not closed.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(duplicate, L"w", 0, REG_SZ, nullptr, 0));
    {
        CRegistry owner;
        owner.Attach(duplicate, TRUE);
        // The last statement of the block, so owner's destructor is what runs between this and the
        // check.
        SetLastError(ERROR_ACCESS_DENIED);
    }
    // Closing on destruction keeps a pending error.
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    // Fails because owner closed the handle, so the test must not close it again.
    EXPECT_NE(ERROR_SUCCESS, RegSetValueExW(duplicate, L"w", 0, REG_SZ, nullptr, 0));
}

// Writing below the machine's Software key normally needs administrator rights; without them the
// first assertion fails.
TEST(RegistryKeyTest, MachineKeyIsCreatedWrittenAndRemoved)
{
    std::wstring path;
    {
        TestKey testKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(testKey.Created());
        path = testKey.Path();
        // Declared after testKey, so its handle is closed before the key is deleted.
        CRegistry registry;
        DWORD disposition = 0;
        ASSERT_TRUE(registry.CreateKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, 0, &disposition));
        EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
        ASSERT_TRUE(registry.WriteQword(L"Time", 0x1122334455667788ull));
        ULONGLONG value = 0;
        ASSERT_TRUE(registry.ReadQword(L"Time", &value));
        EXPECT_EQ(0x1122334455667788ull, value);
    }
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key));
}

}  // namespace
}  // namespace OrbRT
