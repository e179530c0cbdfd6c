// Whole updates through the engine, the real Downloader.dll, the platform's BITS
// and an HTTP server on 127.0.0.1. The installer, signed by the built-in test
// publisher, records its command line beside itself when it runs; so do the
// certificate files, which are programs too.
#include "EngineTestSupport.h"
#include "HostThreads.h"
#include "QueueMarker.h"
#include "TestEnvironment.h"
#include "TestFileServer.h"
#include "trust_fixtures.h"

#include "updater/ZelUpdater.h"

#include "runtime/RefPtr.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace ZelUpdater
{
namespace
{

using UpdaterTests::AdvanceClock;
using UpdaterTests::TestHostKey;
using UpdaterTests::WaitFor;

constexpr wchar_t kHostVersion[] = L"1.0";
constexpr DWORD kUpdatePacketType = 21;
constexpr uint64_t kPollMs = 1000;
constexpr uint64_t kRetryMs = 1000000;
constexpr uint64_t kRestartAlertMs = 900000;
// The scheduled run lies one minute after the test's local time (Hour 3, Minute 0).
constexpr uint64_t kScheduledRunMs = 60000;
constexpr uint64_t kTickMs = 1000;
constexpr DWORD kPumpSliceMs = 150;
constexpr DWORD kDownloadLimitMs = 30000;
// Long enough for the timer thread (100 ms ticks) and the queue to act on
// something that must not happen.
constexpr DWORD kQuietMs = 600;

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::wstring Join(const std::vector<std::wstring>& texts)
{
    std::wstring joined;
    for (const std::wstring& text : texts)
        joined += text + L" ";
    return joined;
}

class InstallEndToEndTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(UpdaterTests::EnsureEngineProductInstalled()); }

    void SetUp() override
    {
        ASSERT_TRUE(m_server.IsRunning());
        m_server.SetFile("setup.exe", ReadFixture(L"installer_good.exe"));
        UpdaterTests::SetLocalTime(2026, 12, 16, 2, 59, 0);
        m_engine = OrbRT::TRefPtr<CZelUpdater>(
            new CZelUpdater(&ZelHost::StartThreadInApartment, UpdaterTests::TestEnvironment()));
    }

    void TearDown() override
    {
        if (m_initialized)
        {
            EXPECT_TRUE(Stop());
        }
        m_engine.Reset();
    }

    void UseKey(HKEY root) { m_key.reset(new TestHostKey(root)); }

    bool Start(DWORD mode)
    {
        if (!m_key->SetSetting(L"Mode", mode))
            return false;
        const ZelHost::Bytes packet = UpdaterTests::InitPacket(UpdaterTests::InitFieldsFor(*m_key, kHostVersion));
        m_initialized = m_engine->Initialize(1, 2, packet.data(), static_cast<DWORD>(packet.size())) != FALSE;
        return m_initialized;
    }

    // The host's last Free: the engine shuts down, and may install on its way.
    bool Stop()
    {
        m_initialized = false;
        return m_engine->Free(1, 2) != FALSE;
    }

    bool Offer(const std::vector<std::wstring>& certificateUrls = {})
    {
        const ZelHost::Bytes packet =
            UpdaterTests::UpdatePacket(L"2.0", m_server.Url("setup.exe").c_str(), 0, certificateUrls);
        return m_engine->OnPacket(7, 8, kUpdatePacketType, packet.data(), static_cast<DWORD>(packet.size())) != FALSE;
    }

    // Waits until the engine has handled everything posted so far: a message that
    // changes nothing, whose release after its handling is seen here.
    bool Drain()
    {
        class CBarrier : public CMsgSettingsChanged
        {
        public:
            explicit CBarrier(HANDLE handled) noexcept : m_handled(handled) {}
            ~CBarrier() override { SetEvent(m_handled); }

        private:
            HANDLE m_handled;
        };
        OrbRT::CHandle handled(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        return handled.IsValid() && m_engine->Post(new (std::nothrow) CBarrier(handled.GetHandle())) &&
               WaitForSingleObject(handled.GetHandle(), kDownloadLimitMs) == WAIT_OBJECT_0;
    }

    // Lets the poll timer run until the condition holds: BITS takes real time.
    bool PumpUntil(const std::function<bool()>& condition)
    {
        for (DWORD waited = 0; waited < kDownloadLimitMs; waited += kPumpSliceMs)
        {
            if (condition())
                return true;
            AdvanceClock(kPollMs);
            Sleep(kPumpSliceMs);
        }
        return condition();
    }

    bool Downloaded() { return m_key->HasStateValue(L"DownloadedFile"); }

    // Starts the engine in a mode that downloads at once, offers the update and
    // waits until the installer is downloaded and its verification handled.
    std::wstring Download(HKEY root, DWORD mode)
    {
        UseKey(root);
        if (!Start(mode) || !Offer() || !PumpUntil([&] { return Downloaded(); }))
            return std::wstring();
        const std::wstring installer = DownloadedFile();
        return Drain() ? installer : std::wstring();
    }

    // Moves the clock on and waits until the engine has handled every timer
    // due by then, however late its timer thread runs.
    bool AdvanceTimers(uint64_t milliseconds)
    {
        m_markers.push_back(std::make_unique<UpdaterTests::CQueueMarker>(m_engine.Get()));
        return m_markers.back()->PassAfterClock(static_cast<DWORD>(milliseconds));
    }

    // Lets the clock pass the scheduled run and the engine raise its warning.
    bool ReachScheduledRun()
    {
        // The timers fire on the first tick after they are due.
        return AdvanceTimers(kScheduledRunMs + kTickMs);
    }

    // The warning raised last has not run out one tick before its end, and has
    // started the installer silently one tick after it.
    void ExpectInstallWhenTheWarningRunsOut(const std::wstring& installer)
    {
        AdvanceClock(kRestartAlertMs - kTickMs);
        Sleep(kQuietMs);
        EXPECT_TRUE(Started(installer).empty());
        AdvanceClock(2 * kTickMs);
        ASSERT_TRUE(WaitFor([&] { return !Started(installer).empty(); }));
        EXPECT_EQ(Narrow(Silent(installer)), Narrow(Started(installer)));
    }

    // The downloaded installer: the library names it after the URL, "setup.exe"
    // or "setup (n).exe" in the temporary directory.
    std::wstring DownloadedFile()
    {
        const std::wstring path = m_key->StateText(L"DownloadedFile");
        EXPECT_EQ(0u, path.rfind(m_temp.Path() + L"setup", 0)) << Narrow(path);
        return path;
    }

    // The command line the installer recorded, or empty while it has not run.
    static std::wstring Started(const std::wstring& installer)
    {
        const std::vector<BYTE> record = ReadFileBytes(installer + L".cmdline");
        return std::wstring(reinterpret_cast<const wchar_t*>(record.data()), record.size() / sizeof(wchar_t));
    }

    static std::wstring Quoted(const std::wstring& path)
    {
        return path.find(L' ') == std::wstring::npos ? path : L"\"" + path + L"\"";
    }

    static std::wstring Silent(const std::wstring& path)
    {
        return Quoted(path) + L" /VERYSILENT /SUPPRESSMSGBOXES";
    }

    // Downloads, temporary programs and the installer's record all land here.
    CPrivateTempDirectory m_temp;
    CTestFileServer m_server;
    std::unique_ptr<TestHostKey> m_key;
    OrbRT::TRefPtr<CZelUpdater> m_engine;
    bool m_initialized = false;
    std::vector<std::unique_ptr<UpdaterTests::CQueueMarker>> m_markers;
};

// Mode ConfirmDownload: nothing is fetched before the user confirms; then the
// verified installer starts at once, interactively.
TEST_F(InstallEndToEndTest, ConfirmedDownloadInstallsAtOnce)
{
    UseKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(Start(ConfirmDownload));
    ASSERT_TRUE(Offer());
    Sleep(kQuietMs);
    EXPECT_EQ(0, m_server.RequestCount("setup.exe"));

    // What the user-interface channel would post; this system has no sender of it.
    ASSERT_TRUE(m_engine->Post(new (std::nothrow) CMsgUserConfirmDownload()));
    ASSERT_TRUE(PumpUntil([&] { return Downloaded(); }));
    const std::wstring installer = DownloadedFile();
    ASSERT_TRUE(WaitFor([&] { return !Started(installer).empty(); }));
    EXPECT_EQ(Narrow(Quoted(installer)), Narrow(Started(installer)));
}

// A Viewer in AutoInstall waits for the host's shutdown.
TEST_F(InstallEndToEndTest, ViewerInstallsAtTheHostsLastFree)
{
    const std::wstring installer = Download(HKEY_CURRENT_USER, AutoInstall);
    ASSERT_FALSE(installer.empty());
    AdvanceClock(kRetryMs);
    Sleep(kQuietMs);
    EXPECT_TRUE(Started(installer).empty());

    ASSERT_TRUE(Stop());
    ASSERT_TRUE(WaitFor([&] { return !Started(installer).empty(); }));
    EXPECT_EQ(Narrow(Silent(installer)), Narrow(Started(installer)));
}

// A Server in AutoInstall raises the warning at the scheduled time and
// installs when the warning runs out.
TEST_F(InstallEndToEndTest, ServerInstallsWhenTheRestartWarningRunsOut)
{
    const std::wstring installer = Download(HKEY_LOCAL_MACHINE, AutoInstall);
    ASSERT_FALSE(installer.empty());
    ASSERT_TRUE(ReachScheduledRun());
    ExpectInstallWhenTheWarningRunsOut(installer);
}

// Mode ConfirmInstall: an install request without the user's confirmation does
// nothing; a confirmed one installs at once, interactively.
TEST_F(InstallEndToEndTest, ConfirmInstallWaitsForTheConfirmedRequest)
{
    const std::wstring installer = Download(HKEY_CURRENT_USER, ConfirmInstall);
    ASSERT_FALSE(installer.empty());
    ASSERT_TRUE(m_engine->Post(new (std::nothrow) CMsgUserInstall(FALSE)));
    ASSERT_TRUE(Drain());
    Sleep(kQuietMs);
    EXPECT_TRUE(Started(installer).empty());

    ASSERT_TRUE(m_engine->Post(new (std::nothrow) CMsgUserInstall(TRUE)));
    ASSERT_TRUE(WaitFor([&] { return !Started(installer).empty(); }));
    EXPECT_EQ(Narrow(Quoted(installer)), Narrow(Started(installer)));
}

// A postponement takes the warning down and raises it again after the chosen
// delay.
TEST_F(InstallEndToEndTest, PostponedWarningIsRaisedAgainAfterTheDelay)
{
    // "1 hour", one of the choices the user interface offers.
    constexpr DWORD kPostponeMs = 3600000;
    const std::wstring installer = Download(HKEY_LOCAL_MACHINE, AutoInstall);
    ASSERT_FALSE(installer.empty());
    ASSERT_TRUE(ReachScheduledRun());

    ASSERT_TRUE(m_engine->Post(new (std::nothrow) CMsgUserPostpone(kPostponeMs)));
    ASSERT_TRUE(Drain());
    // The first warning would have run out here.
    ASSERT_TRUE(AdvanceTimers(kRestartAlertMs + kTickMs));
    EXPECT_TRUE(Started(installer).empty());

    // kPostponeMs after the postponement the warning is up again, and runs out.
    ASSERT_TRUE(AdvanceTimers(kPostponeMs - kRestartAlertMs));
    EXPECT_TRUE(Started(installer).empty());
    ExpectInstallWhenTheWarningRunsOut(installer);
}

// A Server whose host shuts down before the warning installs nothing; once the
// warning is up, it installs at shutdown.
TEST_F(InstallEndToEndTest, ServerInstallsAtShutdownOnlyWhileTheWarningIsUp)
{
    const std::wstring installer = Download(HKEY_LOCAL_MACHINE, AutoInstall);
    ASSERT_FALSE(installer.empty());
    ASSERT_TRUE(Stop());
    Sleep(kQuietMs);
    EXPECT_TRUE(Started(installer).empty());

    // The next start-up verifies the stored installer again and schedules it.
    m_engine = OrbRT::TRefPtr<CZelUpdater>(
        new CZelUpdater(&ZelHost::StartThreadInApartment, UpdaterTests::TestEnvironment()));
    ASSERT_TRUE(Start(AutoInstall));
    ASSERT_TRUE(Drain());
    ASSERT_TRUE(ReachScheduledRun());
    EXPECT_TRUE(Started(installer).empty());
    ASSERT_TRUE(Stop());
    ASSERT_TRUE(WaitFor([&] { return !Started(installer).empty(); }));
    EXPECT_EQ(Narrow(Silent(installer)), Narrow(Started(installer)));
}

// An installer replaced on the server by a tampered one is never started: it is
// deleted and the download is retried after the fixed delay.
TEST_F(InstallEndToEndTest, TamperedInstallerIsDeletedAndDownloadedAgain)
{
    m_server.SetFile("setup.exe", ReadFixture(L"installer_tampered.exe"));
    UseKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(Start(ConfirmDownload));
    ASSERT_TRUE(Offer());
    ASSERT_TRUE(m_engine->Post(new (std::nothrow) CMsgUserConfirmDownload()));
    // The job's files exist from its start until they are deleted; a started
    // installer would have left its record beside them.
    ASSERT_TRUE(PumpUntil([&] {
        return m_server.RequestCount("setup.exe") == 1 && !m_key->HasStateValue(L"DownloadJobId") && !Downloaded() &&
               m_temp.Files().empty();
    })) << "left in the temporary directory: " << Narrow(Join(m_temp.Files()));

    m_server.SetFile("setup.exe", ReadFixture(L"installer_good.exe"));
    AdvanceClock(kRetryMs);
    ASSERT_TRUE(PumpUntil([&] { return Downloaded(); }));
    EXPECT_EQ(2, m_server.RequestCount("setup.exe"));
    const std::wstring installer = DownloadedFile();
    ASSERT_TRUE(WaitFor([&] { return !Started(installer).empty(); }));
    EXPECT_EQ(Narrow(Quoted(installer)), Narrow(Started(installer)));
}

// An installer that only certificate files make trusted: the first file, signed
// by the built-in publisher, trusts the second publisher; the second, signed by
// that one, trusts the third, who signed the installer. Wine's BITS lists the
// job's files in reverse; the installer is still the file from the installer's
// URL, and only it starts.
TEST_F(InstallEndToEndTest, WithTwoCertificateFilesOnlyTheInstallerStarts)
{
    m_server.SetFile("setup.exe", ReadFixture(L"installer_third.exe"));
    m_server.SetFile("first.cer", ReadFixture(L"certificate_file_second.exe"));
    m_server.SetFile("second.cer", ReadFixture(L"certificate_file_third.exe"));
    UseKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(Start(ConfirmDownload));
    ASSERT_TRUE(Offer({m_server.Url("first.cer"), m_server.Url("second.cer")}));
    ASSERT_TRUE(m_engine->Post(new (std::nothrow) CMsgUserConfirmDownload()));
    ASSERT_TRUE(PumpUntil([&] { return Downloaded(); }));
    const std::wstring installer = DownloadedFile();
    const std::vector<std::wstring> certificates = m_key->StateMultiText(L"ExtraCertFiles");
    ASSERT_EQ(2u, certificates.size());
    EXPECT_EQ(0u, certificates[0].rfind(m_temp.Path() + L"first", 0)) << Narrow(certificates[0]);
    EXPECT_EQ(0u, certificates[1].rfind(m_temp.Path() + L"second", 0)) << Narrow(certificates[1]);

    ASSERT_TRUE(WaitFor([&] { return !Started(installer).empty(); }));
    EXPECT_EQ(Narrow(Quoted(installer)), Narrow(Started(installer)));
    for (const std::wstring& certificate : certificates)
        EXPECT_TRUE(Started(certificate).empty()) << "started: " << Narrow(certificate);
}

}  // namespace
}  // namespace ZelUpdater
