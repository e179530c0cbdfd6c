#pragma once

#include <windows.h>

#include <cstdint>

namespace OrbRT
{

// Tagged packets carry every integer big-endian, whatever the machine's order.
inline void StoreBigEndian32(BYTE* bytes, uint32_t value) noexcept
{
    bytes[0] = static_cast<BYTE>(value >> 24);
    bytes[1] = static_cast<BYTE>(value >> 16);
    bytes[2] = static_cast<BYTE>(value >> 8);
    bytes[3] = static_cast<BYTE>(value);
}

inline uint32_t LoadBigEndian32(const BYTE* bytes) noexcept
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

}  // namespace OrbRT
