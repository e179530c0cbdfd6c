#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

// Builds packets byte by byte for the tests, independent of CPacketWriter.
namespace OrbRT::PacketBytes
{

using Bytes = std::vector<uint8_t>;

inline Bytes BigEndian32(uint32_t value)
{
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An item whose header states a length of its own choosing.
inline Bytes RawItem(uint32_t statedLength, uint32_t tag, const Bytes& value)
{
    return Cat({BigEndian32(statedLength), BigEndian32(tag), value});
}

inline Bytes Item(uint32_t tag, const Bytes& value)
{
    return RawItem(static_cast<uint32_t>(value.size()), tag, value);
}

// UTF-16 big-endian text followed by the end mark 00 01.
inline Bytes Utf16Value(const wchar_t* text)
{
    Bytes value;
    for (; *text != L'\0'; ++text)
    {
        value.push_back(static_cast<uint8_t>(static_cast<uint16_t>(*text) >> 8));
        value.push_back(static_cast<uint8_t>(*text));
    }
    value.push_back(0x00);
    value.push_back(0x01);
    return value;
}

}  // namespace OrbRT::PacketBytes
