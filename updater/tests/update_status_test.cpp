/*
 * Unit tests that pin down how the updater's value and state classes react to ordinary, boundary
 * and refused input. A typical case builds an offered update with the small fixture, hands it to a
 * fresh status object and reads the result back through the getters. Where many inputs share one
 * rule, a table holds input and expected result per row, and a loop checks the rows. The trace
 * test is different: it works on a provider instance shared by the whole process, so it has to
 * switch that provider off again before it ends.
 */
#include "updater/ClientVersionInfo.h"
#include "updater/DownloaderLoader.h"
#include "updater/Trace.h"
#include "updater/Settings.h"
#include "updater/UpdateStatus.h"
#include "updater/WinLpcServer.h"
#include "updater/ZelUpdater.h"

#include "runtime/StringList.h"

#include <gtest/gtest.h>

#include <string>

namespace ZelUpdater
{
namespace
{

// An offered update with one extra certificate URL.
struct Update
{
    // Checks with EXPECT because gtest's fatal ASSERT macros cannot be used in a constructor. A
    // refused Set is therefore reported as a failure, but the test carries on with whatever info
    // then holds.
    explicit Update(const wchar_t* version, uint32_t size = 100)
    {
        OrbRT::CStringList certs;
        EXPECT_TRUE(certs.Add(L"http://host/a.cer"));
        EXPECT_TRUE(info.Set(version, L"http://host/setup.exe", size, certs));
    }
    CClientVersionInfo info;
};

TEST(ClientVersionInfoTest, SetNeedsVersionAndUrlAndListsTheInstallerFirst)
{
    CClientVersionInfo info;
    OrbRT::CStringList none;
    // A version and a URL are both required. After the two refusals the object must still be
    // kEmpty, so a failed Set leaves nothing half filled.
    EXPECT_FALSE(info.Set(L"", L"http://host/setup.exe", 1, none));
    EXPECT_FALSE(info.Set(L"1.0", L"", 1, none));
    EXPECT_EQ(CClientVersionInfo::kEmpty, info.GetKind());

    // Kept as a named object because the reference on the next line points into it.
    const Update offered(L"2.0");
    const CClientVersionInfo& update = offered.info;
    OrbRT::CStringList urls;
    ASSERT_TRUE(update.GetUrlList(urls));
    // Fatal on purpose: the lines below dereference the first and second entry without a null
    // check.
    ASSERT_EQ(2u, urls.GetCount());
    EXPECT_STREQ(L"http://host/setup.exe", urls.GetFirst()->m_payload.GetString());
    EXPECT_STREQ(L"http://host/a.cer", urls.GetNext(urls.GetFirst())->m_payload.GetString());
    EXPECT_TRUE(update.IsVersion(L"2.0"));
    // Versions are compared as text, not as numbers, so "2.00" is a different version from "2.0".
    EXPECT_FALSE(update.IsVersion(L"2.00"));
}

TEST(ClientVersionInfoTest, AssignCopiesAnUpdateAndKeepsOnlyTheKindOfNoUpdate)
{
    CClientVersionInfo copy;
    // The temporary update is gone after this statement, so the checks below rely on Assign having
    // made its own copy.
    ASSERT_TRUE(copy.Assign(Update(L"3.1", 77).info));
    EXPECT_EQ(CClientVersionInfo::kUpdate, copy.GetKind());
    EXPECT_EQ(77u, copy.GetFileSize());
    EXPECT_EQ(1u, copy.GetExtraCertUrls().GetCount());

    CClientVersionInfo noUpdate;
    noUpdate.SetNoUpdate();
    // Assigned over a filled object, to show that the old version and URLs do not survive the
    // change of kind.
    ASSERT_TRUE(copy.Assign(noUpdate));
    EXPECT_EQ(CClientVersionInfo::kNoUpdate, copy.GetKind());
    EXPECT_TRUE(copy.GetVersion().IsEmpty());
    OrbRT::CStringList urls;
    EXPECT_FALSE(copy.GetUrlList(urls));

    // Copying an empty object counts as success too and takes the target back to kEmpty.
    ASSERT_TRUE(copy.Assign(CClientVersionInfo()));
    EXPECT_EQ(CClientVersionInfo::kEmpty, copy.GetKind());
}

TEST(UpdateStatusTest, OfferIsRefusedWhileDownloadingOrDownloaded)
{
    // Runs the same refusal twice, once from the downloading state and once from the downloaded
    // one, which is reached through downloading.
    for (const bool downloaded : {false, true})
    {
        CUpdateStatus status;
        ASSERT_TRUE(status.Offer(Update(L"1.0").info));
        status.SetDownloading();
        if (downloaded)
            status.SetDownloaded();
        const EUpdateState before = status.GetState();
        // A refused offer must change neither state nor version; otherwise the status would name
        // 2.0 while the package at hand is 1.0.
        EXPECT_FALSE(status.Offer(Update(L"2.0").info));
        EXPECT_EQ(before, status.GetState());
        EXPECT_STREQ(L"1.0", status.GetVersion());
    }
}

TEST(UpdateStatusTest, OfferOfNoUpdateLeavesNoPackageAndLongVersionsAreCut)
{
    CUpdateStatus status;
    CClientVersionInfo noUpdate;
    noUpdate.SetNoUpdate();
    // "No update" is a valid offer and succeeds, but it leaves the status in None with no package.
    ASSERT_TRUE(status.Offer(noUpdate));
    EXPECT_EQ(None, status.GetState());
    EXPECT_FALSE(status.HasPackage());

    // Of these 40 characters the status keeps the first 32. The offer itself still succeeds, so an
    // overlong version is shortened, not refused.
    const std::wstring longVersion(40, L'7');
    ASSERT_TRUE(status.Offer(Update(longVersion.c_str()).info));
    EXPECT_EQ(Available, status.GetState());
    EXPECT_TRUE(status.HasPackage());
    EXPECT_EQ(std::wstring(32, L'7'), status.GetVersion());
}

TEST(UpdateStatusTest, RestartTimeIsRoundedUpToWholeSeconds)
{
    constexpr uint64_t kNow = 130000000000000000ull;
    // Ten million units make one second, so times here count in steps of 100 nanoseconds.
    constexpr uint64_t kSecond = 10000000ull;
    // Part of a second counts as a whole one: 1000 ms stays 1 s, while 1001 ms becomes 2 s. The
    // last row is 4294967295 ms, or 4294967.295 s, and must give 4294968. Rounding by adding 999
    // in 32 bits would wrap to 998 there and give 0.
    const struct
    {
        DWORD delayMs;
        uint64_t seconds;
    } cases[] = {{0, 0}, {1, 1}, {1000, 1}, {1001, 2}, {1000000, 1000}, {0xFFFFFFFFu, 4294968}};
    for (const auto& c : cases)
    {
        CUpdateStatus status;
        status.SetRestartTime(c.delayMs, kNow);
        EXPECT_EQ(kNow + c.seconds * kSecond, status.GetRestartDownloadAt()) << c.delayMs;
    }
}

TEST(UpdateStatusTest, FailureWithoutJobReportKeepsTheAnnouncedSize)
{
    CUpdateStatus status;
    ASSERT_TRUE(status.Offer(Update(L"1.0", 4242).info));
    // No job info was set before this call, so the status has to make up a valid error report
    // itself: the given code and text, an unknown context, no bytes transferred, and the offer's
    // 4242 as the total. The cast is needed because HRESULT is signed and the constant does not
    // fit its positive range.
    status.SetFailedWith(static_cast<HRESULT>(0x80070005), L"Can not start download.");
    const JobInfo& job = status.GetJobInfo();
    EXPECT_EQ(DownloadFailed, status.GetState());
    EXPECT_TRUE(job.valid);
    EXPECT_EQ(kJobStateError, job.jobState);
    EXPECT_EQ(kErrorContextUnknown, job.errorContext);
    EXPECT_EQ(static_cast<HRESULT>(0x80070005), job.errorCode);
    EXPECT_EQ(4242u, job.bytesTotal);
    EXPECT_EQ(0u, job.bytesTransferred);
    EXPECT_STREQ(L"Can not start download.", job.errorText);
}

TEST(UpdateStatusTest, ReportedFileSizeFollowsTheJobWhileItKnowsTheTotal)
{
    // The announced size is 100 in every row and most totals are 999, so the result shows which of
    // the two sources was used.
    const struct
    {
        uint32_t jobState;
        uint64_t bytesTotal;
        uint32_t expected;
    } cases[] = {
        {0, 999, 100},          // queued: the announced size
        {1, 999, 999},          // connecting
        {2, 999, 999},          // transferring
        {5, 999, 100},          // transient error
        {6, 0x100000005ull, 5}, // transferred: the low 32 bits
        {2, ~0ull, 100},        // a total BITS does not know yet
    };
    for (const auto& c : cases)
    {
        CUpdateStatus status;
        ASSERT_TRUE(status.Offer(Update(L"1.0", 100).info));
        JobInfo job;
        job.valid = TRUE;
        job.jobState = c.jobState;
        job.bytesTotal = c.bytesTotal;
        status.SetJobInfo(job);
        EXPECT_EQ(c.expected, status.ReportedFileSize()) << c.jobState;
    }
    // With no job info set at all, the announced size is reported.
    CUpdateStatus status;
    ASSERT_TRUE(status.Offer(Update(L"1.0", 100).info));
    EXPECT_EQ(100u, status.ReportedFileSize());
}

TEST(UpdateStatusTest, AlertTimeZeroIsKeptAsOneAndResetClearsFlags)
{
    CUpdateStatus status;
    // Zero is stored as 1 because 0 is what the getter returns when no alert is set, as the check
    // after Reset shows.
    status.RaiseAlert(0);
    EXPECT_EQ(1u, status.GetAlertTime());
    EXPECT_TRUE(status.IsRestartPending());
    status.ConfirmDownload();
    status.ConfirmInstall();
    // Sets the state to Available even though nothing was offered here, and puts E_FAIL back as
    // the job's error code.
    status.Reset(FALSE);
    EXPECT_EQ(Available, status.GetState());
    EXPECT_FALSE(status.IsRestartPending());
    EXPECT_FALSE(status.IsDownloadConfirmed());
    EXPECT_FALSE(status.IsInstallConfirmed());
    EXPECT_EQ(0u, status.GetAlertTime());
    EXPECT_EQ(E_FAIL, status.GetJobInfo().errorCode);
}

TEST(MaxInstallWaitTest, ElapsedTimeAllowsForAWrappedClock)
{
    constexpr DWORD kWait = CSettings::kMaxInstallWaitMs;
    // The limit is inclusive: one millisecond short of kWait is not enough, exactly kWait is. When
    // now is smaller than the stored time, the clock is taken to have wrapped at 2^32: from
    // 0xFFFFFF00 it is 256 ms to the wrap, plus 500 after it, which makes 756. With now at kWait
    // the same start gives kWait + 256, so the wait is over.
    const struct
    {
        uint64_t now;
        uint64_t downloaded;
        bool reached;
    } cases[] = {
        {1000, 1000, false},
        {1000 + kWait - 1, 1000, false},
        {1000 + kWait, 1000, true},
        {0x100000000ull + 500, 1000, true},   // 2^32 ms or more
        {500, 0xFFFFFF00ull, false},          // a 32-bit clock that wrapped 756 ms ago
        {kWait, 0xFFFFFF00ull, true},
        {10, 0x7FFFFFFFFFFFFFFFull, false},   // a stored time far ahead: no endless loop
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reached, HasReachedMaxInstallWait(c.now, c.downloaded, kWait)) << c.now << " " << c.downloaded;
}

TEST(TraceProviderTest, EventsPassTheControllersLevelAndKeywordFilter)
{
    CTraceProvider& provider = CTraceProvider::Instance();
    provider.Register();
    if (!provider.IsRegistered())
        GTEST_SKIP() << "no trace registration in this system";
    constexpr ULONGLONG kExtension = 0x80000000ull;
    constexpr ULONGLONG kEngine = 0x40000000ull;
    // An event passes when three tests agree: its level is not above the enabled one, it shares a
    // bit with matchAny unless that is 0, and it has all bits of matchAll. In the fourth row
    // 0x40000000 and 0x80000000 share no bit, so even an error is held back. In the last row the
    // keyword has just one of the two bits required.
    const struct
    {
        UCHAR enableLevel;
        ULONGLONG matchAny;
        ULONGLONG matchAll;
        UCHAR level;
        ULONGLONG keyword;
        bool passes;
    } cases[] = {
        {0, 0, 0, kTraceVerbose, kEngine, true},          // level 0: everything
        {kTraceInfo, 0, 0, kTraceInfo, kEngine, true},
        {kTraceInfo, 0, 0, kTraceVerbose, kEngine, false}, // above the enabled level
        {kTraceInfo, kExtension, 0, kTraceError, kEngine, false},
        {kTraceInfo, kExtension | kEngine, 0, kTraceError, kEngine, true},
        {kTraceInfo, 0, kExtension | kEngine, kTraceError, kEngine, false}, // must contain all of them
    };
    for (const auto& c : cases)
    {
        provider.SetEnableState(true, c.enableLevel, c.matchAny, c.matchAll);
        // The levels are cast to int in the message because a UCHAR would be printed as a
        // character.
        EXPECT_EQ(c.passes, provider.IsEnabled(c.level, c.keyword))
            << int(c.enableLevel) << " " << c.matchAny << " " << c.matchAll << " " << int(c.level);
    }
    provider.SetEnableState(false, 0, 0, 0);
    // Once disabled, the provider refuses even the error level.
    EXPECT_FALSE(provider.IsEnabled(kTraceError, kEngine));
    // Writing while enabled must not fail whatever the system does with the event.
    provider.SetEnableState(true, 0, 0, 0);
    TraceEngine(kTraceInfo, 7, L"trace %ls %d", L"test", 7);
    TraceExtensionCall(L"ZelClientExt_Initialize", 1, 2, TRUE);
    // Leaves the shared provider disabled for tests that run later in the same process.
    provider.SetEnableState(false, 0, 0, 0);
}

TEST(WinLpcServerTest, EveryOperationSucceedsWithoutEffectButNullSettingsFail)
{
    CUpdateStatus status;
    CWinLpcServer channel(nullptr, &status);
    // Notifications succeed before Start, and the last check shows the same after Stop, so callers
    // need not track whether the channel is running.
    for (const ENotification notification : {NotifyInvalidFile, NotifyVerified, NotifyProgress, NotifyRestartAlert,
                                             NotifyStatusChanged, NotifyUpdateInfo, NotifyUpToDate})
        EXPECT_TRUE(channel.Notify(notification));
    EXPECT_TRUE(channel.Start());
    CSettings settings(nullptr);
    EXPECT_TRUE(channel.RegisterSettings(&settings));
    EXPECT_FALSE(channel.RegisterSettings(nullptr));
    EXPECT_TRUE(channel.Stop());
    EXPECT_TRUE(channel.Notify(NotifyProgress));
}

TEST(DownloaderLoaderTest, TraceNamesOfStatesAndContexts)
{
    // 8 is the highest job state with a name here, and 9 shows the fallback text.
    wchar_t scratch[32];
    EXPECT_STREQ(L"Queued", JobStateName(0, scratch));
    EXPECT_STREQ(L"Transient Error", JobStateName(5, scratch));
    EXPECT_STREQ(L"Canceled", JobStateName(8, scratch));
    EXPECT_STREQ(L"Unknown(9)", JobStateName(9, scratch));
    EXPECT_STREQ(L"None", ErrorContextName(0, scratch));
    EXPECT_STREQ(L"RemoteApplication", ErrorContextName(7, scratch));
    // Unknown values are printed as signed numbers, so 0xFFFFFFFF reads -1.
    EXPECT_STREQ(L"Unknown(-1)", ErrorContextName(0xFFFFFFFFu, scratch));
}

}  // namespace
}  // namespace ZelUpdater
