/*
 * Runs update engines inside the test process against the scripted download library and checks
 * what they leave behind: the saved state in a registry key, the library's call counts and the
 * files on disk. A typical test edits the script, initializes an engine with a packet, offers an
 * update and waits for the effect. The engine works on threads of its own, so expected effects are
 * polled for, and what must not happen is given a quiet wait first. Poll and retry timers follow a
 * test clock that moves only when a test advances it. The later tests write a saved state before
 * the engine starts.
 */
#include "EngineTestSupport.h"
#include "HostThreads.h"
#include "QueueMarker.h"
#include "TestEnvironment.h"

#include "updater/ZelUpdater.h"

#include "runtime/RefPtr.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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
// The text form of the script's default job id: the bytes 1 and 2 of its last field make the
// fourth group, 3 to 8 the fifth. Both must change together.
constexpr wchar_t kJobIdText[] = L"{12345678-1234-5678-0102-030405060708}";
constexpr DWORD kUpdatePacketType = 17;
// Spans of the test clock, not of real time: a step that brings the next poll, and the delay after
// which a retry is due.
constexpr uint64_t kPollMs = 1000;
constexpr uint64_t kRetryMs = 1000000;
// Long enough for the timer thread (100 ms ticks) and the queue to act on
// something that must not happen.
constexpr DWORD kQuietMs = 400;
// Long enough for a started test program to write its record.
constexpr DWORD kStartedProgramWaitMs = 2000;
// One AdvanceUntil moves the test clock by at most 50 * 1000 = 50000 ms, far below the retry delay
// of 1000000 ms, so waiting for a poll does not set off a retry by accident. In real time it gives
// up after about 50 * 200 ms = 10 seconds.
constexpr int kMaxClockSteps = 50;
constexpr DWORD kStepWaitMs = 200;
constexpr DWORD kStepSliceMs = 10;

std::wstring TempFile(const wchar_t* name)
{
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    const std::wstring path = std::wstring(directory) + name;
    // CREATE_ALWAYS empties a file left by an earlier run. The handle shares nothing, so it has to
    // be closed before the engine can open or delete the file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(file);
    return path;
}

// A copy of the test installer signed by the built-in test publisher, which
// the verification accepts.
std::wstring SignedInstaller(const wchar_t* name)
{
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    const std::wstring path = std::wstring(directory) + name;
    // FALSE lets the copy replace one left by an earlier run.
    CopyFileW((UpdaterTests::ExecutableDirectory() + L"installer_good.exe").c_str(), path.c_str(), FALSE);
    return path;
}

// True for a directory as well, which the test with a directory in the installer's place relies
// on.
bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// GetTempPathW fills the buffer while the arguments are evaluated, before the string reads it, and
// returns the length without the terminator. The path ends in a backslash, so file names can be
// appended directly.
std::wstring TempDirectory()
{
    wchar_t directory[MAX_PATH + 1];
    return std::wstring(directory, GetTempPathW(MAX_PATH + 1, directory));
}

std::wstring CurrentDirectory()
{
    wchar_t directory[MAX_PATH];
    const std::wstring path(directory, GetCurrentDirectoryW(MAX_PATH, directory));
    // Only a root directory comes with a backslash at its end, so it is added to the others to let
    // callers append names. An empty path, from a failed call, stays empty instead of turning into
    // the root.
    return path.empty() || path.back() == L'\\' ? path : path + L'\\';
}

GUID JobIdFrom(const wchar_t* text)
{
    GUID id = {};
    CLSIDFromString(text, &id);
    return id;
}

// Gives each test a registry key, the scripted library and one engine that is not initialized yet.
// Tests that loop over cases leave m_engine alone and make an engine for each case. TearDown frees
// and releases m_engine while the key, the library and the markers still exist, since the members
// are destroyed only afterwards.
class EngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(UpdaterTests::EnsureEngineProductInstalled()); }

    void SetUp() override
    {
        // Comes before the first engine because the scripted job lookup can answer only from a
        // loaded library. A fatal failure here also keeps the test's body from running.
        ASSERT_TRUE(m_downloader.IsLoaded());
        m_engine = NewEngine();
    }

    void TearDown() override
    {
        // Balances one successful Start. A test that frees m_engine itself must clear the flag,
        // because a surplus Free returns FALSE and would fail the expectation here.
        if (m_initialized)
        {
            EXPECT_TRUE(m_engine->Free(1, 2));
        }
        m_engine.Reset();
    }

    // The engine comes back uninitialized. Whoever initializes it must call Free once for each
    // Initialize that succeeded.
    static OrbRT::TRefPtr<CZelUpdater> NewEngine()
    {
        return OrbRT::TRefPtr<CZelUpdater>(
            new CZelUpdater(&ZelHost::StartThreadInApartment, UpdaterTests::ScriptedEnvironment()));
    }

    ZelHost::InitFields Fields() const { return UpdaterTests::InitFieldsFor(m_key, kHostVersion); }

    bool Start(const ZelHost::InitFields& fields)
    {
        const ZelHost::Bytes packet = UpdaterTests::InitPacket(fields);
        // Holds the last result only, not a count: a test that starts the engine twice has to do
        // the frees itself.
        m_initialized = m_engine->Initialize(1, 2, packet.data(), static_cast<DWORD>(packet.size())) != FALSE;
        return m_initialized;
    }

    bool Start() { return Start(Fields()); }

    // With the default certificates the offer has three URLs, which the engine puts into one job.
    // A true result says only that the packet was accepted; its effects come later on the engine's
    // threads, so callers wait for them.
    bool Offer(const wchar_t* version, std::vector<std::wstring> certUrls = {L"http://host/a.cer", L"http://host/b.cer"})
    {
        const ZelHost::Bytes packet = UpdaterTests::UpdatePacket(version, L"http://host/setup.exe", 4096, certUrls);
        return m_engine->OnPacket(7, 8, kUpdatePacketType, packet.data(), static_cast<DWORD>(packet.size())) != FALSE;
    }

    // Moves the clock on by poll intervals until the condition holds. The
    // engine may arm its next poll only just after the call the test saw, so
    // one step of the clock is not always enough.
    static bool AdvanceUntil(const std::function<bool()>& condition)
    {
        for (int step = 0; step < kMaxClockSteps; ++step)
        {
            // The clock moves before the condition is first checked, so a call takes at least one
            // poll interval even when the condition already holds.
            AdvanceClock(kPollMs);
            // Up to 20 checks, 10 ms apart, for each step of the clock. This real time lets the
            // timer thread notice the new time and the queue handle what became due.
            for (DWORD waited = 0; waited < kStepWaitMs; waited += kStepSliceMs)
            {
                if (condition())
                    return true;
                Sleep(kStepSliceMs);
            }
        }
        // One more check after the last sleep, whose effect the loop has not looked at.
        return condition();
    }

    // Lets the engine poll once more and waits until it has: everything
    // posted before has been handled by then.
    bool PollOnce()
    {
        // Compared with a count taken here and not with a fixed number, because earlier polls,
        // also those of other engines in the same test, have already raised it.
        const LONG before = m_downloader.Calls().getState;
        return AdvanceUntil([&] { return m_downloader.Calls().getState > before; });
    }

    // The handler that made the call a test waited for arms its retry right
    // after it: let it finish before the clock jumps by the retry delay.
    void Settle()
    {
        // A marker serves once, so each call makes a new one. The assertion leaves only this
        // helper: after a failure the calling test is marked as failed but goes on.
        m_markers.push_back(std::make_unique<UpdaterTests::CQueueMarker>(m_engine.Get()));
        ASSERT_TRUE(m_markers.back()->PassThrough());
    }

    bool WaitForStarts(LONG count)
    {
        // At least the count, not exactly: a test that rules out further starts has to compare the
        // number itself afterwards.
        return WaitFor([&] { return m_downloader.Calls().start >= count; });
    }

    // Offers an update and lets the scripted job finish with the given files.
    void DownloadWith(const std::vector<std::wstring>& files)
    {
        // The paths are set before the engine starts, so they are in place whenever the job
        // completes. The script has room for four. Unless a test sets pathUrls, they are matched
        // to the offered URLs by position, so the installer has to come first and the certificates
        // after it in the order of the offer.
        m_downloader.Edit([&](FakeDownloader::Script& script) {
            script.pathCount = static_cast<DWORD>(files.size());
            for (size_t i = 0; i < files.size(); ++i)
                wcsncpy(script.paths[i], files[i].c_str(), MAX_PATH - 1);
        });
        ASSERT_TRUE(Start());
        ASSERT_TRUE(Offer(L"2.0"));
        ASSERT_TRUE(WaitForStarts(1));
        // Changed only after the start was seen, so the job first counts as running and a later
        // poll finds it transferred. The clock has to move for that poll to come.
        m_downloader.Edit([](FakeDownloader::Script& script) { script.jobState = kJobStateTransferred; });
        ASSERT_TRUE(AdvanceUntil([&] { return m_key.HasStateValue(L"DownloadedFile"); }));
    }

    TestHostKey m_key{HKEY_CURRENT_USER};
    UpdaterTests::FakeDownloaderLibrary m_downloader;
    OrbRT::TRefPtr<CZelUpdater> m_engine;
    bool m_initialized = false;
    // Detached once passed; kept until the engine's queue thread has ended.
    std::vector<std::unique_ptr<UpdaterTests::CQueueMarker>> m_markers;
};

TEST_F(EngineTest, AnOfferStartsOneJobForAllItsUrlsAndIsSaved)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Offer(L"2.0"));
    // The id is saved only after the start call has returned, so from here on the recorded call is
    // complete and one snapshot of the counts is enough.
    ASSERT_TRUE(WaitFor([&] { return m_key.HasStateValue(L"DownloadJobId"); }));
    const FakeDownloader::Calls calls = m_downloader.Calls();
    EXPECT_EQ(1, calls.start);
    EXPECT_STREQ(L"Vantor 2.0", calls.jobName);
    // The installer and two certificates: 1 + 2 = 3, with the installer's URL first.
    ASSERT_EQ(3u, calls.fileCount);
    EXPECT_STREQ(L"http://host/setup.exe", calls.urls[0]);
    EXPECT_STREQ(L"http://host/a.cer", calls.urls[1]);
    EXPECT_STREQ(L"http://host/b.cer", calls.urls[2]);
    EXPECT_TRUE(calls.localNamesNull);
    EXPECT_FALSE(calls.proxyGiven);

    EXPECT_EQ(L"2.0", m_key.StateText(L"Version"));
    EXPECT_EQ(L"http://host/setup.exe", m_key.StateText(L"Url"));
    EXPECT_EQ((std::vector<std::wstring>{L"http://host/a.cer", L"http://host/b.cer"}), m_key.StateMultiText(L"ExtraCertUrls"));
    DWORD size = 0;
    EXPECT_TRUE(m_key.StateDword(L"FileSize", size));
    EXPECT_EQ(4096u, size);
    EXPECT_EQ(kJobIdText, m_key.StateText(L"DownloadJobId"));

    // The same version again while it downloads changes nothing.
    ASSERT_TRUE(Offer(L"2.0"));
    // A poll after the second offer gives the engine time to handle it; without that, the
    // unchanged counts below would prove nothing.
    ASSERT_TRUE(PollOnce());
    EXPECT_EQ(1, m_downloader.Calls().start);
    EXPECT_EQ(0, m_downloader.Calls().cancel);
}

TEST_F(EngineTest, ACompletedJobLeavesTheFilesWhereTheStateSays)
{
    // The installer has to be signed, since a rejected one is deleted and its download retried.
    // The certificate can be an empty file.
    const std::vector<std::wstring> files = {SignedInstaller(L"zel-setup.exe"), TempFile(L"zel-a.cer")};
    DownloadWith(files);
    EXPECT_EQ(files[0], m_key.StateText(L"DownloadedFile"));
    EXPECT_EQ(std::vector<std::wstring>{files[1]}, m_key.StateMultiText(L"ExtraCertFiles"));
    uint64_t downloadedTime = 0;
    EXPECT_TRUE(m_key.StateQword(L"DownloadedTime", downloadedTime));
    EXPECT_NE(0u, downloadedTime);
    EXPECT_FALSE(m_key.HasStateValue(L"DownloadJobId"));
    // A Viewer's verified installer waits for the host's shutdown where it is; nothing is retried.
    AdvanceClock(kRetryMs);
    // Real time for the timer thread to act on the clock's jump. A retry would show as a second
    // start.
    Sleep(kQuietMs);
    EXPECT_TRUE(FileExists(files[0]));
    EXPECT_TRUE(FileExists(files[1]));
    EXPECT_EQ(1, m_downloader.Calls().start);
    EXPECT_EQ(3, m_downloader.Calls().freeMemory) << "both paths and the array";
    for (const std::wstring& file : files)
        DeleteFileW(file.c_str());
}

TEST_F(EngineTest, OfferingTheHostsOwnVersionAbandonsTheDownloadedUpdate)
{
    const std::vector<std::wstring> files = {SignedInstaller(L"zel-own-setup.exe"), TempFile(L"zel-own.cer")};
    DownloadWith(files);
    // The offer names the version that the init packet gave as the host's own, so there is nothing
    // left to update to: the files and the saved values both have to go. They are separate steps
    // of the engine, hence the two waits.
    ASSERT_TRUE(Offer(kHostVersion));
    EXPECT_TRUE(WaitFor([&] { return !FileExists(files[0]) && !FileExists(files[1]); }));
    EXPECT_TRUE(WaitFor([&] { return m_key.StateValueNames().empty(); }));
}

// The status keeps the first 32 units of a version; the offer is still compared
// with the whole version that is being downloaded.
TEST_F(EngineTest, ALongVersionOfferedAgainKeepsItsJob)
{
    // 37 units long. Its first 32 end in "-004", so the second case offers
    // "2.0.0.4711-release-candidate-004-rebuilt": equal to the first offer within 32 units and
    // different after them.
    const std::wstring longVersion = L"2.0.0.4711-release-candidate-0042-x64";
    ASSERT_GT(longVersion.size(), 32u);
    const struct
    {
        const char* name;
        std::wstring offeredAgain;
        LONG starts;
        // Counts within one case. The same version keeps the first job: 1 start, 0 cancels.
        // Another version cancels that job and starts its own: 2 starts, 1 cancel.
        LONG cancels;
    } cases[] = {
        {"the same version", longVersion, 1, 0},
        {"another version with the same first 32 units", longVersion.substr(0, 32) + L"-rebuilt", 2, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestHostKey key(HKEY_CURRENT_USER);
        // m_engine stays uninitialized in this test: while one engine of a client type runs,
        // another of the same type would be dormant.
        OrbRT::TRefPtr<CZelUpdater> engine = NewEngine();
        const ZelHost::Bytes init = UpdaterTests::InitPacket(UpdaterTests::InitFieldsFor(key, kHostVersion));
        ASSERT_TRUE(engine->Initialize(1, 2, init.data(), static_cast<DWORD>(init.size())));
        // One library serves all cases and its counts run on, so each case is measured from here.
        // After the first case's single start, the second begins at 1 and ends at 3, a difference
        // of 2.
        const FakeDownloader::Calls before = m_downloader.Calls();
        for (const std::wstring* version : {&longVersion, &c.offeredAgain})
        {
            const ZelHost::Bytes offer =
                UpdaterTests::UpdatePacket(version->c_str(), L"http://host/setup.exe", 10, {});
            ASSERT_TRUE(engine->OnPacket(1, 2, kUpdatePacketType, offer.data(), static_cast<DWORD>(offer.size())));
            // Each offer is handled before the next is sent, so the second one meets a job that
            // has already been started.
            m_markers.push_back(std::make_unique<UpdaterTests::CQueueMarker>(engine.Get()));
            ASSERT_TRUE(m_markers.back()->PassThrough());
        }
        ASSERT_TRUE(PollOnce());
        const FakeDownloader::Calls calls = m_downloader.Calls();
        EXPECT_EQ(c.starts, calls.start - before.start);
        EXPECT_EQ(c.cancels, calls.cancel - before.cancel);
        EXPECT_EQ(c.offeredAgain, key.StateText(L"Version"));
        EXPECT_EQ(kJobIdText, key.StateText(L"DownloadJobId"));
        // Freed inside the loop, or the engine of the next case would stay dormant beside this
        // one.
        EXPECT_TRUE(engine->Free(1, 2));
    }
}

// BITS may list a job's files in any order (Wine's lists them in reverse): the
// installer is the file that came from the installer's URL.
TEST_F(EngineTest, ACompletedJobKnowsItsInstallerByItsUrlWhateverTheOrderOfItsFiles)
{
    const std::wstring installer = SignedInstaller(L"zel-sorted-setup.exe");
    const std::wstring first = TempFile(L"zel-sorted-a.cer");
    const std::wstring second = TempFile(L"zel-sorted-b.cer");
    // Position i of pathUrls names the source of position i of the files. The order is reversed on
    // purpose: an engine that took the first file for the installer would pick the certificate
    // from b.cer.
    m_downloader.Edit([](FakeDownloader::Script& script) {
        wcscpy(script.pathUrls[0], L"http://host/b.cer");
        wcscpy(script.pathUrls[1], L"http://host/a.cer");
        wcscpy(script.pathUrls[2], L"http://host/setup.exe");
    });
    DownloadWith({second, first, installer});
    EXPECT_EQ(installer, m_key.StateText(L"DownloadedFile"));
    // The certificates are saved in the order in which the offer listed them, a.cer before b.cer,
    // not in the order of the finished job.
    EXPECT_EQ((std::vector<std::wstring>{first, second}), m_key.StateMultiText(L"ExtraCertFiles"));
    for (const std::wstring& file : {installer, first, second})
        DeleteFileW(file.c_str());
}

TEST_F(EngineTest, NoUpdateCancelsARunningJobAndPacketsWithoutInformationChangeNothing)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Offer(L"2.0"));
    ASSERT_TRUE(WaitForStarts(1));

    ZelHost::Bytes packet;
    ASSERT_TRUE(ZelHost::BuildEmptyUpdatePacket(packet));
    EXPECT_TRUE(m_engine->OnPacket(7, 8, kUpdatePacketType, packet.data(), static_cast<DWORD>(packet.size())));
    const BYTE garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x12, 0x87};
    EXPECT_TRUE(m_engine->OnPacket(7, 8, 5, garbage, sizeof(garbage))) << "other types are not parsed";
    EXPECT_FALSE(m_engine->OnPacket(7, 8, 21, garbage, 0)) << "an update packet must have bytes";
    // By the time of the next poll the packets above have been handled, so a cancel they caused
    // would be counted.
    ASSERT_TRUE(PollOnce());
    EXPECT_EQ(0, m_downloader.Calls().cancel);
    EXPECT_TRUE(m_key.HasStateValue(L"DownloadJobId"));

    ASSERT_TRUE(ZelHost::BuildNoUpdatePacket(packet));
    // Type 21 is read as an update packet just like type 17. This one says that there is no
    // update, which cancels the job and clears the saved state.
    EXPECT_TRUE(m_engine->OnPacket(7, 8, 21, packet.data(), static_cast<DWORD>(packet.size())));
    ASSERT_TRUE(WaitFor([&] { return m_downloader.Calls().cancel == 1; }));
    const FakeDownloader::Calls calls = m_downloader.Calls();
    // A fresh script holds the default job id, the one that the start handed to the engine.
    const FakeDownloader::Script script;
    EXPECT_EQ(0, memcmp(&calls.lastCancelled, &script.jobId, sizeof(GUID)));
    EXPECT_TRUE(WaitFor([&] { return m_key.StateValueNames().empty(); }));
}

// Signals the next write to the saved state of a host key.
class StateWriteWatch
{
public:
    // Creates the state key if the engine has not done so yet, because only an open key can be
    // watched. The request is asynchronous and covers changes of values in this key alone, not in
    // subkeys. It signals once, so every change to be watched needs an object of its own, made
    // before the change.
    explicit StateWriteWatch(const TestHostKey& key)
    {
        const std::wstring path = key.Path() + L"\\update\\state";
        if (RegCreateKeyExW(key.Root(), path.c_str(), 0, nullptr, 0, KEY_NOTIFY, nullptr, &m_key, nullptr) ==
            ERROR_SUCCESS)
            m_armed = RegNotifyChangeKeyValue(m_key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_event, TRUE) ==
                      ERROR_SUCCESS;
    }
    // The key goes first: closing it ends a request that is still pending, and that request uses
    // the event.
    ~StateWriteWatch()
    {
        if (m_key != nullptr)
            RegCloseKey(m_key);
        CloseHandle(m_event);
    }
    StateWriteWatch(const StateWriteWatch&) = delete;
    StateWriteWatch& operator=(const StateWriteWatch&) = delete;

    // A watch that could not be armed returns false at once, so it fails the test instead of
    // passing for a missing write.
    bool Wait() const { return m_armed && WaitForSingleObject(m_event, kWaitLimitMs) == WAIT_OBJECT_0; }

private:
    static constexpr DWORD kWaitLimitMs = 10000;
    HKEY m_key = nullptr;
    // Member initializers run before the constructor's body, so the event exists when the body
    // hands it to the registry. It is a manual-reset event: a write that comes before Wait is not
    // lost.
    HANDLE m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool m_armed = false;
};

TEST_F(EngineTest, ModeChangesInTheRegistryFollowTheModeTable)
{
    // After each change: the downloads started and jobs cancelled so far, and
    // whether the engine changes its saved state in answer (the sign that it has acted).
    struct Step
    {
        EUpdateMode mode;
        LONG starts;
        LONG cancels;
        bool saves;
    };
    // The counts run on through a case and include what the offer itself caused. With AutoInstall
    // the offer starts one download, so "automatic, disabled, automatic again" goes from 1 start
    // and 0 cancels to 1 and 1, and then to 2 and 1. With ConfirmDownload the offer starts
    // nothing, so the first change to an automatic mode brings the count to 1.
    const struct
    {
        const char* name;
        EUpdateMode initial;
        std::vector<Step> steps;
    } cases[] = {
        {"confirm download, then automatic", ConfirmDownload, {{AutoInstall, 1, 0, true}}},
        {"confirm download, then confirm install", ConfirmDownload, {{ConfirmInstall, 1, 0, true}}},
        {"confirm download, disabled, automatic", ConfirmDownload, {{Disabled, 0, 0, false}, {AutoInstall, 1, 0, true}}},
        {"automatic while downloading, then disabled", AutoInstall, {{Disabled, 1, 1, true}}},
        {"automatic, disabled, automatic again", AutoInstall, {{Disabled, 1, 1, true}, {AutoInstall, 2, 1, true}}},
        {"confirm install, then confirm download", ConfirmInstall, {{ConfirmDownload, 1, 0, false}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestHostKey key(HKEY_CURRENT_USER);
        ASSERT_TRUE(key.SetSetting(L"Mode", c.initial));
        OrbRT::TRefPtr<CZelUpdater> engine = NewEngine();
        const ZelHost::Bytes init = UpdaterTests::InitPacket(UpdaterTests::InitFieldsFor(key, kHostVersion));
        ASSERT_TRUE(engine->Initialize(1, 2, init.data(), static_cast<DWORD>(init.size())));
        const FakeDownloader::Calls before = m_downloader.Calls();
        const ZelHost::Bytes offer = UpdaterTests::UpdatePacket(L"3.0", L"http://host/setup.exe", 10, {});
        ASSERT_TRUE(engine->OnPacket(1, 2, kUpdatePacketType, offer.data(), static_cast<DWORD>(offer.size())));
        // The offer has to be saved before the watch is made, or its write would be taken for the
        // answer to the mode change.
        ASSERT_TRUE(WaitFor([&] { return key.StateText(L"Version") == L"3.0"; }));
        // A started job is polled at once: let that write pass first.
        if (c.initial != ConfirmDownload)
        {
            ASSERT_TRUE(WaitFor([&] { return m_downloader.Calls().getState > before.getState; }));
        }
        for (const Step& step : c.steps)
        {
            // Made before the mode is changed. The engine may answer at once, and a watch armed
            // later could miss that write.
            StateWriteWatch watch(key);
            // The monitor thread wakes on the value change itself.
            ASSERT_TRUE(key.SetSetting(L"Mode", step.mode));
            if (step.saves)
                ASSERT_TRUE(watch.Wait()) << "mode " << step.mode;
            else
                Sleep(kQuietMs);
            // The signal marks the first write, not the end of the engine's work, so the counts
            // are still waited for. Equality also catches a start or cancel too many at this
            // point.
            EXPECT_TRUE(WaitFor([&] {
                const FakeDownloader::Calls calls = m_downloader.Calls();
                return calls.start - before.start == step.starts && calls.cancel - before.cancel == step.cancels;
            })) << "mode " << step.mode;
        }
        // Disabled forgets the job, not the update.
        if (c.steps.back().mode == Disabled)
        {
            // The version stays saved while the job id goes, so a later change back to an
            // automatic mode can download the update without a new offer.
            EXPECT_TRUE(WaitFor([&] { return key.StateText(L"Version") == L"3.0" && !key.HasStateValue(L"DownloadJobId"); }));
        }
        // Ends this engine before the next case starts one of the same client type.
        EXPECT_TRUE(engine->Free(1, 2));
    }
}

TEST_F(EngineTest, TheProxyReachesTheLibraryOnlyWhenEnabled)
{
    // The third case expects no download at all: a proxy that is enabled but has no port must not
    // turn into a direct connection. A disabled proxy is ignored even though its host and port are
    // filled in.
    const struct
    {
        const char* name;
        bool enabled;
        uint16_t port;
        bool started;
        bool proxyGiven;
    } cases[] = {
        {"disabled with host and port", false, 8080, true, false},
        {"enabled", true, 8080, true, true},
        {"enabled without port", true, 0, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestHostKey key(HKEY_CURRENT_USER);
        OrbRT::TRefPtr<CZelUpdater> engine = NewEngine();
        ZelHost::InitFields fields = UpdaterTests::InitFieldsFor(key, kHostVersion);
        fields.hasProxy = true;
        fields.proxy.host = L"proxy.example";
        fields.proxy.port = c.port;
        fields.proxy.enabled = c.enabled;
        const ZelHost::Bytes init = UpdaterTests::InitPacket(fields);
        ASSERT_TRUE(engine->Initialize(1, 2, init.data(), static_cast<DWORD>(init.size())));
        const LONG startsBefore = m_downloader.Calls().start;
        const ZelHost::Bytes offer = UpdaterTests::UpdatePacket(L"3.0", L"http://host/setup.exe", 10, {});
        ASSERT_TRUE(engine->OnPacket(1, 2, kUpdatePacketType, offer.data(), static_cast<DWORD>(offer.size())));
        if (c.started)
        {
            ASSERT_TRUE(WaitFor([&] { return m_downloader.Calls().start > startsBefore; }));
            // Every start overwrites proxyGiven, so once the count has risen the value belongs to
            // this case.
            EXPECT_EQ(c.proxyGiven, m_downloader.Calls().proxyGiven != FALSE);
        }
        else
        {
            // The saved version shows that the offer has arrived and was accepted. Only then does
            // the quiet wait say something about the start that must not come.
            ASSERT_TRUE(WaitFor([&] { return key.HasStateValue(L"Version"); }));
            Sleep(kQuietMs);
            EXPECT_EQ(startsBefore, m_downloader.Calls().start);
        }
        EXPECT_TRUE(engine->Free(1, 2));
    }
}

TEST_F(EngineTest, NextRunDelayReachesTheConfiguredDayAndTime)
{
    // 2026-01-07 is a Wednesday.
    const struct
    {
        // 0 stands for every day, 1 for Monday and so on to 7 for Sunday.
        DWORD day;
        DWORD hour;
        DWORD minute;
        WORD nowDay;
        WORD nowHour;
        WORD nowMinute;
        // Monday 03:00 seen from Wednesday 12:00: four days lead to Sunday 12:00 and 15 hours more
        // to Monday 03:00, together 111 hours or 399600000 ms. The longest case, 159 hours, is
        // 572400000 ms and fits the DWORD that receives it. A time that is reached exactly gives
        // 0, not a day or a week.
        uint64_t expectedMs;
    } cases[] = {
        {0, 3, 0, 7, 2, 0, 3600000ull},                 // later today
        {0, 3, 0, 7, 3, 0, 0},                          // now
        {0, 3, 0, 7, 12, 0, 15 * 3600000ull},           // passed: tomorrow
        {0, 23, 59, 7, 23, 58, 60000ull},
        {1, 3, 0, 7, 12, 0, (4 * 24 + 15) * 3600000ull}, // Monday, from a Wednesday afternoon
        {3, 3, 0, 7, 2, 30, 1800000ull},                // Wednesday, before the hour
        {3, 3, 0, 7, 12, 0, (6 * 24 + 15) * 3600000ull}, // Wednesday, after it: next week
        {7, 3, 0, 7, 12, 0, (3 * 24 + 15) * 3600000ull}, // Sunday
        {6, 3, 0, 10, 3, 0, 0},                         // Saturday the 10th, now
    };
    for (const auto& c : cases)
    {
        TestHostKey key(HKEY_CURRENT_USER);
        // The schedule is written before the engine is initialized. Mode is left unset, which the
        // engine takes as the automatic mode; otherwise there would be no delay to ask for.
        ASSERT_TRUE(key.SetSetting(L"Day", c.day));
        ASSERT_TRUE(key.SetSetting(L"Hour", c.hour));
        ASSERT_TRUE(key.SetSetting(L"Minute", c.minute));
        OrbRT::TRefPtr<CZelUpdater> engine = NewEngine();
        const ZelHost::Bytes init = UpdaterTests::InitPacket(UpdaterTests::InitFieldsFor(key, kHostVersion));
        ASSERT_TRUE(engine->Initialize(1, 2, init.data(), static_cast<DWORD>(init.size())));
        // Can be set after the initialization because the delay is worked out from the local time
        // at the moment of the call.
        UpdaterTests::SetLocalTime(2026, 1, c.nowDay, c.nowHour, c.nowMinute, 0);
        DWORD delay = 0;
        EXPECT_TRUE(engine->NextRunDelay(&delay));
        EXPECT_EQ(c.expectedMs, delay) << "day " << c.day << " at " << c.nowDay << " " << c.nowHour << ":" << c.nowMinute;
        EXPECT_TRUE(engine->Free(1, 2));
    }
    // Only the automatic mode schedules.
    ASSERT_TRUE(m_key.SetSetting(L"Mode", ConfirmInstall));
    // The engines of the loop have all been freed, so this one can run. Its settings must be in
    // place before the start.
    ASSERT_TRUE(Start());
    DWORD delay = 0;
    EXPECT_FALSE(m_engine->NextRunDelay(&delay));
}

TEST_F(EngineTest, FreeMoreOftenThanInitializeFails)
{
    ASSERT_TRUE(Start());
    // Every successful Initialize counts, on an engine that already runs too, so two frees succeed
    // and the third fails.
    ASSERT_TRUE(Start());
    EXPECT_TRUE(m_engine->Free(1, 2));
    EXPECT_TRUE(m_engine->Free(1, 2));
    EXPECT_FALSE(m_engine->Free(1, 2));
    EXPECT_FALSE(m_engine->Initialize(1, 2, UpdaterTests::InitPacket(Fields()).data(), 8)) << "stopped for good";
    // Both starts have been undone above; TearDown must not free once more.
    m_initialized = false;
}

TEST_F(EngineTest, ASecondEngineOfTheSameClientTypeStaysDormantUntilTheFirstIsFreed)
{
    ASSERT_TRUE(Start());
    OrbRT::TRefPtr<CZelUpdater> second = NewEngine();
    const ZelHost::Bytes init = UpdaterTests::InitPacket(Fields());
    // Succeeds although the engine stays dormant, so a host cannot tell from the result.
    // ReloadSettings below tells the two apart, as it needs the engine's queue.
    ASSERT_TRUE(second->Initialize(1, 2, init.data(), static_cast<DWORD>(init.size())));
    const ZelHost::Bytes offer = UpdaterTests::UpdatePacket(L"5.0", L"http://host/setup.exe", 10, {});
    EXPECT_TRUE(second->OnPacket(1, 2, kUpdatePacketType, offer.data(), static_cast<DWORD>(offer.size())));
    EXPECT_FALSE(second->ReloadSettings()) << "a dormant engine has no queue";
    Sleep(kQuietMs);
    EXPECT_EQ(0, m_downloader.Calls().start);

    EXPECT_TRUE(m_engine->Free(1, 2));
    m_initialized = false;
    // The dormant engine does not take over by itself when the first is freed; it is the next
    // Initialize that makes it run. The offer is then sent again.
    ASSERT_TRUE(second->Initialize(1, 2, init.data(), static_cast<DWORD>(init.size())));
    EXPECT_TRUE(second->ReloadSettings());
    EXPECT_TRUE(second->OnPacket(1, 2, kUpdatePacketType, offer.data(), static_cast<DWORD>(offer.size())));
    EXPECT_TRUE(WaitForStarts(1));
    // Both initializations count, the dormant one included: two frees succeed and a third fails.
    EXPECT_TRUE(second->Free(1, 2));
    EXPECT_TRUE(second->Free(1, 2));
    EXPECT_FALSE(second->Free(1, 2));
}

TEST_F(EngineTest, AViewerAndAServerRunSideBySideAndNoClientTypeMeansDormant)
{
    ASSERT_TRUE(Start());
    // A key under HKEY_LOCAL_MACHINE makes this the server's engine. Both have to run at once, so
    // the limit is one running engine for each client type and not one for the process.
    TestHostKey serverKey(HKEY_LOCAL_MACHINE);
    OrbRT::TRefPtr<CZelUpdater> server = NewEngine();
    const ZelHost::Bytes serverInit = UpdaterTests::InitPacket(UpdaterTests::InitFieldsFor(serverKey, kHostVersion));
    ASSERT_TRUE(server->Initialize(1, 2, serverInit.data(), static_cast<DWORD>(serverInit.size())));
    EXPECT_TRUE(server->ReloadSettings()) << "the server engine runs";
    EXPECT_TRUE(m_engine->ReloadSettings()) << "and so does the viewer engine";
    EXPECT_TRUE(server->Free(1, 2));

    ZelHost::InitFields noType = Fields();
    noType.hasClientType = false;
    OrbRT::TRefPtr<CZelUpdater> untyped = NewEngine();
    const ZelHost::Bytes init = UpdaterTests::InitPacket(noType);
    // A packet without a client type is accepted, but the engine stays dormant as it does beside a
    // running one. The call still counts and needs its Free.
    EXPECT_TRUE(untyped->Initialize(1, 2, init.data(), static_cast<DWORD>(init.size())));
    EXPECT_FALSE(untyped->ReloadSettings());
    EXPECT_TRUE(untyped->Free(1, 2));
}

// Download supervision with the scripted library.

TEST_F(EngineTest, AFailedStartIsRetriedAfterTheRestartDelay)
{
    // Set before the offer, so that the very first start fails. The library then hands out no job
    // id, and none may be saved.
    m_downloader.Edit([](FakeDownloader::Script& script) {
        script.startResult = FALSE;
        script.startCode = static_cast<HRESULT>(0x80070005);
    });
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Offer(L"2.0"));
    ASSERT_TRUE(WaitForStarts(1));
    Settle();
    // 999000 of the 1000000 ms have passed, so nothing may start yet. The 1000 ms added below
    // complete the delay and bring the second start.
    AdvanceClock(kRetryMs - 1000);
    Sleep(kQuietMs);
    EXPECT_EQ(1, m_downloader.Calls().start);
    EXPECT_FALSE(m_key.HasStateValue(L"DownloadJobId"));
    AdvanceClock(1000);
    EXPECT_TRUE(WaitForStarts(2));
}

TEST_F(EngineTest, ATransientErrorIsPolledOnWithoutCancel)
{
    // In place before the first poll, so every poll of this test finds the transient error.
    m_downloader.Edit([](FakeDownloader::Script& script) { script.jobState = kJobStateTransientError; });
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Offer(L"2.0"));
    ASSERT_TRUE(WaitForStarts(1));
    for (int poll = 0; poll < 3; ++poll)
        ASSERT_TRUE(PollOnce());
    // PollOnce sees a poll begin with the job's state; its error is read and
    // given back a moment later, and nothing polls again until the clock moves.
    EXPECT_TRUE(WaitFor([&] {
        // Each error text is one block, so both counts must agree. The lower bound of 3 keeps the
        // comparison from holding at 0 and 0.
        const FakeDownloader::Calls calls = m_downloader.Calls();
        return calls.getError >= 3 && calls.getError == calls.freeMemory;
    })) << "every poll reads the error and gives its text back";
    const FakeDownloader::Calls calls = m_downloader.Calls();
    EXPECT_EQ(calls.getError, calls.freeMemory);
    EXPECT_EQ(0, calls.cancel);
    EXPECT_EQ(kJobIdText, m_key.StateText(L"DownloadJobId"));
}

TEST_F(EngineTest, AJobErrorCancelsTheJobAndRetriesOnce)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Offer(L"2.0"));
    ASSERT_TRUE(WaitForStarts(1));
    m_downloader.Edit([](FakeDownloader::Script& script) { script.jobState = kJobStateError; });
    ASSERT_TRUE(AdvanceUntil([&] { return m_downloader.Calls().cancel == 1; }));
    EXPECT_TRUE(WaitFor([&] { return !m_key.HasStateValue(L"DownloadJobId"); }));
    Settle();
    // Taken after Settle, so a handler that was still running cannot raise it later. From here on
    // the count must stand still.
    const LONG queries = m_downloader.Calls().getState;
    AdvanceClock(kPollMs);
    Sleep(kQuietMs);
    EXPECT_EQ(queries, m_downloader.Calls().getState) << "polling ends with the job";

    // The second job has to be a healthy one. If it failed as well, its own retry would raise the
    // start count and hide whether the first retry ran once.
    m_downloader.Edit([](FakeDownloader::Script& script) { script.jobState = 2; });
    AdvanceClock(kRetryMs);
    ASSERT_TRUE(WaitForStarts(2));
    // The same delay once more: a retry timer that repeated itself would come due now.
    AdvanceClock(kRetryMs);
    Sleep(kQuietMs);
    EXPECT_EQ(2, m_downloader.Calls().start) << "one retry only";
}

TEST_F(EngineTest, ACompletionWithoutFilesIsRetried)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Offer(L"2.0"));
    ASSERT_TRUE(WaitForStarts(1));
    // The script still has a path count of 0, so completing succeeds but hands over no files. The
    // engine treats that as a failed download: it cancels the job, saves no file and retries.
    m_downloader.Edit([](FakeDownloader::Script& script) { script.jobState = kJobStateTransferred; });
    ASSERT_TRUE(AdvanceUntil([&] { return m_downloader.Calls().completeBundle == 1; }));
    EXPECT_TRUE(WaitFor([&] { return m_downloader.Calls().cancel == 1; }));
    EXPECT_FALSE(m_key.HasStateValue(L"DownloadedFile"));
    Settle();
    AdvanceClock(kRetryMs);
    EXPECT_TRUE(WaitForStarts(2));
}

TEST_F(EngineTest, AnUnreadableJobErrorEndsThePollWithoutRetry)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Offer(L"2.0"));
    ASSERT_TRUE(WaitForStarts(1));
    m_downloader.Edit([](FakeDownloader::Script& script) {
        script.jobState = kJobStateError;
        // The job is in error and asking for the details fails too. No text is handed out, and the
        // engine neither cancels nor polls on.
        script.errorResult = FALSE;
    });
    ASSERT_TRUE(AdvanceUntil([&] { return m_downloader.Calls().getError == 1; }));
    AdvanceClock(kPollMs);
    // First a poll interval, then the whole retry delay: neither timer may be armed any more, so
    // the counts below stay at one.
    AdvanceClock(kRetryMs);
    Sleep(kQuietMs);
    const FakeDownloader::Calls calls = m_downloader.Calls();
    EXPECT_EQ(1, calls.getError);
    EXPECT_EQ(0, calls.cancel);
    EXPECT_EQ(1, calls.start);
    EXPECT_EQ(kJobIdText, m_key.StateText(L"DownloadJobId")) << "kept for the next start-up";
}

TEST_F(EngineTest, AJobUnknownToTheServiceIsForgottenWithoutCancel)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Offer(L"2.0"));
    ASSERT_TRUE(WaitForStarts(1));
    // The engine saves the job's id only after the start call returns; until
    // then the id's absence below would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return m_key.HasStateValue(L"DownloadJobId"); }));
    m_downloader.Edit([](FakeDownloader::Script& script) {
        script.stateResult = FALSE;
        script.stateCode = CZelUpdater::kJobNotFound;
    });
    ASSERT_TRUE(AdvanceUntil([&] { return !m_key.HasStateValue(L"DownloadJobId"); }));
    // The service no longer has the job, so there is nothing to cancel; only the saved id goes.
    EXPECT_EQ(0, m_downloader.Calls().cancel);
    Settle();
    // Lets the job of the retry be queried normally; the retry itself comes with the clock below.
    m_downloader.Edit([](FakeDownloader::Script& script) { script.stateResult = TRUE; });
    AdvanceClock(kRetryMs);
    EXPECT_TRUE(WaitForStarts(2));
}

// Persisted state at start-up.

class RestoreTest : public EngineTest
{
protected:
    // Writes an update that has been offered and neither downloaded nor started; tests add a job
    // id or files to it. It must run before the engine is initialized. The key is a parameter
    // because tests that loop over cases use a key for each.
    static void SaveUpdateIn(const TestHostKey& key, const wchar_t* version)
    {
        ASSERT_TRUE(key.SetStateText(L"Version", version));
        ASSERT_TRUE(key.SetStateText(L"Url", L"http://host/setup.exe"));
        ASSERT_TRUE(key.SetStateMultiText(L"ExtraCertUrls", {L"http://host/a.cer"}));
        ASSERT_TRUE(key.SetStateDword(L"FileSize", 4096));
    }

    void SaveUpdate(const wchar_t* version) { SaveUpdateIn(m_key, version); }

    // BITS knows the job by this display name.
    void NameJob(const wchar_t* jobIdText, const wchar_t* displayName)
    {
        // Takes the first of the two slots that has no name yet. With both in use the script stays
        // as it is, so a test that names jobs repeatedly has to reset the script in between.
        m_downloader.Edit([&](FakeDownloader::Script& script) {
            for (FakeDownloader::NamedJob& job : script.namedJobs)
            {
                if (job.displayName[0] == L'\0')
                {
                    job.id = JobIdFrom(jobIdText);
                    wcsncpy(job.displayName, displayName, FakeDownloader::kMaxText - 1);
                    return;
                }
            }
        });
    }
};

TEST_F(RestoreTest, ARunningJobIsResumedAndCountsAsConfirmed)
{
    ASSERT_TRUE(m_key.SetSetting(L"Mode", ConfirmDownload));
    SaveUpdate(L"2.0");
    // Differs from the scripted id, and its last byte 0xAB shows below that the engine queried the
    // saved job and not a new one.
    ASSERT_TRUE(m_key.SetStateText(L"DownloadJobId", L"{00000000-0000-0000-0000-0000000000AB}"));
    // The name must be the one the engine gives to its job for this version. Under another name
    // the job counts as foreign and is left alone.
    NameJob(L"{00000000-0000-0000-0000-0000000000AB}", L"Vantor 2.0");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitFor([&] { return m_downloader.Calls().getState >= 1; }));
    EXPECT_EQ(0xAB, m_downloader.Calls().lastQueried.Data4[7]);
    EXPECT_EQ(0, m_downloader.Calls().start);
    EXPECT_EQ(0, m_downloader.Calls().updateJobProxy) << "no proxy was given";
    ASSERT_TRUE(PollOnce());
    EXPECT_EQ(L"{00000000-0000-0000-0000-0000000000AB}", m_key.StateText(L"DownloadJobId"));

    // Its retry needs no confirmation either.
    m_downloader.Edit([](FakeDownloader::Script& script) { script.jobState = kJobStateError; });
    // The resumed job was not started by this engine, so the start count is still 0 and the retry
    // is the first start.
    ASSERT_TRUE(AdvanceUntil([&] { return m_downloader.Calls().cancel == 1; }));
    Settle();
    AdvanceClock(kRetryMs);
    EXPECT_TRUE(WaitForStarts(1));
}

TEST_F(EngineTest, ConfirmDownloadWaitsForTheUsersConfirmation)
{
    ASSERT_TRUE(m_key.SetSetting(L"Mode", ConfirmDownload));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Offer(L"2.0"));
    // The saved version shows that the offer was handled; the quiet wait then proves that it rests
    // without a download.
    ASSERT_TRUE(WaitFor([&] { return m_key.StateText(L"Version") == L"2.0"; }));
    Sleep(kQuietMs);
    EXPECT_EQ(0, m_downloader.Calls().start);
    OrbRT::TRefPtr<CMsgUserConfirmDownload> confirm(new CMsgUserConfirmDownload());
    // The confirmation goes through the engine's own queue like its other messages, so it is
    // handled after the offer.
    ASSERT_TRUE(m_engine->Post(confirm.Get()));
    EXPECT_TRUE(WaitForStarts(1));
}

TEST_F(RestoreTest, AResumedJobGetsAUsableProxy)
{
    SaveUpdate(L"2.0");
    ASSERT_TRUE(m_key.SetStateText(L"DownloadJobId", kJobIdText));
    NameJob(kJobIdText, L"Vantor 2.0");
    ZelHost::InitFields fields = Fields();
    fields.hasProxy = true;
    fields.proxy = {L"proxy.example", 3128, L"", L"", true};
    ASSERT_TRUE(Start(fields));
    EXPECT_TRUE(WaitFor([&] { return m_downloader.Calls().getState >= 1; }));
    // Read without a further wait: the proxy has to be set before the resumed job is first polled.
    EXPECT_EQ(1, m_downloader.Calls().updateJobProxy);
}

TEST_F(RestoreTest, AJobIdThatIsNoBracedGuidMeansAFreshDownload)
{
    SaveUpdate(L"2.0");
    // The same digits as the scripted id but without braces, so it is the form alone that makes
    // the engine refuse it and start a new job.
    ASSERT_TRUE(m_key.SetStateText(L"DownloadJobId", L"12345678-1234-5678-0102-030405060708"));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForStarts(1));
    ASSERT_TRUE(WaitFor([&] { return m_downloader.Calls().getState >= 1; }));
    const FakeDownloader::Calls calls = m_downloader.Calls();
    const FakeDownloader::Script script;
    EXPECT_EQ(0, memcmp(&calls.lastQueried, &script.jobId, sizeof(GUID))) << "only the new job is polled";
}

TEST_F(RestoreTest, AnUpdateWithoutUrlIsNotRestored)
{
    SaveUpdate(L"2.0");
    ASSERT_TRUE(m_key.SetStateText(L"Url", L""));
    ASSERT_TRUE(Start());
    Sleep(kQuietMs);
    EXPECT_EQ(0, m_downloader.Calls().start);
    // The state that was refused must not count as a running download, or this offer of the same
    // version would be ignored.
    ASSERT_TRUE(Offer(L"2.0"));
    EXPECT_TRUE(WaitForStarts(1)) << "the next offer is downloaded";
}

// A saved state that names what this engine did not download: files outside
// the download directory or that are no regular files there, or a job that is
// not one of this engine's. Whatever then happens to the saved update (the host
// runs its version, verification fails, mode Disabled, an install at once),
// nothing it names is deleted, started or touched, and the state is discarded.
TEST_F(RestoreTest, ATamperedStateDeletesStartsAndTouchesNothingItNames)
{
    // Not the scripted id, so a library call that names this job raises otherJobCalls.
    constexpr wchar_t kOtherJobText[] = L"{0F0E0D0C-0B0A-0908-0706-050403020100}";
    const std::wstring temp = TempDirectory();
    const std::wstring own = UpdaterTests::ExecutableDirectory();
    const std::wstring current = CurrentDirectory();
    // The download directory is the temporary one. If the program's or the current directory were
    // the same, the files placed there would be legitimate downloads and the cases would test
    // nothing.
    ASSERT_NE(own, temp);
    ASSERT_NE(current, temp);
    struct TamperedState
    {
        const char* name;
        EUpdateMode mode;
        const wchar_t* version;
        std::wstring installer;
        std::vector<std::wstring> certificates;
        // Files that exist before the start and must afterwards; the signed
        // ones are programs that must not start.
        std::vector<std::wstring> plainFiles;
        std::vector<std::wstring> programs;
        std::wstring directory;
        // The saved job and the display name BITS knows it by.
        const wchar_t* jobDisplayName;
    };
    // Each case pairs a kind of foreign path or job with an action that would delete, start or
    // cancel it. The path with ".." begins with the download directory as text but leads to its
    // parent, so comparing the beginning is not enough. The relative ones resolve against the
    // current directory. A job needs the engine's name for the very version saved, so "Vantor 1.9"
    // does not match 2.0.
    const TamperedState cases[] = {
        {"files outside the directory, the host runs their version", AutoInstall, kHostVersion,
         own + L"zel-user-setup.exe", {own + L"zel-user-a.cer"}, {own + L"zel-user-a.cer"},
         {own + L"zel-user-setup.exe"}, L"", nullptr},
        {"a path leading out of the directory, rejected by verification", AutoInstall, L"2.0",
         temp + L"..\\zel-dotdot-setup.exe", {}, {temp + L"..\\zel-dotdot-setup.exe"}, {}, L"", nullptr},
        {"a relative path, mode Disabled", Disabled, L"2.0", L"zel-relative-setup.exe", {},
         {current + L"zel-relative-setup.exe"}, {}, L"", nullptr},
        {"a relative signed program, installed at once", ConfirmDownload, L"2.0", L"zel-relative-signed.exe", {},
         {}, {current + L"zel-relative-signed.exe"}, L"", nullptr},
        {"a missing installer with a user's file for certificate", AutoInstall, L"2.0",
         temp + L"zel-missing-setup.exe", {own + L"zel-user-b.cer"}, {own + L"zel-user-b.cer"}, {}, L"", nullptr},
        {"a directory for installer", AutoInstall, L"2.0", temp + L"zel-directory-setup.exe",
         {own + L"zel-user-c.cer"}, {own + L"zel-user-c.cer"}, {}, temp + L"zel-directory-setup.exe", nullptr},
        {"another program's job", AutoInstall, L"2.0", L"", {}, {}, {}, L"", L"Other application"},
        {"this engine's job for another version", AutoInstall, L"2.0", L"", {}, {}, {}, L"", L"Vantor 1.9"},
    };
    for (const TamperedState& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestHostKey key(HKEY_CURRENT_USER);
        ASSERT_TRUE(key.SetSetting(L"Mode", c.mode));
        SaveUpdateIn(key, c.version);
        for (const std::wstring& file : c.plainFiles)
        {
            const HANDLE created =
                CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, created);
            CloseHandle(created);
        }
        // These copies carry an accepted signature, so verification alone would let them start; it
        // is their place that must prevent it.
        for (const std::wstring& program : c.programs)
            ASSERT_TRUE(CopyFileW((own + L"installer_good.exe").c_str(), program.c_str(), FALSE));
        if (!c.directory.empty())
        {
            ASSERT_TRUE(CreateDirectoryW(c.directory.c_str(), nullptr));
        }
        if (c.jobDisplayName != nullptr)
        {
            ASSERT_TRUE(key.SetStateText(L"DownloadJobId", kOtherJobText));
            // Empties the name slots, so that the lookup knows the saved job only by this case's
            // name.
            m_downloader.Edit([](FakeDownloader::Script& script) { script = FakeDownloader::Script(); });
            NameJob(kOtherJobText, c.jobDisplayName);
        }
        else
        {
            ASSERT_TRUE(key.SetStateText(L"DownloadedFile", c.installer));
            ASSERT_TRUE(key.SetStateMultiText(L"ExtraCertFiles", c.certificates));
            ASSERT_TRUE(key.SetStateQword(L"DownloadedTime", 1234));
        }
        // otherJobCalls runs on through all cases, so only its change from here on counts.
        const FakeDownloader::Calls before = m_downloader.Calls();

        OrbRT::TRefPtr<CZelUpdater> engine = NewEngine();
        const ZelHost::Bytes init = UpdaterTests::InitPacket(UpdaterTests::InitFieldsFor(key, kHostVersion));
        ASSERT_TRUE(engine->Initialize(1, 2, init.data(), static_cast<DWORD>(init.size())));
        // The start, then whatever it posted at once.
        for (int pass = 0; pass < 2; ++pass)
        {
            m_markers.push_back(std::make_unique<UpdaterTests::CQueueMarker>(engine.Get()));
            ASSERT_TRUE(m_markers.back()->PassThrough());
        }
        // A test program that was started writes a .cmdline file beside itself. It needs this time
        // before the missing file can prove that nothing ran.
        if (!c.programs.empty())
            Sleep(kStartedProgramWaitMs);

        for (const std::vector<std::wstring>* files : {&c.plainFiles, &c.programs})
        {
            for (const std::wstring& file : *files)
            {
                EXPECT_TRUE(FileExists(file)) << std::string(file.begin(), file.end());
                EXPECT_FALSE(FileExists(file + L".cmdline")) << "started: " << std::string(file.begin(), file.end());
            }
        }
        if (!c.directory.empty())
        {
            EXPECT_TRUE(FileExists(c.directory));
        }
        // In the cases with a saved job the value was never written, so this holds at once; there
        // the checks below decide.
        EXPECT_TRUE(WaitFor([&] { return !key.HasStateValue(L"DownloadedFile"); }));
        const FakeDownloader::Calls calls = m_downloader.Calls();
        EXPECT_EQ(before.otherJobCalls, calls.otherJobCalls) << "the saved job was touched";
        if (c.jobDisplayName != nullptr)
        {
            // Exactly one new start, and the saved id is now that of the scripted job in place of
            // the foreign one.
            EXPECT_EQ(before.start + 1, calls.start) << "downloaded afresh";
            EXPECT_EQ(kJobIdText, key.StateText(L"DownloadJobId"));
        }
        EXPECT_TRUE(engine->Free(1, 2));

        for (const std::vector<std::wstring>* files : {&c.plainFiles, &c.programs})
        {
            for (const std::wstring& file : *files)
            {
                // A record exists only if a program was started after all. Removing it keeps a
                // failed run from failing the next one.
                DeleteFileW(file.c_str());
                DeleteFileW((file + L".cmdline").c_str());
            }
        }
        if (!c.directory.empty())
            RemoveDirectoryW(c.directory.c_str());
        m_downloader.Edit([](FakeDownloader::Script& script) { script = FakeDownloader::Script(); });
    }
}

TEST_F(RestoreTest, AStateOfTheRunningVersionIsRemovedWithItsFiles)
{
    const std::wstring installer = TempFile(L"zel-stale-setup.exe");
    const std::wstring certificate = TempFile(L"zel-stale.cer");
    // The saved version is the one the host already runs, so the update has served its purpose.
    // Its files lie in the download directory, which lets the engine delete them.
    SaveUpdate(kHostVersion);
    ASSERT_TRUE(m_key.SetStateText(L"DownloadedFile", installer));
    ASSERT_TRUE(m_key.SetStateMultiText(L"ExtraCertFiles", {certificate}));
    ASSERT_TRUE(m_key.SetStateQword(L"DownloadedTime", 1234));
    ASSERT_TRUE(Start());
    // The certificate file goes right after the installer.
    EXPECT_TRUE(WaitFor([&] { return !FileExists(installer) && !FileExists(certificate); }));
    EXPECT_TRUE(WaitFor([&] { return m_key.StateValueNames().empty(); }));
    EXPECT_EQ(0, m_downloader.Calls().start);
}

TEST_F(RestoreTest, DisabledDiscardsTheSavedStateButADownloadedOneIsOtherwiseVerifiedAgain)
{
    // The same saved state under two modes: Disabled throws away the state and the file, the
    // automatic mode keeps both after checking the installer again.
    for (const bool disabled : {true, false})
    {
        SCOPED_TRACE(disabled ? "disabled" : "automatic");
        TestHostKey key(HKEY_CURRENT_USER);
        const std::wstring installer = SignedInstaller(L"zel-saved-setup.exe");
        ASSERT_TRUE(key.SetSetting(L"Mode", disabled ? Disabled : AutoInstall));
        ASSERT_TRUE(key.SetStateText(L"Version", L"2.0"));
        ASSERT_TRUE(key.SetStateText(L"Url", L"http://host/setup.exe"));
        ASSERT_TRUE(key.SetStateMultiText(L"ExtraCertUrls", {}));
        ASSERT_TRUE(key.SetStateDword(L"FileSize", 1));
        ASSERT_TRUE(key.SetStateText(L"DownloadedFile", installer));
        ASSERT_TRUE(key.SetStateMultiText(L"ExtraCertFiles", {}));
        ASSERT_TRUE(key.SetStateDword(L"DownloadedTime", 77));
        OrbRT::TRefPtr<CZelUpdater> engine = NewEngine();
        const ZelHost::Bytes init = UpdaterTests::InitPacket(UpdaterTests::InitFieldsFor(key, kHostVersion));
        ASSERT_TRUE(engine->Initialize(1, 2, init.data(), static_cast<DWORD>(init.size())));
        if (disabled)
        {
            EXPECT_TRUE(WaitFor([&] { return key.StateValueNames().empty(); }));
            // Checked without a wait: the installer has to be gone by the time the last value of
            // the state is removed.
            EXPECT_FALSE(FileExists(installer));
        }
        else
        {
            // Verified again, the Viewer's installer waits for the host's shutdown as it was saved.
            Sleep(kQuietMs);
            EXPECT_TRUE(FileExists(installer));
            EXPECT_EQ(installer, key.StateText(L"DownloadedFile"));
            EXPECT_TRUE(key.HasStateValue(L"DownloadedTime"));
        }
        // Neither way downloads again: the update is either dropped or already there.
        EXPECT_EQ(0, m_downloader.Calls().start);
        EXPECT_TRUE(engine->Free(1, 2));
        // Cleans up after the automatic case, where the file is kept; after the disabled one it is
        // already gone and the call has no effect.
        DeleteFileW(installer.c_str());
    }
}

}  // namespace
}  // namespace ZelUpdater
