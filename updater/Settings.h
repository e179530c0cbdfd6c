/*
 * Holds the engine's configuration and hands it out through getters. An object starts with usable
 * defaults, LoadFromPacket fills it once the host's packet is there, and ReloadFromRegistry
 * refreshes the registry part later. The getters return members directly, so pointers and
 * references from them live no longer than the object.
 */
#pragma once

#include "updater/UpdateTypes.h"

#include "runtime/Registry.h"
#include "runtime/SecureBuffer.h"
#include "runtime/SimpleThread.h"
#include "runtime/UnicodeString.h"

#include <windows.h>

#include <cstdint>

namespace OrbRT
{
class CPacketReader;
}

namespace ZelUpdater
{

// Tags of the host's initialisation packet.
constexpr uint32_t kInitPacketTag = 0x1303;
constexpr uint32_t kClientTypeTag = 0x0100028D;
constexpr uint32_t kHostKeyPathTag = 0x0300028C;
constexpr uint32_t kHostVersionContainerTag = 0x1286;
// Read inside the container of kHostVersionContainerTag, not at the root of the packet.
constexpr uint32_t kVersionTag = 0x030001ED;
constexpr uint32_t kUpgradeCodeTag = 0x03000331;

// The engine's settings: client type, versions and keys from the host's
// initialisation packet, the update mode and schedule from the registry key
// "update" under the host's key, the installed version from Windows Installer,
// and the fixed delays.
class CSettings
{
public:
    // Size of the fixed text buffers in wchar_t, with the terminator included.
    static constexpr DWORD kTextUnits = 260;
    // Stands in both for a missing Hour value and for one out of range.
    static constexpr DWORD kDefaultHour = 3;
    // 1,000,000 ms, or 16 minutes 40 seconds.
    static constexpr DWORD kRestartDownloadDelayMs = 1000000;
    // 15 minutes.
    static constexpr DWORD kRestartAlertTimeoutMs = 900000;
    // 72 hours; the value still fits a DWORD, whose limit is about 49.7 days in milliseconds.
    static constexpr DWORD kMaxInstallWaitMs = 259200000;

    explicit CSettings(OrbRT::CreateThreadFunction threadStarter) noexcept : m_threadStarter(threadStarter) {}
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // packet is the opened root of the initialisation packet.
    [[nodiscard]] BOOL LoadFromPacket(OrbRT::CPacketReader& packet) noexcept;
    // Re-reads the registry values; without a host key the defaults stay.
    [[nodiscard]] BOOL ReloadFromRegistry() noexcept;

    EUpdateMode GetMode() const noexcept { return m_mode; }
    DWORD GetDay() const noexcept { return m_day; }
    DWORD GetHour() const noexcept { return m_hour; }
    DWORD GetMinute() const noexcept { return m_minute; }
    DWORD GetRestartDownloadDelay() const noexcept { return m_restartDownloadDelay; }
    BOOL GetInteractiveInstall() const noexcept { return m_interactiveInstall; }
    DWORD GetCreateInstallerLogs() const noexcept { return m_createInstallerLogs; }
    DWORD GetRestartAlertTimeout() const noexcept { return m_restartAlertTimeout; }
    DWORD GetMaxInstallWait() const noexcept { return m_maxInstallWait; }
    BOOL IsViewer() const noexcept { return m_isViewer; }
    const wchar_t* GetHostVersion() const noexcept { return m_hostVersion; }
    const wchar_t* GetInstalledVersion() const noexcept { return m_installedVersion; }
    const wchar_t* GetUpgradeCode() const noexcept { return m_upgradeCode; }
    OrbRT::CreateThreadFunction GetThreadStarter() const noexcept { return m_threadStarter; }
    const OrbRT::CSecureBuffer& GetCertificate() const noexcept { return m_certificate; }
    const OrbRT::CUnicodeString& GetHostKeyPath() const noexcept { return m_hostKeyPath; }
    // A viewer keeps its keys per user, other clients per machine. Before LoadFromPacket this
    // answers HKEY_CURRENT_USER, since m_isViewer starts as TRUE.
    HKEY GetRoot() const noexcept { return m_isViewer ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
    // May be a key that is not open, as a failed open does not fail the load; check IsOpen before
    // use.
    OrbRT::CRegistry& GetHostKey() noexcept { return m_hostKey; }
    OrbRT::CRegistry& GetUpdateKey() noexcept { return m_updateKey; }

private:
    [[nodiscard]] BOOL LookUpInstalledVersion() noexcept;

    EUpdateMode m_mode = AutoInstall;
    DWORD m_day = 0;
    DWORD m_hour = kDefaultHour;
    DWORD m_minute = 0;
    DWORD m_restartDownloadDelay = kRestartDownloadDelayMs;
    BOOL m_interactiveInstall = FALSE;
    DWORD m_createInstallerLogs = 0;
    DWORD m_restartAlertTimeout = kRestartAlertTimeoutMs;
    DWORD m_maxInstallWait = kMaxInstallWaitMs;
    BOOL m_isViewer = TRUE;
    wchar_t m_hostVersion[kTextUnits] = {};
    // Stays empty when no related product reports a version.
    wchar_t m_installedVersion[kTextUnits] = {};
    wchar_t m_upgradeCode[kTextUnits] = {};
    OrbRT::CreateThreadFunction m_threadStarter;
    OrbRT::CSecureBuffer m_certificate;
    OrbRT::CUnicodeString m_hostKeyPath;
    OrbRT::CRegistry m_hostKey;
    OrbRT::CRegistry m_updateKey;
};

}  // namespace ZelUpdater
