/*
 * Manages one malloc block together with its exact byte count, so each AppendItem reallocates.
 * Pointer and size change together, and the destructor frees whatever block is still held.
 */
#include "runtime/Buffer.h"

#include "runtime/ByteOrder.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace OrbRT
{
namespace
{

constexpr DWORD kItemHeaderSize = 8;

}  // namespace

CBuffer::~CBuffer()
{
    Free();
}

BOOL CBuffer::Allocate(DWORD size) noexcept
{
    if (size == 0)
        return FALSE;
    Free();
    m_data = static_cast<BYTE*>(malloc(size));
    if (m_data == nullptr)
        return FALSE;
    m_size = size;
    return TRUE;
}

BOOL CBuffer::Grow(DWORD size) noexcept
{
    if (size == 0)
        return FALSE;
    // The result stays in a local until it is known to be good: on failure realloc leaves the old
    // block alive, and m_data and m_size still describe it.
    auto* data = static_cast<BYTE*>(realloc(m_data, size));
    if (data == nullptr)
        return FALSE;
    m_data = data;
    m_size = size;
    return TRUE;
}

BOOL CBuffer::AppendItem(const void* value, DWORD length, DWORD tag) noexcept
{
    if (value == nullptr || length == 0 || length > MAXDWORD - kItemHeaderSize - m_size)
        return FALSE;
    const DWORD offset = m_size;
    if (!Grow(offset + kItemHeaderSize + length))
        return FALSE;
    // Three value bytes appended to an empty buffer give 11 bytes: length at 0, tag at 4, value at
    // 8.
    StoreBigEndian32(m_data + offset, length);
    StoreBigEndian32(m_data + offset + 4, tag);
    memcpy(m_data + offset + kItemHeaderSize, value, length);
    return TRUE;
}

void CBuffer::Swap(CBuffer& other) noexcept
{
    std::swap(m_size, other.m_size);
    std::swap(m_data, other.m_data);
}

BYTE* CBuffer::Detach() noexcept
{
    BYTE* const data = m_data;
    m_data = nullptr;
    m_size = 0;
    return data;
}

void CBuffer::Free() noexcept
{
    free(m_data);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace OrbRT
