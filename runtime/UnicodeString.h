#pragma once

#include <windows.h>

namespace OrbRT
{

// A heap-owned, NUL-terminated UTF-16 string for direct use with the wide
// Windows interfaces. A new string is null (no buffer) and reads as empty text.
// Every operation returns nonzero on success and 0 on failure; a failing
// operation leaves the text as it was.
class CUnicodeString
{
public:
    // Selects GetCodePage() wherever a code page is asked for.
    static constexpr UINT kDefaultCodePage = static_cast<UINT>(-1);

    CUnicodeString() noexcept = default;
    virtual ~CUnicodeString();
    CUnicodeString(const CUnicodeString&) = delete;
    CUnicodeString& operator=(const CUnicodeString&) = delete;

    // The code page of narrow text converted without an explicit one.
    virtual UINT GetCodePage() const noexcept;

    // Reallocates to exactly byteCount bytes (even, nonzero); shrinking cuts the text.
    [[nodiscard]] BOOL Resize(DWORD byteCount) noexcept;
    // Room for charCount characters plus NUL; longer text is cut at charCount.
    [[nodiscard]] BOOL Reserve(DWORD charCount) noexcept;

    [[nodiscard]] BOOL Assign(const wchar_t* text) noexcept;
    [[nodiscard]] BOOL Assign(const CUnicodeString& other) noexcept;
    [[nodiscard]] BOOL AssignNarrow(const char* text, UINT codePage = kDefaultCodePage) noexcept;
    [[nodiscard]] BOOL Append(const wchar_t* text) noexcept;
    [[nodiscard]] BOOL AppendNarrow(const char* text) noexcept;

    // Replaces the text with source (or, without a source, its own text) after
    // expanding %NAME% references to environment variables.
    [[nodiscard]] BOOL ExpandEnvironment(const wchar_t* source = nullptr) noexcept;

    void Clear() noexcept;
    void Swap(CUnicodeString& other) noexcept;

    // For buffers an operating-system call may have filled without a terminator.
    void TerminateAtCapacity() noexcept;

    wchar_t* GetBuffer() const noexcept { return m_buffer; }
    // Never null: a null string gives an empty text.
    const wchar_t* GetString() const noexcept;
    DWORD GetLength() const noexcept;
    DWORD GetCapacity() const noexcept { return m_capacity; }
    bool IsNull() const noexcept { return m_buffer == nullptr; }
    bool IsEmpty() const noexcept { return m_buffer == nullptr || m_buffer[0] == L'\0'; }

private:
    DWORD GetCharCapacity() const noexcept { return m_capacity / static_cast<DWORD>(sizeof(wchar_t)); }
    bool PointsIntoBuffer(const wchar_t* text) const noexcept;
    [[nodiscard]] BOOL AppendLength(const wchar_t* text, DWORD length) noexcept;
    // Replaces the text with the conversion of text from codePage; on failure
    // the string may be left emptied, so callers convert into a scratch string.
    [[nodiscard]] BOOL ConvertNarrow(const char* text, UINT codePage) noexcept;

    DWORD m_capacity = 0;  // bytes; 0 without a buffer, otherwise even and at least 2
    wchar_t* m_buffer = nullptr;
};

}  // namespace OrbRT
