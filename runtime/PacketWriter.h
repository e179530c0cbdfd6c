#pragma once

#include "runtime/Buffer.h"

#include <windows.h>

#include <cstdint>

namespace OrbRT
{

class CSecureBuffer;

// Appends tagged items to a growing buffer: the value of the container named at
// Open. Once the writer is sensitive (asked for at Open, or after the first
// binary item), no old copy of the written bytes is ever left in freed memory:
// each append moves the items to a fresh block and wipes the old one.
class CPacketWriter
{
public:
    CPacketWriter() noexcept = default;
    ~CPacketWriter();
    CPacketWriter(const CPacketWriter&) = delete;
    CPacketWriter& operator=(const CPacketWriter&) = delete;

    // Starts the value of a container; a container tag of 0 leaves the writer closed.
    void Open(uint32_t containerTag, BOOL sensitive) noexcept;

    [[nodiscard]] BOOL WriteU32(uint32_t tag, uint32_t value) noexcept;
    [[nodiscard]] BOOL WriteBool(uint32_t tag, uint32_t value) noexcept;
    // UTF-16 big-endian ending in 00 01 (tag type 0x03) or UTF-8 with its NUL
    // (type 0x0E; an empty text cannot be written in that form).
    [[nodiscard]] BOOL WriteString(uint32_t tag, const wchar_t* text) noexcept;
    [[nodiscard]] BOOL WriteBinary(uint32_t tag, const void* bytes, uint32_t count) noexcept;
    // Masks a secret with as many random bytes: the item holds the text XOR
    // the random bytes, followed by the random bytes.
    [[nodiscard]] BOOL WriteScrambledString(uint32_t tag, const CSecureBuffer& text) noexcept;

    // Hands the items written so far to the output without copying and closes the writer.
    [[nodiscard]] BOOL Finish(CSecureBuffer& items) noexcept;

    BOOL IsOpen() const noexcept { return m_containerTag != 0; }

private:
    BOOL Append(uint32_t tag, const void* value, uint32_t length) noexcept;
    BOOL WriteNumber(uint32_t tag, uint32_t type, uint32_t value) noexcept;
    void DiscardOutput() noexcept;

    BOOL m_sensitive = FALSE;
    CBuffer m_output;
    uint32_t m_containerTag = 0;
};

}  // namespace OrbRT
