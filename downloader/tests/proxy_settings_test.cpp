/*
 * Checks how proxy settings are written to, read from and found in tagged binary descriptors.
 * Small helpers build the expected items byte by byte, so the writer and the parser are each held
 * to a fixed layout and not just to each other. One test also sends settings through ToDescriptor
 * and back through FromDescriptor. Both directions must leave their target untouched on failure:
 * the parser its settings, the writer its output buffer. Passwords are compared through
 * SameCredential, which keeps them out of test output.
 */
#include "downloader/ProxySettings.h"

#include "runtime/PacketReader.h"
#include "runtime/SecureBuffer.h"
#include "runtime/tests/PacketBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Downloader
{
namespace
{

using namespace OrbRT::PacketBytes;
using OrbRT::CPacketReader;
using OrbRT::CSecureBuffer;

Bytes ToBytes(const CSecureBuffer& buffer)
{
    // Copies exactly GetSize() bytes, so comparing the results checks length and content together;
    // an empty buffer becomes an empty vector.
    return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

// Compares without printing: the buffers hold passwords.
bool SameCredential(const CSecureBuffer& credential, const wchar_t* password)
{
    // Null stands for "no credential", which differs from any text, even an empty one.
    if (password == nullptr)
        return !credential.IsSet();
    // The terminator is part of the credential: "pw" counts as 3 units, 6 bytes. The size is
    // compared first, so memcmp cannot read past a shorter buffer.
    const size_t size = (wcslen(password) + 1) * sizeof(wchar_t);
    return credential.GetSize() == size && memcmp(credential.GetData(), password, size) == 0;
}

Bytes Address(const wchar_t* host)
{
    return Item(kProxyAddressTag, Utf16Value(host));
}

// Takes 32 bits, wider than a real port, so that a case can encode 65536 and see it refused.
Bytes Port(uint32_t port)
{
    return Item(kProxyPortTag, BigEndian32(port));
}

Bytes Enabled(uint32_t enabled)
{
    return Item(kProxyEnabledTag, BigEndian32(enabled));
}

Bytes Username(const wchar_t* user)
{
    return Item(kProxyUsernameTag, Utf16Value(user));
}

// "pw" with its terminator, masked with the bytes 01 02 03 04 05 06.
Bytes Password()
{
    // The value is the masked text followed by the mask itself, so it is twice as long as the
    // text: 6 + 6 = 12 bytes. XOR of the two halves gives the text back, for example 0x71 ^ 1 =
    // 0x70, which is 'p'.
    return Item(kProxyPasswordTag, {'p' ^ 1, 0 ^ 2, 'w' ^ 3, 0 ^ 4, 0 ^ 5, 0 ^ 6, 1, 2, 3, 4, 5, 6});
}

// Works on its own copy, so the caller's bytes stay whole. The input must not be empty, as
// pop_back needs an element.
Bytes WithoutLastByte(Bytes bytes)
{
    bytes.pop_back();
    return bytes;
}

// Fixes the order address, port, enabled. The credential is set here without a user, and must then
// be left out of the descriptor.
TEST(ProxySettingsTest, DescriptorWithoutUserHasThreeElements)
{
    ProxySettings proxy;
    ASSERT_TRUE(proxy.SetHost(L"proxy"));
    proxy.SetPort(8080);
    proxy.SetEnabled(TRUE);
    ASSERT_TRUE(proxy.SetCredential(L"unused"));
    CSecureBuffer descriptor;
    ASSERT_TRUE(proxy.ToDescriptor(descriptor));
    const Bytes expected = Cat({Address(L"proxy"), Port(8080), Enabled(1)});
    EXPECT_EQ(expected, ToBytes(descriptor));
    // Pins the encoded size independently of the comparison above: a five-character host makes a
    // 20-byte item, 12 bytes beyond the first 8.
    EXPECT_EQ(12u, Address(L"proxy").size() - 8);
}

// Writes the same settings twice. The password bytes must differ between the two descriptors, yet
// each must parse back to the same settings, non-ASCII characters and the disabled state included.
TEST(ProxySettingsTest, PasswordIsMaskedFreshlyForEachDescriptor)
{
    ProxySettings proxy;
    ASSERT_TRUE(proxy.SetHost(L"10.0.0.1"));
    proxy.SetPort(3128);
    ASSERT_TRUE(proxy.SetUser(L"j\u00FCrgen"));
    ASSERT_TRUE(proxy.SetCredential(L"pa\u00DFword"));
    proxy.SetEnabled(FALSE);

    CSecureBuffer descriptors[2];
    Bytes masked[2];
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(proxy.ToDescriptor(descriptors[i]));
        CPacketReader reader;
        ASSERT_TRUE(reader.Open(0, descriptors[i].GetData(), descriptors[i].GetSize()));
        CSecureBuffer value;
        BOOL found = FALSE;
        ASSERT_TRUE(reader.ReadBinary(kProxyPasswordTag, value, found));
        // Masked text plus mask: seven characters and the terminator take 16 bytes, so the value
        // has 32.
        EXPECT_EQ(2 * proxy.GetCredential().GetSize(), value.GetSize());
        masked[i] = ToBytes(value);

        ProxySettings parsed;
        ASSERT_TRUE(parsed.FromDescriptor(descriptors[i].GetData(), descriptors[i].GetSize()));
        EXPECT_STREQ(L"10.0.0.1", parsed.GetHost().GetString());
        EXPECT_EQ(3128, parsed.GetPort());
        EXPECT_STREQ(L"j\u00FCrgen", parsed.GetUser().GetString());
        EXPECT_FALSE(parsed.IsEnabled());
        EXPECT_TRUE(SameCredential(parsed.GetCredential(), L"pa\u00DFword"));
    }
    // Compared as a bool because EXPECT_NE would print both byte vectors on failure, and each
    // holds the mask beside the masked password.
    EXPECT_FALSE(masked[0] == masked[1]);
}

// Runs each descriptor against settings that are already filled in, so a case shows both what a
// good parse replaces or clears and that a bad one changes nothing.
TEST(ProxySettingsTest, ParsingDescriptors)
{
    struct Case
    {
        const char* name;
        Bytes descriptor;
        bool ok;
        const wchar_t* host;
        uint16_t port;
        const wchar_t* user;
        const wchar_t* password;  // null: no credential
        BOOL enabled;
    };
    // Lacks the enabled item on purpose: each case adds its own ending, and base alone is the case
    // that must fail for want of it.
    const Bytes base = Cat({Address(L"proxy"), Port(8080)});
    // Address, port and enabled are required, and a malformed one fails the parse. The port must
    // be four bytes wide: 0x1F 0x90 is 8080 but is refused at two. A malformed user name is fatal
    // as well, while a malformed password only leaves the credential unset: six bytes split into
    // halves of three, which cannot be whole UTF-16 units.
    const Case cases[] = {
        {"no user", Cat({base, Enabled(1)}), true, L"proxy", 8080, L"", nullptr, TRUE},
        {"disabled", Cat({base, Enabled(0)}), true, L"proxy", 8080, L"", nullptr, FALSE},
        {"user and password", Cat({base, Username(L"u"), Password(), Enabled(1)}), true, L"proxy", 8080, L"u",
         L"pw", TRUE},
        {"user without password", Cat({base, Username(L"u"), Enabled(1)}), true, L"proxy", 8080, L"u", nullptr,
         TRUE},
        {"malformed password ignored",
         Cat({base, Username(L"u"), Item(kProxyPasswordTag, {1, 2, 3, 4, 5, 6}), Enabled(1)}), true, L"proxy", 8080,
         L"u", nullptr, TRUE},
        {"password without user ignored", Cat({base, Password(), Enabled(1)}), true, L"proxy", 8080, L"", nullptr,
         TRUE},
        {"any order, unknown tags skipped",
         Cat({Enabled(1), Item(0x01000999, BigEndian32(5)), Password(), Port(1), Username(L"u"), Address(L"h")}),
         true, L"h", 1, L"u", L"pw", TRUE},
        {"first occurrence counts", Cat({base, Address(L"second"), Port(9), Enabled(1), Enabled(0)}), true,
         L"proxy", 8080, L"", nullptr, TRUE},
        {"empty host parses", Cat({Address(L""), Port(80), Enabled(1)}), true, L"", 80, L"", nullptr, TRUE},
        {"without ProxyEnabled", base, false, nullptr, 0, nullptr, nullptr, FALSE},
        {"without address", Cat({Port(8080), Enabled(1)}), false, nullptr, 0, nullptr, nullptr, FALSE},
        {"without port", Cat({Address(L"proxy"), Enabled(1)}), false, nullptr, 0, nullptr, nullptr, FALSE},
        {"port above 65535", Cat({Address(L"proxy"), Port(65536), Enabled(1)}), false, nullptr, 0, nullptr, nullptr,
         FALSE},
        {"port of two bytes", Cat({Address(L"proxy"), Item(kProxyPortTag, {0x1F, 0x90}), Enabled(1)}), false, nullptr,
         0, nullptr, nullptr, FALSE},
        {"address ending in 00 00", Cat({Item(kProxyAddressTag, {0, 'h', 0, 0}), Port(1), Enabled(1)}), false,
         nullptr, 0, nullptr, nullptr, FALSE},
        {"address of odd length", Cat({Item(kProxyAddressTag, {'h', 0, 1}), Port(1), Enabled(1)}), false, nullptr,
         0, nullptr, nullptr, FALSE},
        {"malformed user name", Cat({base, Item(kProxyUsernameTag, {0, 'u', 0, 0}), Enabled(1)}), false, nullptr, 0,
         nullptr, nullptr, FALSE},
        // A malformed element ends the search: what follows counts as absent.
        {"zero length before ProxyEnabled", Cat({base, RawItem(0, 0x01000999, {}), Enabled(1)}), false, nullptr, 0,
         nullptr, nullptr, FALSE},
        {"overrun hides ProxyEnabled", Cat({base, RawItem(9, kProxyEnabledTag, BigEndian32(1))}), false, nullptr, 0,
         nullptr, nullptr, FALSE},
        {"truncated by one byte", WithoutLastByte(Cat({base, Enabled(1)})), false,
         nullptr, 0, nullptr, nullptr, FALSE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProxySettings proxy;
        // Old values in every field make leftovers visible. A descriptor without a user must end
        // with an empty user and no credential, not with "olduser" and "oldpass".
        ASSERT_TRUE(proxy.SetHost(L"old"));
        proxy.SetPort(1);
        ASSERT_TRUE(proxy.SetUser(L"olduser"));
        ASSERT_TRUE(proxy.SetCredential(L"oldpass"));
        proxy.SetEnabled(TRUE);

        // The comparison with FALSE turns the BOOL into a bool that can be matched with ok.
        ASSERT_EQ(c.ok, proxy.FromDescriptor(c.descriptor.data(), static_cast<uint32_t>(c.descriptor.size())) != FALSE);
        if (!c.ok)
        {
            // A failed parse changes nothing.
            EXPECT_STREQ(L"old", proxy.GetHost().GetString());
            EXPECT_EQ(1, proxy.GetPort());
            EXPECT_STREQ(L"olduser", proxy.GetUser().GetString());
            EXPECT_TRUE(SameCredential(proxy.GetCredential(), L"oldpass"));
            EXPECT_TRUE(proxy.IsEnabled());
            // Also keeps failing cases away from the checks below, where building a std::wstring
            // from their null host would be undefined.
            continue;
        }
        EXPECT_EQ(std::wstring(c.host), proxy.GetHost().GetString());
        EXPECT_EQ(c.port, proxy.GetPort());
        EXPECT_EQ(std::wstring(c.user), proxy.GetUser().GetString());
        EXPECT_TRUE(SameCredential(proxy.GetCredential(), c.password));
        EXPECT_EQ(c.enabled, proxy.IsEnabled());
    }
    ProxySettings proxy;
    // A null pointer with a nonzero size and a valid pointer with size 0 must both be refused.
    EXPECT_FALSE(proxy.FromDescriptor(nullptr, 8));
    const Bytes descriptor = Cat({base, Enabled(1)});
    EXPECT_FALSE(proxy.FromDescriptor(descriptor.data(), 0));
}

// Writing is stricter than parsing: an empty host, or a user without a credential, is accepted by
// FromDescriptor but refused by ToDescriptor. Settings that were parsed can therefore fail to be
// written back.
TEST(ProxySettingsTest, RecordsThatCannotBeWritten)
{
    struct Case
    {
        const char* name;
        const wchar_t* host;
        uint16_t port;
        const wchar_t* user;
        const wchar_t* password;
    };
    const Case cases[] = {
        {"no host", L"", 8080, L"", nullptr},
        {"port 0", L"proxy", 0, L"", nullptr},
        {"user without credential", L"proxy", 8080, L"u", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProxySettings proxy;
        ASSERT_TRUE(proxy.SetHost(c.host));
        proxy.SetPort(c.port);
        ASSERT_TRUE(proxy.SetUser(c.user));
        ASSERT_TRUE(proxy.SetCredential(c.password));
        proxy.SetEnabled(TRUE);
        CSecureBuffer descriptor;
        // Known content shows that a refused write neither clears nor partly fills the caller's
        // buffer.
        ASSERT_TRUE(descriptor.Assign("keep", 4));
        EXPECT_FALSE(proxy.ToDescriptor(descriptor));
        EXPECT_EQ((Bytes{'k', 'e', 'e', 'p'}), ToBytes(descriptor));
    }
}

// A packet without a top-level record is no error: FromPacket still returns TRUE and empties the
// output, so a caller tells the cases apart by the size. A record inside another item is not
// searched for. The copy holds the record's value alone, without its item header.
TEST(ProxySettingsTest, FromPacketTakesTheTopLevelRecord)
{
    const Bytes descriptor = Cat({Address(L"proxy"), Port(8080), Enabled(1)});
    struct Case
    {
        const char* name;
        Bytes packet;
        Bytes expected;
    };
    const Case cases[] = {
        {"record among other items",
         Cat({Item(0x01000001, BigEndian32(7)), Item(kProxyRecordTag, descriptor), Item(0x01000002, BigEndian32(8))}),
         descriptor},
        {"no record", Item(0x01000001, BigEndian32(7)), {}},
        {"record nested deeper", Item(0x1303, Item(kProxyRecordTag, descriptor)), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CPacketReader packet;
        ASSERT_TRUE(packet.Open(0, c.packet.data(), static_cast<uint32_t>(c.packet.size())));
        CSecureBuffer copy;
        // Old content proves that the buffer is emptied when no record is found.
        ASSERT_TRUE(copy.Assign("stale", 5));
        ASSERT_TRUE(ProxySettings::FromPacket(packet, copy));
        EXPECT_EQ(c.expected, ToBytes(copy));
    }
}

TEST(ProxySettingsTest, CredentialIsTheTerminatedUtf16Text)
{
    ProxySettings proxy;
    ASSERT_TRUE(proxy.SetCredential(L"ab"));
    // Two characters and the terminator at two bytes each.
    EXPECT_EQ(6u, proxy.GetCredential().GetSize());
    EXPECT_TRUE(SameCredential(proxy.GetCredential(), L"ab"));
    // Empty text clears the credential set above; it is not stored as a lone terminator.
    ASSERT_TRUE(proxy.SetCredential(L""));
    EXPECT_FALSE(proxy.GetCredential().IsSet());
}

}  // namespace
}  // namespace Downloader
