// A whole update through the real ZelUpdater.dll, loaded by its exports as a
// host loads it, with the real Downloader.dll beside it, the platform's BITS and
// an HTTP server on 127.0.0.1: a Viewer in AutoInstall starts the verified
// installer at the host's last Free, and only then. The installer is trusted
// through two certificate files, which never start. The signed programs lie in
// the directory above this program's.
#include "EngineTestSupport.h"
#include "HostThreads.h"
#include "TestFileServer.h"
#include "trust_fixtures.h"

#include "updater/include/ZelClientExt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ZelUpdater
{
namespace
{

constexpr DWORD kDownloadLimitMs = 60000;
constexpr DWORD kPollSliceMs = 100;
// Long enough for several of the engine's one-second polls.
constexpr DWORD kQuietMs = 3000;

template <class T>
T Entry(HMODULE module, const char* name)
{
    using GenericFunction = void (*)();
    return reinterpret_cast<T>(reinterpret_cast<GenericFunction>(GetProcAddress(module, name)));
}

std::wstring Started(const std::wstring& installer)
{
    const std::vector<BYTE> record = ReadFileBytes(installer + L".cmdline");
    return std::wstring(reinterpret_cast<const wchar_t*>(record.data()), record.size() / sizeof(wchar_t));
}

TEST(InstallThroughTheLibraryTest, ViewerInstallsAtTheHostsLastFree)
{
    ASSERT_TRUE(UpdaterTests::EnsureEngineProductInstalled());
    CPrivateTempDirectory temp;
    CTestFileServer server;
    ASSERT_TRUE(server.IsRunning());
    server.SetFile("setup.exe", ReadFileBytes(FixtureDirectory() + L"..\\installer_third.exe"));
    server.SetFile("first.cer", ReadFileBytes(FixtureDirectory() + L"..\\certificate_file_second.exe"));
    server.SetFile("second.cer", ReadFileBytes(FixtureDirectory() + L"..\\certificate_file_third.exe"));
    UpdaterTests::TestHostKey key(HKEY_CURRENT_USER);
    ASSERT_TRUE(key.SetSetting(L"Mode", 0));

    const HMODULE library = LoadLibraryW((FixtureDirectory() + L"ZelUpdater.dll").c_str());
    ASSERT_NE(nullptr, library);
    const auto initDll = Entry<PFN_ZelClientExt_InitDll>(library, "ZelClientExt_InitDll");
    const auto initialize = Entry<PFN_ZelClientExt_Initialize>(library, "ZelClientExt_Initialize");
    const auto onPacket = Entry<PFN_ZelClientExt_OnPacket>(library, "ZelClientExt_OnPacket");
    const auto free = Entry<PFN_ZelClientExt_Free>(library, "ZelClientExt_Free");
    const auto freeDll = Entry<PFN_ZelClientExt_FreeDll>(library, "ZelClientExt_FreeDll");
    ASSERT_TRUE(initDll && initialize && onPacket && free && freeDll);

    ASSERT_TRUE(initDll(0, &ZelHost::StartThreadInApartment, 0));
    const ZelHost::Bytes init = UpdaterTests::InitPacket(UpdaterTests::InitFieldsFor(key, L"1.0"));
    ASSERT_TRUE(initialize(1, 2, 0, init.data(), static_cast<DWORD>(init.size())));
    const ZelHost::Bytes offer = UpdaterTests::UpdatePacket(L"2.0", server.Url("setup.exe").c_str(), 0,
                                                            {server.Url("first.cer"), server.Url("second.cer")});
    ASSERT_TRUE(onPacket(1, 2, ZELCLIENTEXT_PACKET_UPDATE, offer.data(), static_cast<DWORD>(offer.size())));

    for (DWORD waited = 0; !key.HasStateValue(L"DownloadedFile") && waited < kDownloadLimitMs;
         waited += kPollSliceMs)
        Sleep(kPollSliceMs);
    const std::wstring installer = key.StateText(L"DownloadedFile");
    ASSERT_EQ(0u, installer.rfind(temp.Path() + L"setup", 0)) << std::string(installer.begin(), installer.end());
    Sleep(kQuietMs);
    EXPECT_TRUE(Started(installer).empty());

    EXPECT_TRUE(free(1, 2));
    EXPECT_TRUE(UpdaterTests::WaitFor([&] { return !Started(installer).empty(); }));
    const std::wstring expected = installer + L" /VERYSILENT /SUPPRESSMSGBOXES";
    const std::wstring started = Started(installer);
    EXPECT_EQ(std::string(expected.begin(), expected.end()), std::string(started.begin(), started.end()));
    const std::vector<std::wstring> certificates = key.StateMultiText(L"ExtraCertFiles");
    EXPECT_EQ(2u, certificates.size());
    for (const std::wstring& certificate : certificates)
        EXPECT_TRUE(Started(certificate).empty()) << std::string(certificate.begin(), certificate.end());
    EXPECT_TRUE(freeDll());
    FreeLibrary(library);
}

}  // namespace
}  // namespace ZelUpdater
