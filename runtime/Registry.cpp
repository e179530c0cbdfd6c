/*
 * Wraps one registry key handle and turns the status codes of the Windows registry functions into
 * BOOL results plus a last error. A key enters through Attach, which first closes the one held
 * before, and operations on the held key pass CheckOpen before they reach Windows. Strings and
 * lists are read in two steps, a query for the size and then one for the data, so the code allows
 * for a value that changes in between. The typed writes end in SetValue, and the Default variants
 * build on the plain reads, replacing a failed result with the caller's value.
 */
#include "runtime/Registry.h"

#include "runtime/Event.h"
#include "runtime/Guid.h"
#include "runtime/StringList.h"
#include "runtime/UnicodeString.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace OrbRT
{
namespace
{

// Turns 5 into 6 and leaves 6 alone. MAXDWORD would wrap to 0, so callers bound the size first.
DWORD RoundUpToEven(DWORD size) noexcept
{
    return size + (size & 1);
}

BOOL Fail(DWORD error) noexcept
{
    SetLastError(error);
    return FALSE;
}

// A zero-filled block of wide characters from the C heap, freed on destruction.
class CWideBlock
{
public:
    // Allocates one character more than the bytes fill: 8 bytes give five characters, and 0 bytes
    // still give one. Get returns null when the allocation failed, so callers test it before use.
    explicit CWideBlock(DWORD bytes) noexcept : m_data(static_cast<wchar_t*>(calloc(bytes / 2 + 1, 2))) {}
    ~CWideBlock() { free(m_data); }
    CWideBlock(const CWideBlock&) = delete;
    CWideBlock& operator=(const CWideBlock&) = delete;
    wchar_t* Get() const noexcept { return m_data; }

private:
    wchar_t* m_data;
};

}  // namespace

CRegistry::~CRegistry()
{
    // Destruction often runs on an error path: keep the error being reported.
    const DWORD error = GetLastError();
    (void)Close();
    SetLastError(error);
}

// The old key is closed before the new one is stored, so key must not be the owned handle already
// held here.
void CRegistry::Attach(HKEY key, BOOL ownsKey) noexcept
{
    (void)Close();
    m_key = key;
    m_ownsKey = ownsKey;
}

// A key that is not owned is only forgotten, never closed. When a key was held, success also sets
// the last error to ERROR_SUCCESS, so a caller that still needs an earlier error must save it
// first.
BOOL CRegistry::Close() noexcept
{
    if (m_key == nullptr)
        return TRUE;
    if (m_ownsKey)
    {
        const LSTATUS status = RegCloseKey(m_key);
        if (status != ERROR_SUCCESS)
            return Fail(static_cast<DWORD>(status));
        m_ownsKey = FALSE;
    }
    m_key = nullptr;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CRegistry::CheckOpen() const noexcept
{
    return m_key != nullptr ? TRUE : Fail(ERROR_BADKEY);
}

BOOL CRegistry::CreateKey(HKEY parent, const wchar_t* subKey, REGSAM access, DWORD options,
                          DWORD* disposition) noexcept
{
    // The new handle stays in a local until the call succeeds, so a failure leaves the current key
    // attached. It also lets parent be the key held now, which Attach closes only afterwards.
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(parent, subKey, 0, nullptr, options, access, nullptr, &key, disposition);
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status));
    Attach(key, TRUE);
    return TRUE;
}

BOOL CRegistry::CreateSubKey(const wchar_t* subKey, REGSAM access, CRegistry* target, DWORD options,
                             LPSECURITY_ATTRIBUTES security, DWORD* disposition) noexcept
{
    if (target == nullptr || !CheckOpen())
        return FALSE;
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(m_key, subKey, 0, nullptr, options, access, security, &key, disposition);
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status));
    // target may be this object: the subkey is already open when Attach closes its parent, and its
    // handle does not depend on the parent's.
    target->Attach(key, TRUE);
    return TRUE;
}

BOOL CRegistry::OpenSubKey(const wchar_t* subKey, REGSAM access, CRegistry* target) noexcept
{
    if (target == nullptr || !CheckOpen())
        return FALSE;
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(m_key, subKey, 0, access, &key);
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status));
    target->Attach(key, TRUE);
    return TRUE;
}

// Asks for asynchronous notice, so the call returns at once and the caller waits on the event. A
// registration serves for one signal; to keep watching, call again after each. Windows also
// signals the event when the key is closed, so a signal alone does not prove a change.
BOOL CRegistry::NotifyChange(BOOL watchSubtree, DWORD filter, CEvent* event) noexcept
{
    HANDLE handle = nullptr;
    if (event == nullptr || !event->GetHandle(&handle))
        return Fail(ERROR_INVALID_PARAMETER);
    if (!CheckOpen())
        return FALSE;
    const LSTATUS status = RegNotifyChangeKeyValue(m_key, watchSubtree, filter, handle, TRUE);
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status));
    return TRUE;
}

BOOL CRegistry::DeleteValue(const wchar_t* name) noexcept
{
    if (!CheckOpen())
        return FALSE;
    const LSTATUS status = RegDeleteValueW(m_key, name);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return Fail(static_cast<DWORD>(status));
    return TRUE;
}

BOOL CRegistry::ReadDword(const wchar_t* name, DWORD* value) noexcept
{
    if (!CheckOpen())
        return FALSE;
    if (value == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD type = REG_NONE;
    // Starts at zero so that a REG_DWORD stored with fewer than four bytes gets zero upper bytes:
    // the bytes 34 12 read as 0x1234. The caller's variable is written only on success.
    DWORD data = 0;
    DWORD size = sizeof(data);
    const LSTATUS status = RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status));
    if (type != REG_DWORD)
        return Fail(ERROR_INVALID_DATATYPE);
    *value = data;
    return TRUE;
}

// The result does not show whether the default was used. A caller who must know should call
// ReadDword.
DWORD CRegistry::ReadDwordDefault(const wchar_t* name, DWORD defaultValue) noexcept
{
    DWORD value = 0;
    return ReadDword(name, &value) ? value : defaultValue;
}

BOOL CRegistry::ReadQword(const wchar_t* name, ULONGLONG* value) noexcept
{
    if (!CheckOpen())
        return FALSE;
    if (value == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD type = REG_NONE;
    BYTE data[8] = {};
    DWORD size = sizeof(data);
    const LSTATUS status = RegQueryValueExW(m_key, name, nullptr, &type, data, &size);
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status));
    if (type == REG_QWORD)
    {
        ULONGLONG wide = 0;
        memcpy(&wide, data, sizeof(wide));
        *value = wide;
        return TRUE;
    }
    // Only the first four bytes count here, and the widening is unsigned: 0xFFFFFFFF becomes
    // 0x00000000FFFFFFFF, not -1.
    if (type == REG_DWORD)
    {
        DWORD narrow = 0;
        memcpy(&narrow, data, sizeof(narrow));
        *value = narrow;
        return TRUE;
    }
    return Fail(ERROR_INVALID_DATATYPE);
}

BOOL CRegistry::ReadQwordDefault(const wchar_t* name, ULONGLONG* value, ULONGLONG defaultValue) noexcept
{
    if (value == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // A closed key, a missing value and a wrong type all lead to the default; the last error still
    // tells which it was.
    if (!ReadQword(name, value))
        *value = defaultValue;
    return TRUE;
}

BOOL CRegistry::ReadString(const wchar_t* name, CUnicodeString* text, DWORD* type, BOOL expand) noexcept
{
    if (!CheckOpen())
        return FALSE;
    if (text == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);

    DWORD valueType = REG_NONE;
    DWORD size = 0;
    // With no buffer given, this query reports just the type and the size in bytes.
    LSTATUS status = RegQueryValueExW(m_key, name, nullptr, &valueType, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status));
    if (valueType != REG_SZ && valueType != REG_EXPAND_SZ && valueType != REG_MULTI_SZ)
        return Fail(ERROR_INVALID_DATATYPE);

    // Room for a terminator that the stored data may lack.
    if (size > MAXDWORD - 3)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // Sizes and capacities are in bytes here. Six bytes of "abc" without a terminator ask for 8; a
    // damaged 5-byte value asks for 7, rounded up to 8.
    const DWORD bufferSize = RoundUpToEven(size + 2);
    if (text->GetCapacity() < bufferSize && !text->Resize(bufferSize))
        return Fail(ERROR_NOT_ENOUGH_MEMORY);

    BYTE* const buffer = reinterpret_cast<BYTE*>(text->GetBuffer());
    // Offers the whole capacity, not just the size found above, so a value that has grown a little
    // since then may still fit.
    DWORD dataSize = text->GetCapacity();
    status = RegQueryValueExW(m_key, name, nullptr, &valueType, buffer, &dataSize);
    if (status != ERROR_SUCCESS)
    {
        // The failed query may have overwritten part of the buffer, so no old or half-read text is
        // kept. Clearing comes before Fail so that it cannot disturb the error reported.
        text->Clear();
        return Fail(static_cast<DWORD>(status));
    }
    // Terminate right after the data, not only at the end of the buffer: a
    // larger buffer kept from earlier text would otherwise show its old tail.
    const DWORD room = text->GetCapacity() - dataSize;
    // Three bytes are needed when the data size is odd: after 5 bytes, one completes the third
    // character and two form the NUL. A successful query never reports more than the capacity, so
    // room cannot go below zero.
    memset(buffer + dataSize, 0, room < 3 ? room : 3);
    // A value that another writer made longer between the two queries can fill
    // the buffer to its end, leaving no room for the terminator above.
    text->TerminateAtCapacity();

    if (valueType == REG_EXPAND_SZ && expand && !text->ExpandEnvironment(nullptr))
        return FALSE;
    // Reports the stored type, so text that was expanded still comes back as REG_EXPAND_SZ.
    if (type != nullptr)
        *type = valueType;
    return TRUE;
}

BOOL CRegistry::ReadStringDefault(const wchar_t* name, CUnicodeString* text, const wchar_t* defaultText) noexcept
{
    if (text == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (ReadString(name, text, nullptr, FALSE))
        return TRUE;
    // Relies on ReadString leaving its error as the last one; no other call may come between.
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
        return FALSE;
    return text->Assign(defaultText);
}

BOOL CRegistry::ReadMultiString(const wchar_t* name, CStringList* strings) noexcept
{
    if (name == nullptr || strings == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!CheckOpen())
        return FALSE;

    // A missing value reads as an empty list.
    const auto failQuery = [strings](LSTATUS status) noexcept {
        // A failed query empties the caller's list, whereas the wrong-type and out-of-memory exits
        // leave it as it was. The same rule serves both queries, so a value deleted between them
        // also reads as an empty list.
        strings->Clear();
        SetLastError(static_cast<DWORD>(status));
        return status == ERROR_FILE_NOT_FOUND ? TRUE : FALSE;
    };

    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return failQuery(status);
    if (type != REG_MULTI_SZ)
        return Fail(ERROR_INVALID_DATATYPE);
    if (size > MAXDWORD - 3)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);

    // The block holds one zero character more than the data can fill, so the
    // last string ends in NUL even when the stored data lack their terminators
    // and the walk below cannot leave the block.
    size = RoundUpToEven(size);
    CWideBlock block(size);
    if (block.Get() == nullptr)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    status = RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(block.Get()), &size);
    if (status != ERROR_SUCCESS)
        return failQuery(status);
    if (type != REG_MULTI_SZ)
        return Fail(ERROR_INVALID_DATATYPE);

    // A stray odd byte at the end is half a character: dropping it keeps it
    // from reading as one more item.
    const DWORD characters = size / 2;
    // With 7 bytes read, characters is 3 and the zero lands on the stray seventh byte. The index
    // stays inside the block, which has size / 2 + 1 characters for the size allocated.
    block.Get()[characters] = L'\0';

    CStringList parsed;
    const wchar_t* position = block.Get();
    // Counts the closing zero too. For "ab", NUL, "c", NUL, NUL it goes 7, 4, 2 and the walk stops
    // at the empty string. For a bare "ab" it goes 3, 0, and wcsnlen with a limit of 0 returns 0
    // without reading. An empty string in the middle ends the list as well.
    DWORD left = characters + 1;
    for (;;)
    {
        const size_t length = wcsnlen(position, left);
        if (length == 0)
            break;
        if (!parsed.Add(position))
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        position += length + 1;
        left -= static_cast<DWORD>(length + 1);
    }
    // Swapped in only once complete, so running out of memory halfway does not leave the caller a
    // partial list.
    strings->Swap(parsed);
    return TRUE;
}

BOOL CRegistry::ReadGuid(const wchar_t* name, GUID* guid) noexcept
{
    if (guid == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    CUnicodeString text;
    return ReadString(name, &text, nullptr, FALSE) && StringToGuid(text.GetString(), guid);
}

BOOL CRegistry::ReadGuidDefault(const wchar_t* name, GUID* guid, const GUID& defaultGuid) noexcept
{
    if (guid == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // Text that does not parse as a GUID gets the default just as a missing value does.
    if (!ReadGuid(name, guid))
        *guid = defaultGuid;
    return TRUE;
}

BOOL CRegistry::SetValue(const wchar_t* name, DWORD type, const void* data, DWORD size) noexcept
{
    if (!CheckOpen())
        return FALSE;
    const LSTATUS status = RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), size);
    // Set on success as well, so after a write that reached Windows the last error is its exact
    // status.
    SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
}

BOOL CRegistry::WriteDword(const wchar_t* name, DWORD value) noexcept
{
    return SetValue(name, REG_DWORD, &value, sizeof(value));
}

BOOL CRegistry::WriteQword(const wchar_t* name, ULONGLONG value) noexcept
{
    return SetValue(name, REG_QWORD, &value, sizeof(value));
}

BOOL CRegistry::WriteString(const wchar_t* name, const wchar_t* text, BOOL expand) noexcept
{
    const DWORD type = expand ? REG_EXPAND_SZ : REG_SZ;
    // Stores zero bytes, not even a terminator; ReadString supplies one when such a value is read
    // back.
    if (text == nullptr)
        return SetValue(name, type, nullptr, 0);
    const size_t length = wcslen(text);
    // Keeps the byte count within a DWORD: the longest text allowed, 0x7FFFFFFE characters, takes
    // 0xFFFFFFFE bytes with its NUL. "abc" takes 8.
    if (length >= MAXDWORD / 2)
        return Fail(ERROR_INVALID_PARAMETER);
    return SetValue(name, type, text, static_cast<DWORD>((length + 1) * 2));
}

BOOL CRegistry::WriteGuid(const wchar_t* name, const GUID& guid) noexcept
{
    CUnicodeString text;
    if (!GuidToString(guid, text))
        return FALSE;
    return WriteString(name, text.GetString(), FALSE);
}

BOOL CRegistry::WriteMultiString(const wchar_t* name, const CStringList& strings) noexcept
{
    if (!CheckOpen())
        return FALSE;
    // Starts with the two bytes of the list's closing NUL and adds each string's capacity, not its
    // length, so spare room in the strings becomes part of the stored value. The sum is 64-bit so
    // that the limit check sees a total too large for a DWORD.
    uint64_t total = 2;
    for (const CStringList::Node* node = strings.GetFirst(); node != nullptr; node = strings.GetNext(node))
        total += node->m_payload.GetCapacity();
    if (total > MAXDWORD)
        return Fail(ERROR_ARITHMETIC_OVERFLOW);

    const DWORD size = static_cast<DWORD>(total);
    CWideBlock block(size);
    if (block.Get() == nullptr)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    const size_t capacity = size / 2;
    size_t used = 0;
    for (const CStringList::Node* node = strings.GetFirst(); node != nullptr; node = strings.GetNext(node))
    {
        const CUnicodeString& item = node->m_payload;
        const size_t length = item.GetLength();
        // Copies an item only if a character is left over for the closing NUL, so used stays below
        // capacity. A lone "ab" with a 6-byte capacity gives four characters: three are copied and
        // the fourth closes the list.
        if (length + 1 >= capacity - used)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        memcpy(block.Get() + used, item.GetString(), (length + 1) * sizeof(wchar_t));
        used += length + 1;
    }
    // The rest of the block is already zero: the list's closing NUL and padding.
    return SetValue(name, REG_MULTI_SZ, block.Get(), size);
}

}  // namespace OrbRT
