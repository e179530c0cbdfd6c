/*
 * Checks how settings are read from an initialisation packet, the registry and Windows Installer,
 * and what they allow. Each case builds packet fields, loads them into a new CSettings through
 * Load and compares what the getters return. The packet names the host key, the client type
 * decides which hive is read, and the upgrade code leads to the installed version. The last test
 * passes loaded settings to CUpdateStatus, which combines the mode with the user's confirmations.
 */
#include "EngineTestSupport.h"

#include "updater/ClientVersionInfo.h"
#include "updater/Settings.h"
#include "updater/UpdateStatus.h"

#include "runtime/PacketReader.h"
#include "runtime/StringList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ZelUpdater
{
namespace
{

using UpdaterTests::TestHostKey;

// Loads settings from an initialisation packet built from fields.
BOOL Load(CSettings& settings, const ZelHost::InitFields& fields)
{
    const ZelHost::Bytes packet = UpdaterTests::InitPacket(fields);
    OrbRT::CPacketReader reader;
    // FALSE has three sources: the packet could not be built, the reader refused it under this
    // tag, or the settings rejected its content. The packet is a local that outlives the reader's
    // use of its bytes.
    if (packet.empty() || !reader.Open(kInitPacketTag, packet.data(), static_cast<uint32_t>(packet.size())))
        return FALSE;
    return settings.LoadFromPacket(reader);
}

class SettingsTest : public ::testing::Test
{
protected:
    // The modes test depends on this product: without an installed version, every download and
    // installation would be refused.
    static void SetUpTestSuite() { ASSERT_TRUE(UpdaterTests::EnsureEngineProductInstalled()); }
};

TEST_F(SettingsTest, RegistryValuesOutsideTheirRangeFallBackToDefaults)
{
    // Most cases are pairs on either side of a limit: Hour 23 is kept and 24 becomes the default
    // 3, Day 7 is kept and 8 becomes 0. The two large Mode values are negative when read as
    // signed, so a check of the upper limit alone would let them through. CreateInstallerLogs
    // keeps its 5.
    const struct
    {
        const wchar_t* name;
        DWORD value;
        DWORD expected;
    } cases[] = {
        {L"Mode", 3, 3},         {L"Mode", 4, 0},   {L"Mode", 5, 0},    {L"Mode", 0x80000000u, 0},
        {L"Mode", 0xFFFFFFFFu, 0}, {L"Day", 7, 7},   {L"Day", 8, 0},     {L"Hour", 23, 23},
        {L"Hour", 24, 3},        {L"Minute", 59, 59}, {L"Minute", 60, 0}, {L"CreateInstallerLogs", 5, 5},
    };
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    {
        for (const auto& c : cases)
        {
            TestHostKey key(root);
            ASSERT_TRUE(key.SetSetting(c.name, c.value));
            CSettings settings(nullptr);
            ASSERT_TRUE(Load(settings, UpdaterTests::InitFieldsFor(key, L"1.0")));
            const std::wstring name = c.name;
            // Chooses the getter by the value's name. The last branch takes any other name, so a
            // new setting in the table needs a branch of its own.
            const DWORD actual = name == L"Mode"     ? static_cast<DWORD>(settings.GetMode())
                                 : name == L"Day"    ? settings.GetDay()
                                 : name == L"Hour"   ? settings.GetHour()
                                 : name == L"Minute" ? settings.GetMinute()
                                                     : settings.GetCreateInstallerLogs();
            EXPECT_EQ(c.expected, actual) << name.c_str() << "=" << c.value << (root == HKEY_CURRENT_USER ? " HKCU" : " HKLM");
        }
    }
}

TEST_F(SettingsTest, MissingOrMistypedValuesGiveTheDefaults)
{
    TestHostKey key(HKEY_CURRENT_USER);
    // As a number, 2 would select ConfirmDownload. Stored as text it must count as missing and
    // give AutoInstall.
    const wchar_t text[] = L"2";
    ASSERT_TRUE(key.SetSettingRaw(L"Mode", REG_SZ, text, sizeof(text)));
    CSettings settings(nullptr);
    ASSERT_TRUE(Load(settings, UpdaterTests::InitFieldsFor(key, L"1.0")));
    EXPECT_EQ(AutoInstall, settings.GetMode());
    EXPECT_EQ(0u, settings.GetDay());
    EXPECT_EQ(3u, settings.GetHour());
    EXPECT_EQ(0u, settings.GetMinute());
    EXPECT_EQ(1000000u, settings.GetRestartDownloadDelay());
    EXPECT_EQ(900000u, settings.GetRestartAlertTimeout());
    EXPECT_EQ(259200000u, settings.GetMaxInstallWait());
}

TEST_F(SettingsTest, ViewerReadsTheUserHiveAndServerTheMachineHive)
{
    TestHostKey user(HKEY_CURRENT_USER);
    // The two hives get different modes, 2 here and 1 below, so the mode that is loaded tells
    // which hive was read.
    ASSERT_TRUE(user.SetSetting(L"Mode", 2));
    // The same path under the machine hive, with another mode.
    HKEY machineKey = nullptr;
    const std::wstring machinePath = user.Path() + L"\\update";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, machinePath.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                             nullptr, &machineKey, nullptr));
    const DWORD serverMode = 1;
    RegSetValueExW(machineKey, L"Mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&serverMode), sizeof(serverMode));
    RegCloseKey(machineKey);

    ZelHost::InitFields fields = UpdaterTests::InitFieldsFor(user, L"1.0");
    CSettings viewer(nullptr);
    ASSERT_TRUE(Load(viewer, fields));
    EXPECT_TRUE(viewer.IsViewer());
    EXPECT_EQ(ConfirmDownload, viewer.GetMode());

    // The only field that changes between the two loads, so the client type alone moves the
    // reading from the user hive to the machine hive.
    fields.clientType = 0;
    CSettings server(nullptr);
    ASSERT_TRUE(Load(server, fields));
    EXPECT_FALSE(server.IsViewer());
    EXPECT_EQ(ConfirmInstall, server.GetMode());
    // The test key object was made for the user hive, so the copy under the machine hive is
    // removed by hand.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, user.Path().c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, user.Path().c_str());
}

TEST_F(SettingsTest, PacketsWithoutRequiredFieldsOrWithOverlongTextsFail)
{
    TestHostKey key(HKEY_CURRENT_USER);
    // 259 units is the longest text accepted and 260 the first refused.
    const std::wstring units259(259, L'9');
    const std::wstring units260(260, L'9');
    const struct
    {
        const char* name;
        // A plain function pointer, which a lambda converts to only if it captures nothing. That
        // is why both long texts are passed as parameters.
        void (*edit)(ZelHost::InitFields&, const std::wstring&, const std::wstring&);
        bool loads;
    } cases[] = {
        {"complete", [](ZelHost::InitFields&, const std::wstring&, const std::wstring&) {}, true},
        {"no client type", [](ZelHost::InitFields& f, const std::wstring&, const std::wstring&) { f.hasClientType = false; }, false},
        {"no upgrade code", [](ZelHost::InitFields& f, const std::wstring&, const std::wstring&) { f.hasUpgradeCode = false; }, false},
        {"no host version container", [](ZelHost::InitFields& f, const std::wstring&, const std::wstring&) { f.hasHostVersion = false; }, true},
        {"host version of 259 units", [](ZelHost::InitFields& f, const std::wstring& ok, const std::wstring&) { f.hostVersion = ok; }, true},
        {"host version of 260 units", [](ZelHost::InitFields& f, const std::wstring&, const std::wstring& tooLong) { f.hostVersion = tooLong; }, false},
        {"upgrade code of 260 units", [](ZelHost::InitFields& f, const std::wstring&, const std::wstring& tooLong) { f.upgradeCode = tooLong; }, false},
    };
    for (const auto& c : cases)
    {
        // Each case starts again from complete fields and makes one edit, so a refusal can be
        // traced to that edit. Leaving out the host version is allowed, while a missing client
        // type or upgrade code is not.
        ZelHost::InitFields fields = UpdaterTests::InitFieldsFor(key, L"1.0");
        c.edit(fields, units259, units260);
        CSettings settings(nullptr);
        EXPECT_EQ(c.loads, Load(settings, fields) != FALSE) << c.name;
    }
}

TEST_F(SettingsTest, InstalledVersionComesFromWindowsInstaller)
{
    using UpdaterTests::kSettingsProductUpgradeCode;
    TestHostKey key(HKEY_LOCAL_MACHINE);
    ZelHost::InitFields fields = UpdaterTests::InitFieldsFor(key, L"1.0");
    fields.upgradeCode = kSettingsProductUpgradeCode;
    // Quoted because the directory may contain blanks, which msiexec would take as the end of the
    // path.
    const std::wstring msi = L"\"" + UpdaterTests::ExecutableDirectory() + L"SettingsProduct.msi\"";

    // A leftover of an interrupted run would hide the first check.
    if (UpdaterTests::IsProductInstalled(kSettingsProductUpgradeCode))
        UpdaterTests::RunProgram(L"msiexec /x " + msi + L" /qn");
    CSettings before(nullptr);
    ASSERT_TRUE(Load(before, fields));
    EXPECT_STREQ(L"", before.GetInstalledVersion());

    ASSERT_EQ(0, UpdaterTests::RunProgram(L"msiexec /i " + msi + L" /qn"));
    CSettings installed(nullptr);
    // The result is kept and asserted only after the product has been removed, so a failed load
    // does not leave it installed.
    const BOOL loaded = Load(installed, fields);
    EXPECT_EQ(0, UpdaterTests::RunProgram(L"msiexec /x " + msi + L" /qn"));
    ASSERT_TRUE(loaded);
    // The product is already gone at this point, so the version must have been taken during Load.
    // Settings loaded earlier do not follow later installations or removals.
    EXPECT_STREQ(UpdaterTests::kSettingsProductVersion, installed.GetInstalledVersion());

    CSettings removed(nullptr);
    ASSERT_TRUE(Load(removed, fields));
    EXPECT_STREQ(L"", removed.GetInstalledVersion());
}

TEST_F(SettingsTest, ModesDecideWhatMayBeDownloadedAndInstalled)
{
    // Each confirming mode holds back just its own step: ConfirmInstall without confirmation may
    // download but not install, and ConfirmDownload the reverse. Disabled refuses both even when
    // confirmed.
    const struct
    {
        EUpdateMode mode;
        bool confirmed;
        bool mayDownload;
        bool mayInstall;
    } cases[] = {
        {AutoInstall, false, true, true},     {ConfirmInstall, false, true, false},
        {ConfirmInstall, true, true, true},   {ConfirmDownload, false, false, true},
        {ConfirmDownload, true, true, true},  {Disabled, true, false, false},
    };
    for (const auto& c : cases)
    {
        TestHostKey key(HKEY_CURRENT_USER);
        ASSERT_TRUE(key.SetSetting(L"Mode", c.mode));
        CSettings settings(nullptr);
        ASSERT_TRUE(Load(settings, UpdaterTests::InitFieldsFor(key, L"1.0")));
        // Makes sure the product is found before permissions are compared; otherwise a refusal
        // could come from the missing version and not from the mode.
        ASSERT_STREQ(UpdaterTests::kEngineProductVersion, settings.GetInstalledVersion());
        CUpdateStatus status;
        // Gives both confirmations at once, so the confirmed cases do not show which of the two a
        // mode needs.
        if (c.confirmed)
        {
            status.ConfirmDownload();
            status.ConfirmInstall();
        }
        EXPECT_EQ(c.mayDownload, status.MayDownload(settings)) << c.mode << " " << c.confirmed;
        EXPECT_EQ(c.mayInstall, status.MayInstall(settings)) << c.mode << " " << c.confirmed;

        // Without an installed product nothing may happen in any mode.
        ZelHost::InitFields fields = UpdaterTests::InitFieldsFor(key, L"1.0");
        // Key, mode and status stay the same as above, so the refusals below come from the upgrade
        // code alone.
        fields.upgradeCode = L"{00000000-1111-2222-3333-444444444444}";
        CSettings uninstalled(nullptr);
        ASSERT_TRUE(Load(uninstalled, fields));
        EXPECT_FALSE(status.MayDownload(uninstalled));
        EXPECT_FALSE(status.MayInstall(uninstalled));
    }
}

}  // namespace
}  // namespace ZelUpdater
