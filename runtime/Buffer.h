#pragma once

#include <windows.h>

namespace OrbRT
{

// A plain block of bytes on the C heap: its size and data, or 0 and null.
class CBuffer
{
public:
    CBuffer() noexcept = default;
    ~CBuffer();
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    // Replaces the block by a new one of exactly size bytes (contents undefined).
    [[nodiscard]] BOOL Allocate(DWORD size) noexcept;
    // Reallocates to size bytes, keeping the leading bytes.
    [[nodiscard]] BOOL Grow(DWORD size) noexcept;
    // Appends one tagged item: length and tag as 32-bit big-endian, then the value.
    [[nodiscard]] BOOL AppendItem(const void* value, DWORD length, DWORD tag) noexcept;
    void Swap(CBuffer& other) noexcept;
    void Free() noexcept;
    // Hands the block to the caller (who frees it with free()) and leaves this buffer empty.
    [[nodiscard]] BYTE* Detach() noexcept;

    BYTE* GetData() const noexcept { return m_data; }
    DWORD GetSize() const noexcept { return m_size; }

private:
    DWORD m_size = 0;
    BYTE* m_data = nullptr;
};

}  // namespace OrbRT
