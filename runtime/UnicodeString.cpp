/*
 * Manages one heap block together with its byte size, and builds assignment, appending, narrow
 * conversion and environment expansion on that pair. Resize reallocates the block, Reserve adds
 * room for the NUL, and Assign, AppendLength and ConvertNarrow then copy characters into it.
 * Narrow text is converted in a second string first and reaches this one through Swap or
 * AppendLength. ExpandEnvironment does not use Resize: it fills a block of its own and adopts it
 * on success.
 */
#include "runtime/UnicodeString.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

namespace OrbRT
{
namespace
{

constexpr DWORD kCharSize = static_cast<DWORD>(sizeof(wchar_t));
// The largest character count whose buffer, with its NUL, still has a 32-bit byte size.
constexpr DWORD kMaxCharCount = MAXDWORD / kCharSize - 1;

// MB_PRECOMPOSED is refused for UTF-8.
DWORD NarrowToWideFlags(UINT codePage) noexcept
{
    return codePage == CP_UTF8 ? 0 : MB_PRECOMPOSED;
}

}  // namespace

CUnicodeString::~CUnicodeString()
{
    free(m_buffer);
}

UINT CUnicodeString::GetCodePage() const noexcept
{
    return GetACP();
}

// Counts bytes where Reserve counts characters. A failed realloc leaves the old block valid, so
// m_buffer is replaced only after the null check. Resize(6) on "hello" keeps three characters and
// overwrites the third with the NUL, which leaves "he".
BOOL CUnicodeString::Resize(DWORD byteCount) noexcept
{
    if (byteCount == 0 || byteCount % kCharSize != 0)
        return FALSE;
    auto* buffer = static_cast<wchar_t*>(realloc(m_buffer, byteCount));
    if (buffer == nullptr)
        return FALSE;
    // A fresh block has no terminator, a shrunk one may have lost it.
    if (m_buffer == nullptr)
        buffer[0] = L'\0';
    m_buffer = buffer;
    m_capacity = byteCount;
    TerminateAtCapacity();
    return TRUE;
}

BOOL CUnicodeString::Reserve(DWORD charCount) noexcept
{
    if (charCount > kMaxCharCount)
        return FALSE;
    // The limit checked above keeps this product within 32 bits: 2147483646 characters need
    // 4294967294 bytes.
    if (!Resize((charCount + 1) * kCharSize))
        return FALSE;
    m_buffer[charCount] = L'\0';
    return TRUE;
}

BOOL CUnicodeString::Assign(const wchar_t* text) noexcept
{
    if (text == nullptr)
    {
        Clear();
        return TRUE;
    }
    if (text == m_buffer)
        return TRUE;
    const size_t length = wcslen(text);
    if (length > kMaxCharCount)
        return FALSE;
    // Reserve could move or cut the block that text points into, so this case must come first.
    // With "abcdef" and text at index 2, five characters including the NUL move to the front and
    // give "cdef"; the capacity stays as it was.
    if (PointsIntoBuffer(text))
    {
        // The text is a tail of our own: moving it to the front keeps it intact.
        memmove(m_buffer, text, (length + 1) * sizeof(wchar_t));
        return TRUE;
    }
    if (!Reserve(static_cast<DWORD>(length)))
        return FALSE;
    memcpy(m_buffer, text, length * sizeof(wchar_t));
    return TRUE;
}

BOOL CUnicodeString::Assign(const CUnicodeString& other) noexcept
{
    return Assign(other.m_buffer);
}

BOOL CUnicodeString::AssignNarrow(const char* text, UINT codePage) noexcept
{
    if (text == nullptr)
    {
        Clear();
        return TRUE;
    }
    // Resolved here, on this object, because GetCodePage is virtual and the scratch string below
    // would answer with the base class's version.
    if (codePage == kDefaultCodePage)
        codePage = GetCodePage();
    // Converted aside so that a failure keeps the old text.
    CUnicodeString converted;
    if (!converted.ConvertNarrow(text, codePage))
        return FALSE;
    Swap(converted);
    return TRUE;
}

BOOL CUnicodeString::ConvertNarrow(const char* text, UINT codePage) noexcept
{
    // The text's length is given to the platform rather than -1: asked to find
    // the end itself, the UTF-8 decoder can swallow the NUL after a truncated
    // multi-byte sequence and leave its output without a terminator.
    const size_t length = strlen(text);
    if (length > static_cast<size_t>(INT_MAX))
        return FALSE;
    // MultiByteToWideChar rejects a length of 0, so empty text gets its one-character buffer here.
    if (length == 0)
        return Reserve(0);
    const DWORD flags = NarrowToWideFlags(codePage);
    const int narrowLength = static_cast<int>(length);
    const int count = MultiByteToWideChar(codePage, flags, text, narrowLength, nullptr, 0);
    if (count <= 0 || static_cast<DWORD>(count) > kMaxCharCount)
        return FALSE;
    // Reserve places the terminator right after the count characters.
    if (!Reserve(static_cast<DWORD>(count)))
        return FALSE;
    return MultiByteToWideChar(codePage, flags, text, narrowLength, m_buffer, count) == count;
}

BOOL CUnicodeString::Append(const wchar_t* text) noexcept
{
    if (text == nullptr)
        return TRUE;
    if (m_buffer == nullptr)
        return Assign(text);
    const size_t length = wcslen(text);
    if (length > kMaxCharCount)
        return FALSE;
    if (PointsIntoBuffer(text))
    {
        // Growing may move our buffer, and the text with it.
        CUnicodeString copy;
        if (!copy.Assign(text))
            return FALSE;
        return AppendLength(copy.m_buffer, static_cast<DWORD>(length));
    }
    return AppendLength(text, static_cast<DWORD>(length));
}

// text must lie outside m_buffer, since Reserve may move that block before the copy. Appending
// "cde" to "ab" reserves 5 characters (12 bytes), puts the NUL at index 5 and fills indexes 2 to
// 4.
BOOL CUnicodeString::AppendLength(const wchar_t* text, DWORD length) noexcept
{
    const DWORD oldLength = GetLength();
    // Compared by subtraction because oldLength + length could wrap around in 32 bits.
    if (length > kMaxCharCount - oldLength)
        return FALSE;
    if (!Reserve(oldLength + length))
        return FALSE;
    memcpy(m_buffer + oldLength, text, length * sizeof(wchar_t));
    return TRUE;
}

BOOL CUnicodeString::AppendNarrow(const char* text) noexcept
{
    if (text == nullptr)
        return TRUE;
    if (m_buffer == nullptr)
        return AssignNarrow(text, kDefaultCodePage);
    CUnicodeString converted;
    if (!converted.ConvertNarrow(text, GetCodePage()))
        return FALSE;
    return AppendLength(converted.m_buffer, converted.GetLength());
}

BOOL CUnicodeString::ExpandEnvironment(const wchar_t* source) noexcept
{
    uint64_t sourceLength = 0;
    if (source != nullptr)
    {
        sourceLength = wcslen(source);
    }
    else
    {
        if (m_buffer == nullptr)
            return TRUE;
        source = m_buffer;
        // The capacity is at least 1 whenever a buffer exists, so even an empty text of our own
        // gives a nonzero first size.
        sourceLength = GetCharCapacity();
    }

    wchar_t* scratch = nullptr;
    uint64_t destinationChars = 2 * sourceLength;
    for (;;)
    {
        // Computed in 64 bits so that doubling passes MAXDWORD and ends the loop instead of
        // wrapping. A source of 10 characters tries 20 characters (40 bytes), then 40 (80 bytes).
        const uint64_t scratchBytes = destinationChars * kCharSize;
        if (scratchBytes == 0 || scratchBytes > MAXDWORD)
            break;
        auto* grown = static_cast<wchar_t*>(realloc(scratch, static_cast<size_t>(scratchBytes)));
        if (grown == nullptr)
            break;
        scratch = grown;
        const DWORD result = ExpandEnvironmentStringsW(source, scratch, static_cast<DWORD>(destinationChars));
        if (result == 0)
            break;
        // The call returns the characters written including the NUL, or the size it needs when the
        // buffer is too small. A result equal to the buffer size also goes round again with a
        // larger block.
        if (result < destinationChars)
        {
            // The old buffer is released only now, because source may point into it during every
            // attempt.
            free(m_buffer);
            m_buffer = scratch;
            m_capacity = static_cast<DWORD>(scratchBytes);
            return TRUE;
        }
        destinationChars *= 2;
    }
    free(scratch);
    return FALSE;
}

void CUnicodeString::Clear() noexcept
{
    free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
}

void CUnicodeString::Swap(CUnicodeString& other) noexcept
{
    std::swap(m_buffer, other.m_buffer);
    std::swap(m_capacity, other.m_capacity);
}

void CUnicodeString::TerminateAtCapacity() noexcept
{
    if (m_buffer != nullptr && m_capacity >= kCharSize)
        m_buffer[GetCharCapacity() - 1] = L'\0';
}

const wchar_t* CUnicodeString::GetString() const noexcept
{
    return m_buffer != nullptr ? m_buffer : L"";
}

DWORD CUnicodeString::GetLength() const noexcept
{
    if (m_buffer == nullptr)
        return 0;
    // Bounded by the capacity, so a buffer filled without a terminator is not read past its end.
    return static_cast<DWORD>(wcsnlen(m_buffer, GetCharCapacity()));
}

bool CUnicodeString::PointsIntoBuffer(const wchar_t* text) const noexcept
{
    // Compared as integers because ordering pointers into unrelated blocks has no defined result
    // in C++.
    const auto address = reinterpret_cast<uintptr_t>(text);
    const auto begin = reinterpret_cast<uintptr_t>(m_buffer);
    return m_buffer != nullptr && address >= begin && address < begin + m_capacity;
}

}  // namespace OrbRT
