#pragma once

#include <windows.h>

#include <cstdint>

namespace OrbRT
{

class CBuffer;

// Overwrites a block so that the compiler cannot drop the stores as dead.
void WipeMemory(void* data, size_t size) noexcept;

// A heap block for secrets such as a proxy password: every release of its
// memory first overwrites all bytes with zeros, so no secret is left behind in
// freed heap memory.
class CSecureBuffer
{
public:
    CSecureBuffer() noexcept = default;
    ~CSecureBuffer();
    CSecureBuffer(const CSecureBuffer&) = delete;
    CSecureBuffer& operator=(const CSecureBuffer&) = delete;

    // Releases the old block, then allocates size bytes (contents undefined); 0 fails.
    [[nodiscard]] BOOL Allocate(uint32_t size) noexcept;
    // A copy of count bytes; count 0 or null bytes fails and keeps the old block.
    [[nodiscard]] BOOL Assign(const void* bytes, uint32_t count) noexcept;
    // Shrinking wipes the cut tail in place; growing moves to a new block and
    // releases the old one. Size 0 fails.
    [[nodiscard]] BOOL Resize(uint32_t size, BOOL zeroNewBytes) noexcept;
    // Releases this block and takes over the other's block without copying.
    void TakeFrom(CBuffer& other) noexcept;
    void Swap(CSecureBuffer& other) noexcept;
    void Release() noexcept;

    BOOL IsSet() const noexcept { return m_data != nullptr && m_size != 0; }
    BYTE* GetData() const noexcept { return m_data; }
    uint32_t GetSize() const noexcept { return m_size; }

private:
    BYTE* m_data = nullptr;
    uint32_t m_size = 0;
};

}  // namespace OrbRT
