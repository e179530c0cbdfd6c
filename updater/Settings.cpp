/*
 * Fills the settings from four sources: the host's packet, the registry, the built-in certificate
 * and Windows Installer. LoadFromPacket runs the steps in order, as later ones use what earlier
 * ones stored: the client type picks the registry root, and the upgrade code drives the product
 * search. ReloadFromRegistry is the last step and can also be called alone to pick up changed
 * values.
 */
#include "updater/Settings.h"

#include "updater/Trace.h"
#include "updater/trust/BuiltinCertificate.h"

#include "runtime/PacketReader.h"

#include <msi.h>

#include <cwchar>

namespace ZelUpdater
{
namespace
{

constexpr wchar_t kUpdateKeyName[] = L"update";
constexpr DWORD kMaxMode = Disabled;
constexpr DWORD kMaxDay = 7;
constexpr DWORD kMaxHour = 23;
constexpr DWORD kMaxMinute = 59;
// A GUID in braces takes 38 characters, plus the terminator.
constexpr DWORD kGuidTextUnits = 39;

// A packet text into a fixed buffer; fails when it does not fit with its terminator.
BOOL CopyText(const OrbRT::CUnicodeString& text, wchar_t (&target)[CSettings::kTextUnits]) noexcept
{
    const DWORD length = text.GetLength();
    // With 260 units, a text of 259 characters fits and one of 260 fails.
    if (length >= CSettings::kTextUnits)
        return FALSE;
    wmemcpy(target, text.GetString(), length);
    target[length] = L'\0';
    return TRUE;
}

// Replaces a value out of range instead of clamping it: an Hour of 24 becomes 3, not 23.
DWORD InRange(DWORD value, DWORD maximum, DWORD fallback) noexcept
{
    return value <= maximum ? value : fallback;
}

}  // namespace

BOOL CSettings::LoadFromPacket(OrbRT::CPacketReader& packet) noexcept
{
    uint32_t clientType = 0;
    if (!packet.ReadU32(kClientTypeTag, clientType))
        return FALSE;
    // Must be set before GetRoot is called below, which picks the registry root by it.
    m_isViewer = clientType != 0 ? TRUE : FALSE;

    BOOL found = FALSE;
    OrbRT::CUnicodeString hostKeyPath;
    if (!packet.ReadString(kHostKeyPathTag, hostKeyPath, found))
        return FALSE;
    if (found)
        m_hostKeyPath.Swap(hostKeyPath);

    // A key that cannot be opened is no error: the registry values keep their defaults.
    if (m_hostKey.CreateKey(GetRoot(), m_hostKeyPath.GetString(), KEY_READ, REG_OPTION_NON_VOLATILE, nullptr))
    {
        if (!m_hostKey.CreateSubKey(kUpdateKeyName, KEY_READ, &m_updateKey, REG_OPTION_NON_VOLATILE, nullptr,
                                    nullptr))
            TraceEngine(kTraceWarning, GetLastError(), L"The settings key \"update\" cannot be opened");
    }
    else
    {
        TraceEngine(kTraceWarning, GetLastError(), L"The host key %ls cannot be opened", m_hostKeyPath.GetString());
    }

    OrbRT::CBuffer certificate;
    if (!CopyBuiltinCertificate(&certificate))
        return FALSE;
    m_certificate.TakeFrom(certificate);

    OrbRT::CPacketReader versionContainer;
    if (!packet.ReadContainer(kHostVersionContainerTag, versionContainer, found))
        return FALSE;
    // The container may be absent, which leaves the host version as it was; once present, it must
    // hold a version that fits.
    if (found)
    {
        OrbRT::CUnicodeString hostVersion;
        if (!versionContainer.ReadRequiredString(kVersionTag, hostVersion) || !CopyText(hostVersion, m_hostVersion))
            return FALSE;
    }

    OrbRT::CUnicodeString upgradeCode;
    if (!packet.ReadRequiredString(kUpgradeCodeTag, upgradeCode) || !CopyText(upgradeCode, m_upgradeCode))
        return FALSE;

    if (!LookUpInstalledVersion())
        return FALSE;
    return ReloadFromRegistry();
}

// Takes the first related product with a readable, non-empty version. If product 0 has none and
// product 1 reports 1.2.3, the result is 1.2.3. Finding no such product is a success too, and only
// a failing enumeration is an error.
BOOL CSettings::LookUpInstalledVersion() noexcept
{
    for (DWORD index = 0;; ++index)
    {
        wchar_t productCode[kGuidTextUnits] = {};
        const UINT enumResult = MsiEnumRelatedProductsW(m_upgradeCode, 0, index, productCode);
        if (enumResult == ERROR_NO_MORE_ITEMS)
        {
            TraceEngine(kTraceInfo, index, L"Installed version \"%ls\" after all related products", m_installedVersion);
            return TRUE;
        }
        if (enumResult != ERROR_SUCCESS)
        {
            TraceEngine(kTraceError, enumResult, L"Related products of %ls cannot be listed", m_upgradeCode);
            return FALSE;
        }
        // Set anew on each pass, because the call overwrites it with the length of the text.
        DWORD capacity = kTextUnits;
        const UINT infoResult = MsiGetProductInfoW(productCode, INSTALLPROPERTY_VERSIONSTRING, m_installedVersion,
                                                   &capacity);
        if (infoResult != ERROR_SUCCESS)
        {
            // Clears whatever the failed call may have left, so it is not taken for a version.
            m_installedVersion[0] = L'\0';
            TraceEngine(kTraceWarning, infoResult, L"Product %ls has no readable version (state %d)", productCode,
                        static_cast<int>(MsiQueryProductStateW(productCode)));
            continue;
        }
        TraceEngine(kTraceInfo, index, L"Product %ls has version \"%ls\"", productCode, m_installedVersion);
        if (m_installedVersion[0] != L'\0')
            return TRUE;
    }
}

BOOL CSettings::ReloadFromRegistry() noexcept
{
    // Defaults come first, so a deleted key brings the mode and schedule back to them instead of
    // keeping the last values read.
    m_mode = AutoInstall;
    m_day = 0;
    m_hour = kDefaultHour;
    m_minute = 0;
    m_restartDownloadDelay = kRestartDownloadDelayMs;
    // Opened afresh on each reload and closed on return, independent of m_updateKey.
    OrbRT::CRegistry updateKey;
    if (!m_hostKey.IsOpen() || !m_hostKey.OpenSubKey(kUpdateKeyName, KEY_READ, &updateKey))
        return TRUE;
    m_mode = static_cast<EUpdateMode>(InRange(updateKey.ReadDwordDefault(L"Mode", AutoInstall), kMaxMode, AutoInstall));
    m_day = InRange(updateKey.ReadDwordDefault(L"Day", 0), kMaxDay, 0);
    m_hour = InRange(updateKey.ReadDwordDefault(L"Hour", kDefaultHour), kMaxHour, kDefaultHour);
    m_minute = InRange(updateKey.ReadDwordDefault(L"Minute", 0), kMaxMinute, 0);
    m_createInstallerLogs = updateKey.ReadDwordDefault(L"CreateInstallerLogs", 0);
    return TRUE;
}

}  // namespace ZelUpdater
