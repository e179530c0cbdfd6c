#pragma once

#include <windows.h>

#include <cstdint>

namespace OrbRT
{

class CSecureBuffer;
class CUnicodeString;

// The top byte of an item's tag: how its value is encoded.
enum EPacketItemType : uint32_t
{
    kItemContainer = 0x00,
    kItemU32 = 0x01,
    kItemUtf16Text = 0x03,
    kItemScrambled = 0x08,
    kItemBinary = 0x0A,
    kItemBool = 0x0B,
    kItemUtf8Text = 0x0E,
};

constexpr uint32_t GetPacketItemType(uint32_t tag) noexcept
{
    return tag >> 24;
}

// Size of an item's header: big-endian value length, then big-endian tag.
constexpr uint32_t kPacketItemHeaderSize = 8;

// Finds and decodes the items of a packet or container by tag. The reader does
// not own its bytes. Every read checks the item against the bytes that remain,
// so a malformed packet ends the sequence instead of reading past it; the items
// before a malformed one stay readable.
//
// Each typed read comes in two forms: ReadX starts at the first item, ReadNextX
// continues after the current one (for repeated tags).
class CPacketReader
{
public:
    CPacketReader() noexcept = default;

    [[nodiscard]] BOOL Open(uint32_t containerTag, const void* buffer, uint32_t length) noexcept;
    void Rewind() noexcept { m_rewind = true; }
    [[nodiscard]] BOOL FindNext(uint32_t tag) noexcept;

    [[nodiscard]] BOOL ReadU32(uint32_t tag, uint32_t& value) noexcept;
    [[nodiscard]] BOOL ReadNextU32(uint32_t tag, uint32_t& value) noexcept;
    [[nodiscard]] BOOL ReadU16(uint32_t tag, uint16_t& value) noexcept;
    [[nodiscard]] BOOL ReadNextU16(uint32_t tag, uint16_t& value) noexcept;
    [[nodiscard]] BOOL ReadBool(uint32_t tag, BOOL& value) noexcept;
    [[nodiscard]] BOOL ReadNextBool(uint32_t tag, BOOL& value) noexcept;
    // A missing tag succeeds with found = FALSE; a malformed value fails.
    [[nodiscard]] BOOL ReadString(uint32_t tag, CUnicodeString& text, BOOL& found) noexcept;
    [[nodiscard]] BOOL ReadNextString(uint32_t tag, CUnicodeString& text, BOOL& found) noexcept;
    [[nodiscard]] BOOL ReadRequiredString(uint32_t tag, CUnicodeString& text) noexcept;
    [[nodiscard]] BOOL ReadNextRequiredString(uint32_t tag, CUnicodeString& text) noexcept;
    // A missing tag succeeds with found = FALSE; a present one opens container on its value.
    [[nodiscard]] BOOL ReadContainer(uint32_t tag, CPacketReader& container, BOOL& found) noexcept;
    [[nodiscard]] BOOL ReadNextContainer(uint32_t tag, CPacketReader& container, BOOL& found) noexcept;
    [[nodiscard]] BOOL ReadRequiredContainer(uint32_t tag, CPacketReader& container) noexcept;
    [[nodiscard]] BOOL ReadNextRequiredContainer(uint32_t tag, CPacketReader& container) noexcept;
    // Unlike strings and containers, a missing binary tag fails.
    [[nodiscard]] BOOL ReadBinary(uint32_t tag, CSecureBuffer& value, BOOL& found) noexcept;
    [[nodiscard]] BOOL ReadNextBinary(uint32_t tag, CSecureBuffer& value, BOOL& found) noexcept;
    // Unmasks a secret written by CPacketWriter::WriteScrambledString into a
    // NUL-terminated UTF-16 text.
    [[nodiscard]] BOOL ReadScrambledString(uint32_t tag, CSecureBuffer& text) noexcept;

    // A copy of all bytes the reader covers; an empty reader empties the output.
    [[nodiscard]] BOOL CopyAll(CSecureBuffer& bytes) const noexcept;

    uint32_t GetContainerTag() const noexcept { return m_containerTag; }
    const BYTE* GetBuffer() const noexcept { return m_buffer; }
    uint32_t GetLength() const noexcept { return m_length; }

private:
    BOOL ReadItemAt(uint32_t offset) noexcept;
    // Finds the tag from the first item, or after the current one.
    BOOL Find(BOOL fromFirst, uint32_t tag) noexcept;
    BOOL FindU32(BOOL fromFirst, uint32_t type, uint32_t tag, uint32_t& value) noexcept;
    BOOL FindU16(BOOL fromFirst, uint32_t tag, uint16_t& value) noexcept;
    BOOL FindBool(BOOL fromFirst, uint32_t tag, BOOL& value) noexcept;
    BOOL CurrentString(CUnicodeString& text) const noexcept;
    BOOL FindString(BOOL fromFirst, uint32_t tag, CUnicodeString& text, BOOL& found) noexcept;
    BOOL FindContainer(BOOL fromFirst, uint32_t tag, CPacketReader& container, BOOL& found) noexcept;
    BOOL FindBinary(BOOL fromFirst, uint32_t tag, CSecureBuffer& value, BOOL& found) noexcept;

    uint32_t m_containerTag = 0;
    const BYTE* m_buffer = nullptr;
    uint32_t m_length = 0;
    uint32_t m_position = 0;
    const BYTE* m_value = nullptr;
    uint32_t m_valueLength = 0;
    uint32_t m_tag = 0;
    bool m_rewind = true;
};

}  // namespace OrbRT
