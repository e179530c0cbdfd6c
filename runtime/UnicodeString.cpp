#include "runtime/UnicodeString.h"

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

// The wide character count of text including its NUL, or 0 when it cannot be converted.
int MeasureNarrow(UINT codePage, const char* text) noexcept
{
    return MultiByteToWideChar(codePage, NarrowToWideFlags(codePage), text, -1, nullptr, 0);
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
    if (codePage == kDefaultCodePage)
        codePage = GetCodePage();
    const int count = MeasureNarrow(codePage, text);
    if (count <= 0)
        return FALSE;
    // Converted aside so that a failure keeps the old text.
    CUnicodeString converted;
    if (!converted.Resize(static_cast<DWORD>(count) * kCharSize))
        return FALSE;
    if (MultiByteToWideChar(codePage, NarrowToWideFlags(codePage), text, -1, converted.m_buffer, count) != count)
        return FALSE;
    Swap(converted);
    return TRUE;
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

BOOL CUnicodeString::AppendLength(const wchar_t* text, DWORD length) noexcept
{
    const DWORD oldLength = GetLength();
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
    const UINT codePage = GetCodePage();
    const int count = MeasureNarrow(codePage, text);
    if (count <= 0)
        return FALSE;
    const DWORD oldLength = GetLength();
    if (static_cast<DWORD>(count) > kMaxCharCount - oldLength)
        return FALSE;
    if (!Reserve(oldLength + static_cast<DWORD>(count)))
        return FALSE;
    if (MultiByteToWideChar(codePage, NarrowToWideFlags(codePage), text, -1, m_buffer + oldLength, count) != count)
    {
        m_buffer[oldLength] = L'\0';
        return FALSE;
    }
    return TRUE;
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
        sourceLength = GetCharCapacity();
    }

    wchar_t* scratch = nullptr;
    uint64_t destinationChars = 2 * sourceLength;
    for (;;)
    {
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
        if (result < destinationChars)
        {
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
    return static_cast<DWORD>(wcsnlen(m_buffer, GetCharCapacity()));
}

bool CUnicodeString::PointsIntoBuffer(const wchar_t* text) const noexcept
{
    const auto address = reinterpret_cast<uintptr_t>(text);
    const auto begin = reinterpret_cast<uintptr_t>(m_buffer);
    return m_buffer != nullptr && address >= begin && address < begin + m_capacity;
}

}  // namespace OrbRT
