/*
 * Walks a byte range of length-prefixed, tagged items and decodes their values. The typed reads go
 * through Find and FindNext to ReadItemAt, which checks one item and makes it the current one; the
 * decoders then work on that current value. The position is shared by all reads, so a search for
 * one tag also moves the start of the next ReadNext call for another. Containers are opened as
 * further readers over the same memory, so the bytes must outlive them all.
 */
#include "runtime/PacketReader.h"

#include "runtime/ByteOrder.h"
#include "runtime/SecureBuffer.h"
#include "runtime/UnicodeString.h"

namespace OrbRT
{
namespace
{

// UTF-16 text items end in the code unit 0x0001, not in a NUL.
constexpr BYTE kUtf16EndMark[2] = {0x00, 0x01};

}  // namespace

BOOL CPacketReader::Open(uint32_t containerTag, const void* buffer, uint32_t length) noexcept
{
    // A refused Open changes nothing, so a reader used before still covers its old bytes.
    if (buffer == nullptr || length == 0)
        return FALSE;
    m_containerTag = containerTag;
    m_buffer = static_cast<const BYTE*>(buffer);
    m_length = length;
    m_position = 0;
    m_value = nullptr;
    m_valueLength = 0;
    m_tag = 0;
    m_rewind = true;
    return TRUE;
}

BOOL CPacketReader::ReadItemAt(uint32_t offset) noexcept
{
    // The offset is compared first so that the unsigned subtraction cannot wrap. With 20 bytes and
    // offset 0, the header leaves room for a value of at most 12; a value of 4 puts the next item
    // at offset 12.
    if (offset >= m_length || m_length - offset < kPacketItemHeaderSize)
        return FALSE;
    const BYTE* const header = m_buffer + offset;
    const uint32_t valueLength = LoadBigEndian32(header);
    // An empty value ends the sequence like a malformed one. The decoders rely on this when they
    // index back from the end of the value. On failure the current item and position stay as they
    // were.
    if (valueLength == 0 || valueLength > m_length - offset - kPacketItemHeaderSize)
        return FALSE;
    m_value = header + kPacketItemHeaderSize;
    m_valueLength = valueLength;
    m_tag = LoadBigEndian32(header + 4);
    m_position = offset + kPacketItemHeaderSize + valueLength;
    return TRUE;
}

BOOL CPacketReader::FindNext(uint32_t tag) noexcept
{
    if (m_buffer == nullptr)
        return FALSE;
    BOOL found;
    // The flag lets Rewind leave the current value in place until the next search.
    if (m_rewind)
    {
        m_rewind = false;
        found = ReadItemAt(0);
    }
    else
    {
        found = ReadItemAt(m_position);
    }
    // Items with other tags are skipped for good. After a search without a match the reader stands
    // on the last readable item, so further FindNext calls fail until a rewind.
    while (found && m_tag != tag)
        found = ReadItemAt(m_position);
    return found;
}

BOOL CPacketReader::Find(BOOL fromFirst, uint32_t tag) noexcept
{
    if (fromFirst)
        Rewind();
    return FindNext(tag);
}

BOOL CPacketReader::FindU32(BOOL fromFirst, uint32_t type, uint32_t tag, uint32_t& value) noexcept
{
    // The type in the requested tag is checked before searching, so a tag of the wrong type does
    // not move the reader. A value of the wrong length does leave it on that item.
    if (GetPacketItemType(tag) != type || !Find(fromFirst, tag) || GetPacketItemType(m_tag) != type ||
        m_valueLength != 4)
        return FALSE;
    value = LoadBigEndian32(m_value);
    return TRUE;
}

BOOL CPacketReader::FindU16(BOOL fromFirst, uint32_t tag, uint16_t& value) noexcept
{
    uint32_t wide = 0;
    // 16-bit numbers travel as 32-bit items; 0x10000 is refused here rather than cut down to 0.
    if (!FindU32(fromFirst, kItemU32, tag, wide) || wide > 0xFFFF)
        return FALSE;
    value = static_cast<uint16_t>(wide);
    return TRUE;
}

BOOL CPacketReader::FindBool(BOOL fromFirst, uint32_t tag, BOOL& value) noexcept
{
    uint32_t raw = 0;
    if (!FindU32(fromFirst, kItemBool, tag, raw))
        return FALSE;
    value = raw != 0 ? TRUE : FALSE;
    return TRUE;
}

BOOL CPacketReader::ReadU32(uint32_t tag, uint32_t& value) noexcept
{
    return FindU32(TRUE, kItemU32, tag, value);
}

BOOL CPacketReader::ReadNextU32(uint32_t tag, uint32_t& value) noexcept
{
    return FindU32(FALSE, kItemU32, tag, value);
}

BOOL CPacketReader::ReadU16(uint32_t tag, uint16_t& value) noexcept
{
    return FindU16(TRUE, tag, value);
}

BOOL CPacketReader::ReadNextU16(uint32_t tag, uint16_t& value) noexcept
{
    return FindU16(FALSE, tag, value);
}

BOOL CPacketReader::ReadBool(uint32_t tag, BOOL& value) noexcept
{
    return FindBool(TRUE, tag, value);
}

BOOL CPacketReader::ReadNextBool(uint32_t tag, BOOL& value) noexcept
{
    return FindBool(FALSE, tag, value);
}

BOOL CPacketReader::CurrentString(CUnicodeString& text) const noexcept
{
    CUnicodeString decoded;
    if (GetPacketItemType(m_tag) == kItemUtf16Text)
    {
        // The length is nonzero and even here, so at least one code unit exists to compare with
        // the end mark.
        if (m_valueLength % 2 != 0 || m_value[m_valueLength - 2] != kUtf16EndMark[0] ||
            m_value[m_valueLength - 1] != kUtf16EndMark[1])
            return FALSE;
        // The end mark is not part of the text: the bytes 00 41 00 01 give a count of 1 and the
        // text "A", and 00 01 alone gives a count of 0.
        const uint32_t count = m_valueLength / 2 - 1;
        if (!decoded.Reserve(count))
            return FALSE;
        wchar_t* const characters = decoded.GetBuffer();
        for (uint32_t i = 0; i < count; ++i)
            characters[i] = static_cast<wchar_t>((m_value[2 * i] << 8) | m_value[2 * i + 1]);
    }
    else if (GetPacketItemType(m_tag) == kItemUtf8Text)
    {
        // AssignNarrow gets no length, so the final NUL is what keeps it inside the value.
        if (m_value[m_valueLength - 1] != '\0' ||
            !decoded.AssignNarrow(reinterpret_cast<const char*>(m_value), CP_UTF8))
            return FALSE;
    }
    else
    {
        return FALSE;
    }
    // Decoding into a local and swapping last leaves the caller's text unchanged on failure.
    text.Swap(decoded);
    return TRUE;
}

BOOL CPacketReader::FindString(BOOL fromFirst, uint32_t tag, CUnicodeString& text, BOOL& found) noexcept
{
    const uint32_t type = GetPacketItemType(tag);
    if (type != kItemUtf16Text && type != kItemUtf8Text)
        return FALSE;
    // A sequence cut short by a malformed item also counts as not found, since the search cannot
    // tell the two apart.
    if (!Find(fromFirst, tag))
    {
        found = FALSE;
        return TRUE;
    }
    if (!CurrentString(text))
        return FALSE;
    found = TRUE;
    return TRUE;
}

BOOL CPacketReader::ReadString(uint32_t tag, CUnicodeString& text, BOOL& found) noexcept
{
    return FindString(TRUE, tag, text, found);
}

BOOL CPacketReader::ReadNextString(uint32_t tag, CUnicodeString& text, BOOL& found) noexcept
{
    return FindString(FALSE, tag, text, found);
}

BOOL CPacketReader::ReadRequiredString(uint32_t tag, CUnicodeString& text) noexcept
{
    BOOL found = FALSE;
    return FindString(TRUE, tag, text, found) && found;
}

BOOL CPacketReader::ReadNextRequiredString(uint32_t tag, CUnicodeString& text) noexcept
{
    BOOL found = FALSE;
    return FindString(FALSE, tag, text, found) && found;
}

BOOL CPacketReader::FindContainer(BOOL fromFirst, uint32_t tag, CPacketReader& container, BOOL& found) noexcept
{
    if (GetPacketItemType(tag) != kItemContainer)
        return FALSE;
    if (!Find(fromFirst, tag))
    {
        found = FALSE;
        return TRUE;
    }
    if (!container.Open(tag, m_value, m_valueLength))
        return FALSE;
    found = TRUE;
    return TRUE;
}

BOOL CPacketReader::ReadContainer(uint32_t tag, CPacketReader& container, BOOL& found) noexcept
{
    return FindContainer(TRUE, tag, container, found);
}

BOOL CPacketReader::ReadNextContainer(uint32_t tag, CPacketReader& container, BOOL& found) noexcept
{
    return FindContainer(FALSE, tag, container, found);
}

BOOL CPacketReader::ReadRequiredContainer(uint32_t tag, CPacketReader& container) noexcept
{
    BOOL found = FALSE;
    return FindContainer(TRUE, tag, container, found) && found;
}

BOOL CPacketReader::ReadNextRequiredContainer(uint32_t tag, CPacketReader& container) noexcept
{
    BOOL found = FALSE;
    return FindContainer(FALSE, tag, container, found) && found;
}

BOOL CPacketReader::FindBinary(BOOL fromFirst, uint32_t tag, CSecureBuffer& value, BOOL& found) noexcept
{
    const uint32_t type = GetPacketItemType(tag);
    if (type != kItemScrambled && type != kItemBinary)
        return FALSE;
    // When this fails, found tells why: FALSE for a missing tag, TRUE for a copy that failed. A
    // tag of the wrong type returns earlier and leaves found unwritten.
    found = Find(fromFirst, tag);
    return found && value.Assign(m_value, m_valueLength);
}

BOOL CPacketReader::ReadBinary(uint32_t tag, CSecureBuffer& value, BOOL& found) noexcept
{
    return FindBinary(TRUE, tag, value, found);
}

BOOL CPacketReader::ReadNextBinary(uint32_t tag, CSecureBuffer& value, BOOL& found) noexcept
{
    return FindBinary(FALSE, tag, value, found);
}

BOOL CPacketReader::ReadScrambledString(uint32_t tag, CSecureBuffer& text) noexcept
{
    CSecureBuffer scrambled;
    BOOL found = FALSE;
    // A multiple of 4 splits into two halves of whole UTF-16 units. Items are never empty, so each
    // half has at least the 2 bytes tested below.
    if (!ReadBinary(tag, scrambled, found) || scrambled.GetSize() % 4 != 0)
        return FALSE;
    const uint32_t half = scrambled.GetSize() / 2;
    BYTE* const bytes = scrambled.GetData();
    // The second half is the mask for the first: with 8 bytes, bytes 0 to 3 are XORed with bytes 4
    // to 7, and only the first 4 are kept.
    for (uint32_t i = 0; i < half; ++i)
        bytes[i] ^= bytes[half + i];
    if (!scrambled.Resize(half, FALSE))
        return FALSE;
    // The sender may or may not have included the text's terminating NUL unit.
    if ((bytes[half - 2] != 0 || bytes[half - 1] != 0) && !scrambled.Resize(half + 2, TRUE))
        return FALSE;
    text.Swap(scrambled);
    return TRUE;
}

BOOL CPacketReader::CopyAll(CSecureBuffer& bytes) const noexcept
{
    // Open refuses empty input, so this is a reader that was never opened. The copy below does not
    // depend on the read position.
    if (m_buffer == nullptr || m_length == 0)
    {
        bytes.Release();
        return TRUE;
    }
    return bytes.Assign(m_buffer, m_length);
}

}  // namespace OrbRT
