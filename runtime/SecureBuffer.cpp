/*
 * Owns a malloc block for secrets and passes every block it gives up through Release, which wipes
 * the bytes before freeing them. Assign and a growing Resize fill the new block first and release
 * the old one only once that has succeeded, so a failed allocation leaves the old contents in
 * place. Allocate and TakeFrom release up front.
 */
#include "runtime/SecureBuffer.h"

#include "runtime/Buffer.h"

#include <cstdlib>
#include <cstring>

namespace OrbRT
{

void WipeMemory(void* data, size_t size) noexcept
{
    if (data != nullptr && size != 0)
        SecureZeroMemory(data, size);
}

CSecureBuffer::~CSecureBuffer()
{
    Release();
}

BOOL CSecureBuffer::Allocate(uint32_t size) noexcept
{
    Release();
    if (size == 0)
        return FALSE;
    m_data = static_cast<BYTE*>(malloc(size));
    if (m_data == nullptr)
        return FALSE;
    m_size = size;
    return TRUE;
}

BOOL CSecureBuffer::Assign(const void* bytes, uint32_t count) noexcept
{
    if (bytes == nullptr || count == 0)
        return FALSE;
    // Copy before releasing: the source may lie inside this buffer.
    BYTE* copy = static_cast<BYTE*>(malloc(count));
    if (copy == nullptr)
        return FALSE;
    memcpy(copy, bytes, count);
    Release();
    m_data = copy;
    m_size = count;
    return TRUE;
}

BOOL CSecureBuffer::Resize(uint32_t size, BOOL zeroNewBytes) noexcept
{
    if (size == 0)
        return FALSE;
    if (size <= m_size)
    {
        // Release wipes only m_size bytes, so the tail has to be cleared now: shrinking from 100
        // to 60 zeroes bytes 60 to 99.
        WipeMemory(m_data + size, m_size - size);
        m_size = size;
        return TRUE;
    }
    // Never realloc: it could leave a copy of the secret in the freed block.
    BYTE* grown = static_cast<BYTE*>(malloc(size));
    if (grown == nullptr)
        return FALSE;
    // An unset buffer has a null m_data, which memcpy must not be given.
    if (m_size != 0)
        memcpy(grown, m_data, m_size);
    if (zeroNewBytes)
        memset(grown + m_size, 0, size - m_size);
    Release();
    m_data = grown;
    m_size = size;
    return TRUE;
}

void CSecureBuffer::TakeFrom(CBuffer& other) noexcept
{
    Release();
    // The size is read while other still owns its block. Release ends with free, so the detached
    // block has to come from malloc.
    m_size = other.GetSize();
    m_data = other.Detach();
}

void CSecureBuffer::Swap(CSecureBuffer& other) noexcept
{
    BYTE* const data = m_data;
    const uint32_t size = m_size;
    m_data = other.m_data;
    m_size = other.m_size;
    other.m_data = data;
    other.m_size = size;
}

void CSecureBuffer::Release() noexcept
{
    if (m_data != nullptr)
    {
        WipeMemory(m_data, m_size);
        free(m_data);
    }
    m_data = nullptr;
    m_size = 0;
}

}  // namespace OrbRT
