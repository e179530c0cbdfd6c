#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The packets a host sends to the extension, built with the runtime's packet
// writer: the initialisation packet (the items of root 0x1303) and the update
// packets (the items of root 0x124F).
namespace ZelHost
{

using Bytes = std::vector<BYTE>;

struct ProxyFields
{
    std::wstring host;
    uint16_t port = 0;
    std::wstring user;
    std::wstring password;
    bool enabled = false;
};

struct InitFields
{
    bool hasClientType = true;
    uint32_t clientType = 1;
    bool hasHostKeyPath = true;
    std::wstring hostKeyPath;
    bool hasHostVersion = true;
    std::wstring hostVersion;
    bool hasUpgradeCode = true;
    std::wstring upgradeCode;
    bool hasProxy = false;
    ProxyFields proxy;
};

struct UpdateFields
{
    std::wstring version;
    std::wstring url;
    uint32_t fileSize = 0;
    std::vector<std::wstring> extraCertUrls;
};

[[nodiscard]] bool BuildInitPacket(const InitFields& fields, Bytes& packet);
[[nodiscard]] bool BuildUpdatePacket(const UpdateFields& fields, Bytes& packet);
// Root 0x124F holding only the no-update container.
[[nodiscard]] bool BuildNoUpdatePacket(Bytes& packet);
// Root 0x124F with neither container, only an item of another tag.
[[nodiscard]] bool BuildEmptyUpdatePacket(Bytes& packet);

}  // namespace ZelHost
