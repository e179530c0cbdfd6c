/*
 * Builds the value of one tagged container in memory, item by item. Open must come first, then the
 * typed writes, then Finish, which hands the bytes over and closes the writer. Each typed write
 * checks that the item type held in the tag matches, encodes its value and goes through Append.
 * The container tag itself is not put into the output; nonzero, it marks the writer as open. The
 * sensitive flag decides how blocks are grown and released.
 */
#include "runtime/PacketWriter.h"

#include "runtime/ByteOrder.h"
#include "runtime/PacketReader.h"
#include "runtime/SecureBuffer.h"
#include "runtime/SystemFunctions.h"
#include "runtime/TextConversion.h"

#include <cstring>
#include <cwchar>

namespace OrbRT
{
namespace
{

// Zeros, then 0xFF, then zeros again before the block goes back to the heap.
void WipeAndFree(CBuffer& buffer) noexcept
{
    if (buffer.GetData() != nullptr)
    {
        WipeMemory(buffer.GetData(), buffer.GetSize());
        memset(buffer.GetData(), 0xFF, buffer.GetSize());
        WipeMemory(buffer.GetData(), buffer.GetSize());
    }
    buffer.Free();
}

}  // namespace

CPacketWriter::~CPacketWriter()
{
    DiscardOutput();
}

void CPacketWriter::DiscardOutput() noexcept
{
    if (m_sensitive)
        WipeAndFree(m_output);
    else
        m_output.Free();
}

void CPacketWriter::Open(uint32_t containerTag, BOOL sensitive) noexcept
{
    // Must run before the flag is replaced: the old flag decides whether the old output is wiped.
    DiscardOutput();
    m_containerTag = containerTag;
    m_sensitive = sensitive;
}

BOOL CPacketWriter::Append(uint32_t tag, const void* value, uint32_t length) noexcept
{
    if (!IsOpen())
        return FALSE;
    if (!m_sensitive || m_output.GetData() == nullptr)
        return m_output.AppendItem(value, length, tag);

    // A realloc could leave the old contents behind in freed memory: build the
    // new block separately and wipe the old one.
    const uint32_t oldSize = m_output.GetSize();
    CBuffer grown;
    // AppendItem runs while the first oldSize bytes are still unset, so growing this block moves
    // no earlier items. A failure here leaves m_output as it was.
    if (!grown.Allocate(oldSize) || !grown.AppendItem(value, length, tag))
        return FALSE;
    memcpy(grown.GetData(), m_output.GetData(), oldSize);
    WipeAndFree(m_output);
    m_output.Swap(grown);
    return TRUE;
}

BOOL CPacketWriter::WriteNumber(uint32_t tag, uint32_t type, uint32_t value) noexcept
{
    if (GetPacketItemType(tag) != type)
        return FALSE;
    BYTE bytes[4];
    // The value 0x102 is stored as 00 00 01 02. A Boolean takes the same four bytes and is not
    // reduced to 0 or 1.
    StoreBigEndian32(bytes, value);
    return Append(tag, bytes, sizeof(bytes));
}

BOOL CPacketWriter::WriteU32(uint32_t tag, uint32_t value) noexcept
{
    return WriteNumber(tag, kItemU32, value);
}

BOOL CPacketWriter::WriteBool(uint32_t tag, uint32_t value) noexcept
{
    return WriteNumber(tag, kItemBool, value);
}

BOOL CPacketWriter::WriteString(uint32_t tag, const wchar_t* text) noexcept
{
    if (text == nullptr || !IsOpen())
        return FALSE;
    CBuffer encoded;
    switch (GetPacketItemType(tag))
    {
    case kItemUtf16Text:
    {
        const size_t length = wcslen(text);
        // The largest length let through, 0x7FFFFFFE, needs 0xFFFFFFFE bytes; one more would wrap
        // the 32-bit count to 0.
        if (length >= 0x7FFFFFFF)
            return FALSE;
        const uint32_t byteCount = static_cast<uint32_t>(length + 1) * 2;
        if (!encoded.Allocate(byteCount))
            return FALSE;
        BYTE* const bytes = encoded.GetData();
        for (size_t i = 0; i < length; ++i)
        {
            bytes[2 * i] = static_cast<BYTE>(static_cast<uint16_t>(text[i]) >> 8);
            bytes[2 * i + 1] = static_cast<BYTE>(text[i]);
        }
        // The end mark takes the place of a NUL: "AB" becomes 00 41 00 42 00 01, and an empty text
        // just 00 01.
        bytes[byteCount - 2] = 0x00;
        bytes[byteCount - 1] = 0x01;
        break;
    }
    case kItemUtf8Text:
        if (!ToMultiByte(text, encoded, CP_UTF8))
            return FALSE;
        break;
    default:
        return FALSE;
    }
    return Append(tag, encoded.GetData(), encoded.GetSize());
}

BOOL CPacketWriter::WriteBinary(uint32_t tag, const void* bytes, uint32_t count) noexcept
{
    const uint32_t type = GetPacketItemType(tag);
    if ((type != kItemScrambled && type != kItemBinary) || bytes == nullptr || count == 0 || !IsOpen())
        return FALSE;
    // Set before Append, so that this item already goes into a fresh block and the old one is
    // wiped.
    m_sensitive = TRUE;
    return Append(tag, bytes, count);
}

BOOL CPacketWriter::WriteScrambledString(uint32_t tag, const CSecureBuffer& text) noexcept
{
    const uint32_t size = text.GetSize();
    // The item is twice as long as the text, so the size limit keeps 2 * size within 32 bits.
    if (GetPacketItemType(tag) != kItemScrambled || !text.IsSet() || size > 0x7FFFFFFF)
        return FALSE;
    CSecureBuffer masked;
    if (!masked.Allocate(2 * size))
        return FALSE;
    BYTE* const bytes = masked.GetData();
    memcpy(bytes, text.GetData(), size);
    if (!GenerateRandom(bytes + size, size))
        return FALSE;
    // A 16-byte text gives a 32-byte item; XORing its two halves gives the text back.
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] ^= bytes[size + i];
    return WriteBinary(tag, bytes, 2 * size);
}

BOOL CPacketWriter::Finish(CSecureBuffer& items) noexcept
{
    if (!IsOpen())
        return FALSE;
    items.TakeFrom(m_output);
    m_containerTag = 0;
    m_sensitive = FALSE;
    return TRUE;
}

}  // namespace OrbRT
