#pragma once

#include "runtime/SelfDeletingObject.h"

#include <windows.h>

#include <cstdint>

namespace OrbRT
{

class CEvent;
class CStringList;
class CUnicodeString;

// One open registry key with typed reads and writes. Every operation returns
// success or failure and leaves the Windows error of a failure in the thread's
// last error, so that callers can tell a missing value (ERROR_FILE_NOT_FOUND)
// from other failures. Operations without a key fail with ERROR_BADKEY.
class CRegistry : public CSelfDeletingObject
{
public:
    CRegistry() noexcept = default;
    ~CRegistry() override;
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Closes the current key, then holds the given one (closing it later when owned).
    void Attach(HKEY key, BOOL ownsKey) noexcept;
    // Succeeds without a key. A failed RegCloseKey keeps the key attached.
    [[nodiscard]] BOOL Close() noexcept;
    BOOL IsOpen() const noexcept { return m_key != nullptr; }

    [[nodiscard]] BOOL CreateKey(HKEY parent, const wchar_t* subKey, REGSAM access, DWORD options,
                                 DWORD* disposition) noexcept;
    // The new or opened key goes to target (owned).
    [[nodiscard]] BOOL CreateSubKey(const wchar_t* subKey, REGSAM access, CRegistry* target, DWORD options,
                                    LPSECURITY_ATTRIBUTES security, DWORD* disposition) noexcept;
    [[nodiscard]] BOOL OpenSubKey(const wchar_t* subKey, REGSAM access, CRegistry* target) noexcept;
    // Signals the event once on the next change below this key.
    [[nodiscard]] BOOL NotifyChange(BOOL watchSubtree, DWORD filter, CEvent* event) noexcept;
    // A missing value counts as deleted.
    [[nodiscard]] BOOL DeleteValue(const wchar_t* name) noexcept;

    // A value of another type fails with ERROR_INVALID_DATATYPE, a null output
    // with ERROR_INVALID_PARAMETER.
    [[nodiscard]] BOOL ReadDword(const wchar_t* name, DWORD* value) noexcept;
    DWORD ReadDwordDefault(const wchar_t* name, DWORD defaultValue) noexcept;
    // A REG_DWORD is widened.
    [[nodiscard]] BOOL ReadQword(const wchar_t* name, ULONGLONG* value) noexcept;
    // Fails only for a null output; stores the default on any other failure.
    [[nodiscard]] BOOL ReadQwordDefault(const wchar_t* name, ULONGLONG* value, ULONGLONG defaultValue) noexcept;
    // REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ; data stored without a terminator is
    // terminated. REG_EXPAND_SZ is expanded when asked. type may be null.
    [[nodiscard]] BOOL ReadString(const wchar_t* name, CUnicodeString* text, DWORD* type, BOOL expand) noexcept;
    // The default (null clears) on any failure but running out of memory.
    [[nodiscard]] BOOL ReadStringDefault(const wchar_t* name, CUnicodeString* text,
                                         const wchar_t* defaultText) noexcept;
    // A missing value reads as an empty list (with ERROR_FILE_NOT_FOUND as last error).
    [[nodiscard]] BOOL ReadMultiString(const wchar_t* name, CStringList* strings) noexcept;
    [[nodiscard]] BOOL ReadGuid(const wchar_t* name, GUID* guid) noexcept;
    // Fails only for a null output.
    [[nodiscard]] BOOL ReadGuidDefault(const wchar_t* name, GUID* guid, const GUID& defaultGuid) noexcept;

    [[nodiscard]] BOOL WriteDword(const wchar_t* name, DWORD value) noexcept;
    [[nodiscard]] BOOL WriteQword(const wchar_t* name, ULONGLONG value) noexcept;
    // REG_EXPAND_SZ when expand is set, else REG_SZ; a null text writes an empty value.
    [[nodiscard]] BOOL WriteString(const wchar_t* name, const wchar_t* text, BOOL expand) noexcept;
    // Braced GUID text as REG_SZ.
    [[nodiscard]] BOOL WriteGuid(const wchar_t* name, const GUID& guid) noexcept;
    [[nodiscard]] BOOL WriteMultiString(const wchar_t* name, const CStringList& strings) noexcept;

private:
    BOOL CheckOpen() const noexcept;
    BOOL SetValue(const wchar_t* name, DWORD type, const void* data, DWORD size) noexcept;

    HKEY m_key = nullptr;
    BOOL m_ownsKey = TRUE;
};

}  // namespace OrbRT
