/*
 * Converts a proxy between its fields and a tagged record. ToDescriptor writes the record through
 * a packet writer and FromDescriptor reads the same tags back, with the password scrambled in
 * between. FromPacket only cuts a nested record out of a larger packet, giving bytes that
 * FromDescriptor can parse later.
 */
#include "downloader/ProxySettings.h"

#include "runtime/PacketReader.h"
#include "runtime/PacketWriter.h"

#include <cwchar>

using OrbRT::CPacketReader;
using OrbRT::CPacketWriter;
using OrbRT::CSecureBuffer;
using OrbRT::CUnicodeString;

namespace Downloader
{

BOOL ProxySettings::SetCredential(const wchar_t* password) noexcept
{
    if (password == nullptr || password[0] == L'\0')
    {
        m_credential.Release();
        return TRUE;
    }
    const size_t length = wcslen(password);
    // Keeps the byte count within 31 bits: the longest accepted length, 0x3FFFFFFE, gives
    // 0x7FFFFFFE bytes with its terminator.
    if (length >= 0x7FFFFFFF / sizeof(wchar_t))
        return FALSE;
    return m_credential.Assign(password, static_cast<uint32_t>((length + 1) * sizeof(wchar_t)));
}

BOOL ProxySettings::ToDescriptor(CSecureBuffer& descriptor) const noexcept
{
    if (!IsUsable())
        return FALSE;
    CPacketWriter writer;
    writer.Open(kProxyRecordTag, TRUE);
    if (!writer.WriteString(kProxyAddressTag, m_host.GetString()) || !writer.WriteU32(kProxyPortTag, m_port))
        return FALSE;
    // User and password are written as a pair; a credential without a user is left out of the
    // descriptor.
    if (!m_user.IsEmpty() && (!writer.WriteString(kProxyUsernameTag, m_user.GetString()) ||
                              !writer.WriteScrambledString(kProxyPasswordTag, m_credential)))
        return FALSE;
    CSecureBuffer written;
    if (!writer.WriteBool(kProxyEnabledTag, m_enabled ? 1 : 0) || !writer.Finish(written))
        return FALSE;
    descriptor.Swap(written);
    return TRUE;
}

BOOL ProxySettings::FromDescriptor(const BYTE* bytes, uint32_t length) noexcept
{
    CPacketReader reader;
    if (!reader.Open(kProxyRecordTag, bytes, length))
        return FALSE;
    BOOL enabled = FALSE;
    CUnicodeString host;
    uint16_t port = 0;
    if (!reader.ReadBool(kProxyEnabledTag, enabled) || !reader.ReadRequiredString(kProxyAddressTag, host) ||
        !reader.ReadU16(kProxyPortTag, port))
        return FALSE;
    CUnicodeString user;
    BOOL hasUser = FALSE;
    if (!reader.ReadString(kProxyUsernameTag, user, hasUser))
        return FALSE;
    CSecureBuffer credential;
    // A missing or malformed password leaves the credential empty.
    if (hasUser && !reader.ReadScrambledString(kProxyPasswordTag, credential))
        credential.Release();

    // Nothing from here on can fail, so the fields change together. The swaps leave the old values
    // in the locals, which are destroyed on return.
    m_host.Swap(host);
    m_port = port;
    m_user.Swap(user);
    m_credential.Swap(credential);
    m_enabled = enabled;
    return TRUE;
}

BOOL ProxySettings::FromPacket(CPacketReader& packet, CSecureBuffer& descriptor) noexcept
{
    CPacketReader record;
    BOOL found = FALSE;
    if (!packet.ReadContainer(kProxyRecordTag, record, found))
        return FALSE;
    if (!found)
    {
        descriptor.Release();
        return TRUE;
    }
    // Copies the record's content without looking at its fields, so success here does not mean
    // that FromDescriptor will accept it.
    return record.CopyAll(descriptor);
}

}  // namespace Downloader
