/*
 * Builds the packets as byte vectors, including incomplete or odd ones that a host might send.
 * Items go through a packet writer into a secure buffer and are copied from there to the caller's
 * vector; a container gets its header of size and tag in front of its items. Each builder clears
 * the vector only after its first items are finished, so an early failure leaves the old content.
 * After a false return the packet must not be used, since the initialisation packet may be partly
 * filled by then.
 */
#include "HostPackets.h"

#include "updater/include/ZelClientExt.h"

#include "downloader/ProxySettings.h"

#include "runtime/PacketWriter.h"
#include "runtime/SecureBuffer.h"

namespace ZelHost
{
namespace
{

// Arbitrary placeholder for an otherwise empty container: the format has no empty items.
constexpr uint32_t kFillerTag = 0x01000001;

// Writes the highest byte first: 0x0000124F becomes 00 00 12 4F. The shift is signed so that the
// loop can end when it drops to -8.
void AppendBigEndian32(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<BYTE>(value >> shift));
}

void AppendBytes(Bytes& out, const OrbRT::CSecureBuffer& bytes)
{
    out.insert(out.end(), bytes.GetData(), bytes.GetData() + bytes.GetSize());
}

// The writer has no nested containers: the container's header goes in by hand.
void AppendContainer(Bytes& out, uint32_t tag, const OrbRT::CSecureBuffer& items)
{
    // The size counts the items alone, not the eight bytes of this header, and comes before the
    // tag.
    AppendBigEndian32(out, items.GetSize());
    AppendBigEndian32(out, tag);
    AppendBytes(out, items);
}

bool BuildProxyDescriptor(const ProxyFields& fields, OrbRT::CSecureBuffer& descriptor)
{
    Downloader::ProxySettings proxy;
    if (!proxy.SetHost(fields.host.c_str()) || !proxy.SetUser(fields.user.c_str()) ||
        !proxy.SetCredential(fields.password.c_str()))
        return false;
    proxy.SetPort(fields.port);
    proxy.SetEnabled(fields.enabled ? TRUE : FALSE);
    if (proxy.ToDescriptor(descriptor))
        return true;
    // A record the descriptor refuses (enabled without a host, say) is still
    // what a host might send: write its items directly.
    OrbRT::CPacketWriter writer;
    writer.Open(Downloader::kProxyRecordTag, TRUE);
    // This fallback carries address, port and the enabled flag; user and password are not written.
    return writer.WriteString(Downloader::kProxyAddressTag, fields.host.c_str()) &&
           writer.WriteU32(Downloader::kProxyPortTag, fields.port) &&
           writer.WriteBool(Downloader::kProxyEnabledTag, fields.enabled ? 1 : 0) && writer.Finish(descriptor);
}

}  // namespace

// A field whose flag is off is left out entirely, which is not the same as an empty string. Client
// type, key path and upgrade code are plain items of the root; version and proxy follow as
// containers.
bool BuildInitPacket(const InitFields& fields, Bytes& packet)
{
    OrbRT::CPacketWriter writer;
    writer.Open(ZEL_TAG_INIT_ROOT, FALSE);
    if (fields.hasClientType && !writer.WriteU32(ZEL_TAG_CLIENT_TYPE, fields.clientType))
        return false;
    if (fields.hasHostKeyPath && !writer.WriteString(ZEL_TAG_HOST_KEY_PATH, fields.hostKeyPath.c_str()))
        return false;
    if (fields.hasUpgradeCode && !writer.WriteString(ZEL_TAG_UPGRADE_CODE, fields.upgradeCode.c_str()))
        return false;
    // Only the three plain items count here. The writer is finished before the containers are
    // appended, so it needs a filler even when a version or proxy follows.
    if (!fields.hasClientType && !fields.hasHostKeyPath && !fields.hasUpgradeCode &&
        !writer.WriteU32(kFillerTag, 0))
        return false;
    OrbRT::CSecureBuffer items;
    if (!writer.Finish(items))
        return false;
    packet.clear();
    // The root's own items go in bare, without a size and tag in front.
    AppendBytes(packet, items);
    if (fields.hasHostVersion)
    {
        OrbRT::CPacketWriter version;
        version.Open(ZEL_TAG_HOST_VERSION_CONTAINER, FALSE);
        OrbRT::CSecureBuffer versionItems;
        if (!version.WriteString(ZEL_TAG_VERSION, fields.hostVersion.c_str()) || !version.Finish(versionItems))
            return false;
        AppendContainer(packet, ZEL_TAG_HOST_VERSION_CONTAINER, versionItems);
    }
    if (fields.hasProxy)
    {
        OrbRT::CSecureBuffer descriptor;
        if (!BuildProxyDescriptor(fields.proxy, descriptor))
            return false;
        AppendContainer(packet, ZEL_TAG_PROXY_CONTAINER, descriptor);
    }
    return true;
}

// Writes version, URL and size once, then one item with the same tag for each extra certificate
// URL. An empty list simply adds none.
bool BuildUpdatePacket(const UpdateFields& fields, Bytes& packet)
{
    OrbRT::CPacketWriter writer;
    writer.Open(ZEL_TAG_UPDATE_CONTAINER, FALSE);
    if (!writer.WriteString(ZEL_TAG_VERSION, fields.version.c_str()) ||
        !writer.WriteString(ZEL_TAG_UPDATE_URL, fields.url.c_str()) ||
        !writer.WriteU32(ZEL_TAG_UPDATE_FILE_SIZE, fields.fileSize))
        return false;
    for (const std::wstring& url : fields.extraCertUrls)
    {
        if (!writer.WriteString(ZEL_TAG_EXTRA_CERT_URL, url.c_str()))
            return false;
    }
    OrbRT::CSecureBuffer items;
    if (!writer.Finish(items))
        return false;
    packet.clear();
    AppendContainer(packet, ZEL_TAG_UPDATE_CONTAINER, items);
    return true;
}

// The filler is there because the container could not be finished without an item; the container's
// tag alone carries the message.
bool BuildNoUpdatePacket(Bytes& packet)
{
    OrbRT::CPacketWriter writer;
    writer.Open(ZEL_TAG_NO_UPDATE_CONTAINER, FALSE);
    OrbRT::CSecureBuffer items;
    if (!writer.WriteU32(kFillerTag, 0) || !writer.Finish(items))
        return false;
    packet.clear();
    AppendContainer(packet, ZEL_TAG_NO_UPDATE_CONTAINER, items);
    return true;
}

bool BuildEmptyUpdatePacket(Bytes& packet)
{
    OrbRT::CPacketWriter writer;
    writer.Open(ZEL_TAG_UPDATE_ROOT, FALSE);
    OrbRT::CSecureBuffer items;
    if (!writer.WriteU32(kFillerTag, 0) || !writer.Finish(items))
        return false;
    packet.clear();
    // Appended without a container header, so the filler lies directly at root level and neither
    // update container is present.
    AppendBytes(packet, items);
    return true;
}

}  // namespace ZelHost
