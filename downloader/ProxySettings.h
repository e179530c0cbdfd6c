#pragma once

#include "runtime/SecureBuffer.h"
#include "runtime/UnicodeString.h"

#include <windows.h>

#include <cstdint>

namespace OrbRT
{
class CPacketReader;
}

namespace Downloader
{

// Tags of the proxy record; the record's own container tag appears only when
// it is nested in a larger packet.
constexpr uint32_t kProxyRecordTag = 0x126E;
constexpr uint32_t kProxyAddressTag = 0x03000237;
constexpr uint32_t kProxyPortTag = 0x01000238;
constexpr uint32_t kProxyUsernameTag = 0x03000239;
constexpr uint32_t kProxyPasswordTag = 0x0800023A;
constexpr uint32_t kProxyEnabledTag = 0x0B000327;

// The proxy that the updater hands to the download library, and its tagged
// form, the proxy descriptor. The password travels masked with random bytes
// and every buffer that held it is wiped before it is freed.
class ProxySettings
{
public:
    ProxySettings() noexcept = default;
    ProxySettings(const ProxySettings&) = delete;
    ProxySettings& operator=(const ProxySettings&) = delete;

    // Writes the descriptor; the output is left unchanged on failure. Fails
    // for a record that is not usable, or that has a user but no credential.
    [[nodiscard]] BOOL ToDescriptor(OrbRT::CSecureBuffer& descriptor) const noexcept;
    // Replaces all fields at once; a failed parse leaves the record unchanged.
    [[nodiscard]] BOOL FromDescriptor(const BYTE* bytes, uint32_t length) noexcept;
    // The descriptor nested as a record container in a packet; a packet
    // without one gives an empty descriptor and succeeds.
    [[nodiscard]] static BOOL FromPacket(OrbRT::CPacketReader& packet, OrbRT::CSecureBuffer& descriptor) noexcept;

    BOOL IsUsable() const noexcept { return !m_host.IsEmpty() && m_port != 0; }
    BOOL IsEnabled() const noexcept { return m_enabled; }

    const OrbRT::CUnicodeString& GetHost() const noexcept { return m_host; }
    [[nodiscard]] BOOL SetHost(const wchar_t* host) noexcept { return m_host.Assign(host); }
    uint16_t GetPort() const noexcept { return m_port; }
    void SetPort(uint16_t port) noexcept { m_port = port; }
    const OrbRT::CUnicodeString& GetUser() const noexcept { return m_user; }
    [[nodiscard]] BOOL SetUser(const wchar_t* user) noexcept { return m_user.Assign(user); }
    // The password as UTF-16LE text with its terminating zero unit; empty = none.
    const OrbRT::CSecureBuffer& GetCredential() const noexcept { return m_credential; }
    // A null or empty password clears the credential.
    [[nodiscard]] BOOL SetCredential(const wchar_t* password) noexcept;
    void SetEnabled(BOOL enabled) noexcept { m_enabled = enabled; }

private:
    OrbRT::CUnicodeString m_host;
    uint16_t m_port = 0;
    OrbRT::CUnicodeString m_user;
    OrbRT::CSecureBuffer m_credential;
    BOOL m_enabled = FALSE;
};

}  // namespace Downloader
