// The engine's download supervision: one background job fetches the
// installer and the extra certificate files; it is polled once a second,
// completed, or given up and started again after a fixed delay.
#include "updater/ZelUpdater.h"

#include "updater/DownloadDirectory.h"
#include "updater/Trace.h"

#include "runtime/Format.h"
#include "runtime/Guid.h"
#include "runtime/SecureBuffer.h"

#include <cwchar>
#include <memory>
#include <new>

namespace ZelUpdater
{
namespace
{

// Runs one background job from its start to verified files. StartDownload hands the offer's URLs
// to the download library and posts a first progress message; CheckDownloadProgress answers each
// such message by querying the job, then polls again, completes it or schedules a restart.
// CompleteDownload stores the sorted files and moves on to ProcessDownloadedFile, which verifies
// them and acts by the configured mode. The steps share m_status, m_jobId and the file members: an
// all-zero m_jobId means no job, and the status must be set before SaveState, which picks the
// values to write by it.
constexpr wchar_t kJobNameFormat[] = L"Vantor %ls";
constexpr wchar_t kStartFailedText[] = L"Can not start download.";
constexpr wchar_t kQueryFailedText[] = L"Can not query download job status.";

// Copies the paths out of the library's memory and gives that memory back.
class CReturnedPaths
{
public:
    explicit CReturnedPaths(PFN_DlFreeMemory freeMemory) noexcept : m_freeMemory(freeMemory) {}
    // The strings go before the array, because the array holds the only pointers to them. Without
    // a free function nothing is released.
    ~CReturnedPaths()
    {
        if (m_paths == nullptr || m_freeMemory == nullptr)
            return;
        for (DWORD i = 0; i < m_count; ++i)
            m_freeMemory(m_paths[i]);
        m_freeMemory(m_paths);
    }
    // A copy would own the same memory and free it a second time.
    CReturnedPaths(const CReturnedPaths&) = delete;
    CReturnedPaths& operator=(const CReturnedPaths&) = delete;

    // Public because the completion call fills both through their addresses; whatever it returned
    // is then freed on every way out of TakeCompletedFiles.
    DWORD m_count = 0;
    LPWSTR* m_paths = nullptr;

private:
    PFN_DlFreeMemory m_freeMemory;
};

bool IsSameText(const OrbRT::CUnicodeString& text, const wchar_t* other) noexcept
{
    return wcscmp(text.GetString(), other) == 0;
}

bool IsListed(const OrbRT::CStringList& paths, const wchar_t* path) noexcept
{
    for (const OrbRT::CStringList::Node* node = paths.GetFirst(); node != nullptr; node = paths.GetNext(node))
    {
        if (IsSameText(node->m_payload, path))
            return true;
    }
    return false;
}

bool WasReturned(const LPWSTR* paths, DWORD count, const wchar_t* path) noexcept
{
    for (DWORD i = 0; i < count; ++i)
    {
        if (paths[i] != nullptr && wcscmp(paths[i], path) == 0)
            return true;
    }
    return false;
}

// Tells the completed job's files apart by the URL each came from: the
// installer is the file of the installer's URL; the certificate files follow
// in the order of their URLs in the offer, and any other returned file after
// them, so that it is deleted with them.
BOOL SortCompletedFiles(const CPackage& package, const JobFileList& jobFiles, const LPWSTR* paths, DWORD count,
                        OrbRT::CUnicodeString& installer, OrbRT::CStringList& certificates) noexcept
{
    // Looks at both outputs as they grow. If the offer names one certificate URL twice, the first
    // pass takes all files from it and the second finds none left, so no path is listed twice.
    const auto isTaken = [&](const wchar_t* path) {
        return IsSameText(installer, path) || IsListed(certificates, path);
    };
    // Takes the returned files from url that are not taken yet; the installer is one file.
    const auto take = [&](const wchar_t* url, bool isInstaller) -> BOOL {
        for (const JobFileList::Node* file = jobFiles.GetFirst(); file != nullptr; file = jobFiles.GetNext(file))
        {
            const wchar_t* const path = file->m_payload.localName.GetString();
            // The job's list gives the URL, the returned list proves that the file was delivered.
            // With job files V to b and U to a, and U as the installer's URL, the pass for U skips
            // b and takes a; the pass for V then takes b.
            if (!IsSameText(file->m_payload.remoteName, url) || !WasReturned(paths, count, path) || isTaken(path))
                continue;
            // Ends at the first match; a further file from the installer's URL stays untaken and
            // is added to the certificates by a later step.
            if (isInstaller)
                return installer.Assign(path);
            if (!certificates.Add(path))
                return FALSE;
        }
        return TRUE;
    };
    // The installer goes first, so that an equal certificate URL cannot claim its file. Finding no
    // installer is no failure here: the caller checks for an empty path.
    if (!take(package.GetUrl().GetString(), true))
        return FALSE;
    const OrbRT::CStringList& urls = package.GetExtraCertUrls();
    for (const OrbRT::CStringList::Node* url = urls.GetFirst(); url != nullptr; url = urls.GetNext(url))
    {
        if (!take(url->m_payload.GetString(), false))
            return FALSE;
    }
    for (DWORD i = 0; i < count; ++i)
    {
        if (paths[i] != nullptr && !isTaken(paths[i]) && !certificates.Add(paths[i]))
            return FALSE;
    }
    return TRUE;
}

// Only files that the download library can have put there are deleted: a
// path may come from a saved state that someone else wrote.
void DeleteDownloadedFile(const wchar_t* path) noexcept
{
    if (!IsInDownloadDirectory(path))
        TraceEngine(kTraceWarning, 0, L"%ls is no downloaded file and is left", path);
    else if (!DeleteFileW(path))
        TraceEngine(kTraceWarning, GetLastError(), L"%ls cannot be deleted", path);
}

}  // namespace

bool CZelUpdater::HasJob() const noexcept
{
    static const GUID kNoJob = {};
    return memcmp(&m_jobId, &kNoJob, sizeof(GUID)) != 0;
}

// The name is built from the package's version, for example "Vantor 1.2.3" for 1.2.3.
// StartDownload gives it to the job and IsOwnJob recognizes the job by it, so both must use this
// one method.
BOOL CZelUpdater::FormatJobName(OrbRT::CUnicodeString& name) const noexcept
{
    return OrbRT::Format<kJobNameLimit>(name, kJobNameFormat, m_package.GetVersion().GetString());
}

// Compares the job's display name with the one expected for the current package, so m_package must
// be set before. A name that cannot be built or read counts as not ours.
bool CZelUpdater::IsOwnJob(const GUID& jobId) noexcept
{
    OrbRT::CUnicodeString expected;
    OrbRT::CUnicodeString displayName;
    HRESULT status = E_FAIL;
    if (!FormatJobName(expected))
        return false;
    if (!m_environment.jobLookup->ReadDisplayName(jobId, &displayName, &status))
    {
        TraceEngine(kTraceWarning, static_cast<DWORD>(status), L"The job's name cannot be read");
        return false;
    }
    return IsSameText(displayName, expected.GetString());
}

BOOL CZelUpdater::StartDownload() noexcept
{
    // A download that is not allowed is no error: TRUE is returned and nothing changes.
    if (!m_status.MayDownload(m_settings))
        return TRUE;
    if (m_package.GetKind() != CClientVersionInfo::kUpdate && m_package.GetKind() != CClientVersionInfo::kNoUpdate)
        return TRUE;
    // A start that comes before the delay has run out replaces the pending restart, which would
    // otherwise fire later as a second start.
    if (!CancelTimer(m_restartDownloadTimer, FALSE))
        return FALSE;
    // Starting now would overwrite m_jobId while its job still runs, or fetch again what is
    // already there.
    if (m_status.GetState() == Downloading || m_status.GetState() == Downloaded)
        return FALSE;
    OrbRT::CUnicodeString jobName;
    OrbRT::CStringList urls;
    if (!FormatJobName(jobName) || !m_package.GetUrlList(urls))
        return FALSE;
    // Sized by the count of the same list that the loop below walks, so the index stays within the
    // array.
    std::unique_ptr<BG_FILE_INFO[]> files(new (std::nothrow) BG_FILE_INFO[urls.GetCount()]);
    if (files == nullptr)
        return FALSE;
    DWORD count = 0;
    for (const OrbRT::CStringList::Node* node = urls.GetFirst(); node != nullptr; node = urls.GetNext(node))
    {
        // The library only reads the list; a null local name lets it choose the file.
        files[count].RemoteName = node->m_payload.GetBuffer();
        files[count].LocalName = nullptr;
        ++count;
    }

    // Stays E_UNEXPECTED when the library is not called at all, because the proxy descriptor
    // failed or the entry point is missing.
    HRESULT code = E_UNEXPECTED;
    BOOL started = FALSE;
    OrbRT::CSecureBuffer descriptor;
    // With the proxy disabled the descriptor stays unset and the library gets a null pointer; a
    // proxy that is enabled but cannot be converted prevents the start instead of being ignored.
    const BOOL proxyReady = !m_proxy.IsEnabled() || m_proxy.ToDescriptor(descriptor);
    if (proxyReady && m_downloader.m_startBundle != nullptr)
    {
        code = E_FAIL;
        started = m_downloader.m_startBundle(jobName.GetString(), count, files.get(),
                                             descriptor.IsSet() ? descriptor.GetData() : nullptr,
                                             descriptor.GetSize(), &m_jobId, &code);
    }

    if (started)
    {
        TraceEngine(kTraceInfo, count, L"Download job started for %ls", m_package.GetUrl().GetString());
        // Must precede SaveState, which writes the job's id only in the state Downloading; without
        // the saved id a restarted host could not resume the job.
        m_status.SetDownloading();
        return Notify(NotifyStatusChanged) && SaveState() && PollProgress(TRUE);
    }
    // The library was given the address of m_jobId and may have written to it; once cleared,
    // CancelJob finds no job during the scheduling below.
    m_jobId = GUID();
    TraceEngine(kTraceError, static_cast<DWORD>(code), L"Download of %ls cannot start", m_package.GetUrl().GetString());
    m_status.SetFailedWith(code, kStartFailedText);
    return ScheduleRestartDownload(code) && Notify(NotifyStatusChanged);
}

// Posts a single message, at once or after kPollIntervalMs. Nothing repeats by itself: each check
// has to post the next one to keep the polling alive.
BOOL CZelUpdater::PollProgress(BOOL now) noexcept
{
    OrbRT::TRefPtr<CMsgCheckDownloadProgress> message(new (std::nothrow) CMsgCheckDownloadProgress());
    if (message.IsNull())
        return FALSE;
    if (now)
        return Post(message.Get());
    uint64_t timerId = 0;
    return m_handler.PostDelayedToSelf(message.Get(), kPollIntervalMs, &timerId) && timerId != 0;
}

BOOL CZelUpdater::CheckDownloadProgress() noexcept
{
    TraceEngine(kTraceVerbose, m_status.GetState(), L"Check download progress");
    // The id of a delayed poll is not kept, so a poll cannot be cancelled and may arrive after the
    // download has ended. It stops here, without posting another.
    if (m_status.GetState() != Downloading)
        return TRUE;
    HRESULT code = E_FAIL;
    if (!QueryJob(code))
        return FALSE;
    BOOL stepDone = FALSE;
    switch (m_status.GetJobInfo().jobState)
    {
    case kJobStateError:
        stepDone = ScheduleRestartDownload(code);
        break;
    case kJobStateTransferred:
        stepDone = CompleteDownload();
        break;
    // This includes the transient error, which BITS retries by itself, so the job is kept and
    // polled on.
    default:
        stepDone = PollProgress(FALSE);
        break;
    }
    return stepDone && Notify(NotifyProgress);
}

BOOL CZelUpdater::QueryJob(HRESULT& code) noexcept
{
    JobInfo record;
    BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
    BG_JOB_PROGRESS progress = {};
    code = kQueryEntryMissing;
    BOOL queried = m_downloader.m_getState != nullptr && m_downloader.m_getState(&m_jobId, &state, &code);
    if (queried)
    {
        // Set again because the state query has written its own result to code; a missing progress
        // entry point would otherwise be reported with that result.
        code = kQueryEntryMissing;
        queried = m_downloader.m_getProgress != nullptr && m_downloader.m_getProgress(&m_jobId, &progress, &code);
    }
    if (!queried)
    {
        TraceEngine(kTraceError, static_cast<DWORD>(code), L"The download job cannot be queried");
        m_status.SetFailedWith(code, kQueryFailedText);
        return SaveState();
    }
    record.jobState = static_cast<uint32_t>(state);
    record.bytesTotal = progress.BytesTotal;
    record.bytesTransferred = progress.BytesTransferred;
    record.filesTotal = progress.FilesTotal;
    record.filesTransferred = progress.FilesTransferred;
    if (record.jobState == kJobStateError || record.jobState == kJobStateTransientError)
    {
        BG_ERROR_CONTEXT context = BG_ERROR_CONTEXT_NONE;
        HRESULT errorCode = E_FAIL;
        LPWSTR text = nullptr;
        code = kQueryEntryMissing;
        if (m_downloader.m_getError == nullptr ||
            !m_downloader.m_getError(&m_jobId, &context, &errorCode, kErrorTextLanguage, &text, &code))
        {
            TraceEngine(kTraceError, static_cast<DWORD>(code), L"The job's error cannot be read");
            return FALSE;
        }
        record.errorContext = static_cast<uint32_t>(context);
        record.errorCode = errorCode;
        if (text != nullptr)
        {
            // The text is cut to the record's fixed buffer and copied before the library's memory
            // is given back.
            CopyTruncated(record.errorText, kJobErrorTextUnits, text);
            if (m_downloader.m_freeMemory != nullptr)
                m_downloader.m_freeMemory(text);
        }
        // Only the final error ends the download; after a transient one the status stays
        // Downloading, so that the next poll is not dropped.
        if (record.jobState == kJobStateError)
            m_status.SetFailed();
    }
    record.valid = TRUE;
    wchar_t stateScratch[32];
    wchar_t contextScratch[32];
    const wchar_t* stateName = JobStateName(record.jobState, stateScratch);
    if (record.jobState == kJobStateTransferring)
        TraceEngine(kTraceVerbose, record.jobState, L"Job %ls: %llu of %llu bytes", stateName,
                    static_cast<unsigned long long>(record.bytesTransferred),
                    static_cast<unsigned long long>(record.bytesTotal));
    else if (record.jobState == kJobStateError || record.jobState == kJobStateTransientError)
        TraceEngine(kTraceWarning, static_cast<DWORD>(record.errorCode), L"Job %ls in %ls: %ls", stateName,
                    ErrorContextName(record.errorContext, contextScratch), record.errorText);
    else
        TraceEngine(kTraceVerbose, record.jobState, L"Job %ls", stateName);
    // CheckDownloadProgress picks its next step from this stored record, so it has to be set
    // before returning.
    m_status.SetJobInfo(record);
    return SaveState();
}

// The members change only by the swaps at the end, once everything has succeeded; on failure code
// holds the reason and the members keep their old values.
BOOL CZelUpdater::TakeCompletedFiles(HRESULT& code) noexcept
{
    // BITS lists a job's files, each with its URL, only until the job is
    // completed, and in an order of its own (Wine's is the reverse of the
    // adding order): they are read first.
    JobFileList jobFiles;
    code = E_FAIL;
    if (!m_environment.jobLookup->ReadFiles(m_jobId, &jobFiles, &code))
        return FALSE;
    code = E_FAIL;
    CReturnedPaths returned(m_downloader.m_freeMemory);
    if (m_downloader.m_completeBundle == nullptr ||
        !m_downloader.m_completeBundle(&m_jobId, &returned.m_count, &returned.m_paths, &code))
        return FALSE;
    if (returned.m_paths == nullptr || returned.m_count == 0)
    {
        code = kNoFileCompleted;
        return FALSE;
    }
    OrbRT::CUnicodeString installer;
    OrbRT::CStringList certificates;
    if (!SortCompletedFiles(m_package, jobFiles, returned.m_paths, returned.m_count, installer, certificates))
    {
        code = E_OUTOFMEMORY;
        return FALSE;
    }
    // No member names these files yet, so DeleteDownloadedFiles could not find them later: they
    // are deleted here, while their paths are still known.
    if (installer.IsEmpty())
    {
        for (DWORD i = 0; i < returned.m_count; ++i)
        {
            if (returned.m_paths[i] != nullptr)
                DeleteDownloadedFile(returned.m_paths[i]);
        }
        code = kNoFileCompleted;
        return FALSE;
    }
    m_downloadedFile.Swap(installer);
    m_extraCertFiles.Swap(certificates);
    return TRUE;
}

BOOL CZelUpdater::CompleteDownload() noexcept
{
    if (m_status.GetState() != Downloading)
        return FALSE;
    HRESULT code = E_FAIL;
    if (!TakeCompletedFiles(code))
    {
        TraceEngine(kTraceError, static_cast<DWORD>(code), L"Download of %ls cannot be completed",
                    m_package.GetUrl().GetString());
        m_status.SetFailed();
        return Notify(NotifyStatusChanged) && ScheduleRestartDownload(code);
    }
    // The job ended with its completion, so there is nothing left to cancel or resume.
    m_jobId = GUID();
    // RestoreJob takes saved files over only if this time is not zero, so it is set before the
    // state is saved.
    m_downloadedTime = m_environment.monotonicClock();
    TraceEngine(kTraceInfo, m_extraCertFiles.GetCount(), L"Downloaded %ls", m_downloadedFile.GetString());
    // SaveState writes the file paths only in this state, and ProcessDownloadedFile refuses any
    // other.
    m_status.SetDownloaded();
    return Notify(NotifyStatusChanged) && SaveState() && ProcessDownloadedFile();
}

BOOL CZelUpdater::ScheduleRestartDownload(HRESULT code) noexcept
{
    // Clears away everything of the failed attempt so that the next one starts from nothing. The
    // warning and the scheduled run go too, as they would launch an installer that has just been
    // deleted.
    if (!CancelJob(code) || !DeleteDownloadedFiles() || !CancelTimer(m_alertTimer, FALSE) ||
        !CancelTimer(m_scheduledRunTimer, FALSE))
        return FALSE;
    const DWORD delay = m_settings.GetRestartDownloadDelay();
    m_status.SetRestartTime(delay, m_environment.systemFileTime());
    TraceEngine(kTraceInfo, delay, L"Download restarts later");
    // One restart at most is pending; a slot still in use is kept and reported as failure.
    if (m_restartDownloadTimer != 0)
        return FALSE;
    return PostDelayed(new (std::nothrow) CMsgRestartDownload(), delay, m_restartDownloadTimer);
}

BOOL CZelUpdater::CancelJob(HRESULT code) noexcept
{
    if (!HasJob())
        return TRUE;
    TraceEngine(kTraceInfo, static_cast<DWORD>(code), L"Cancel the download job");
    // A job that the transfer service does not know cannot be cancelled.
    if (code != kJobNotFound)
    {
        HRESULT result = kCancelEntryMissing;
        // A failed cancel is only traced. The id is forgotten all the same, so that a job that
        // cannot be cancelled does not block the restart.
        if (m_downloader.m_cancel == nullptr || !m_downloader.m_cancel(&m_jobId, &result))
        {
            OrbRT::CUnicodeString jobText;
            (void)OrbRT::GuidToString(m_jobId, jobText);
            TraceEngine(kTraceWarning, static_cast<DWORD>(result), L"Job %ls cannot be cancelled", jobText.GetString());
        }
    }
    m_jobId = GUID();
    return SaveState();
}

BOOL CZelUpdater::DeleteDownloadedFiles() noexcept
{
    // The installer's path alone decides whether there is a download, since the certificate files
    // are stored only together with it.
    if (m_downloadedFile.IsEmpty())
        return TRUE;
    TraceEngine(kTraceInfo, m_extraCertFiles.GetCount(), L"Delete %ls", m_downloadedFile.GetString());
    // Deleting may fail or be refused, which is only traced; the paths are forgotten either way.
    DeleteDownloadedFile(m_downloadedFile.GetString());
    for (const OrbRT::CStringList::Node* node = m_extraCertFiles.GetFirst(); node != nullptr;
         node = m_extraCertFiles.GetNext(node))
        DeleteDownloadedFile(node->m_payload.GetString());
    m_downloadedFile.Clear();
    m_extraCertFiles.Clear();
    m_downloadedTime = 0;
    return SaveState();
}

BOOL CZelUpdater::ProcessDownloadedFile() noexcept
{
    TraceEngine(kTraceInfo, m_status.GetState(), L"Process %ls", m_downloadedFile.GetString());
    if (m_status.GetState() != Downloaded)
        return FALSE;
    BOOL valid = FALSE;
    uint64_t verifyError = 0;
    // FALSE means that no verdict could be reached, and the file is kept; a verdict of invalid
    // comes back through valid and leads to deletion and a new download. No handle is asked for,
    // because LaunchInstaller verifies again.
    if (!VerifyDownload(valid, verifyError, nullptr))
        return FALSE;
    if (!valid)
    {
        m_status.SetInvalid(verifyError);
        return Notify(NotifyInvalidFile) && ScheduleRestartDownload(0);
    }
    if (!Notify(NotifyVerified))
        return FALSE;
    switch (m_settings.GetMode())
    {
    case AutoInstall:
        // A Viewer installs when the host shuts down.
        return m_settings.IsViewer() ? TRUE : ScheduleRun(0);
    case ConfirmDownload:
        return LaunchInstaller(TRUE);
    // In the other modes the verified file stays in place and nothing is started from here.
    default:
        return TRUE;
    }
}

BOOL CZelUpdater::RestartDownload() noexcept
{
    TraceEngine(kTraceInfo, 0, L"Restart download");
    // This message is the one the slot named: forget it, so that no later
    // reset finds an id that the delayed processor no longer knows.
    m_restartDownloadTimer = 0;
    return StartDownload();
}

BOOL CZelUpdater::UserConfirmDownload() noexcept
{
    TraceEngine(kTraceInfo, 0, L"The user confirms the download");
    // Recorded before MayDownload is asked, so that the answer can take the confirmation into
    // account.
    m_status.ConfirmDownload();
    if (!Notify(NotifyStatusChanged))
        return FALSE;
    if (m_status.MayDownload(m_settings))
        return StartDownload();
    TraceEngine(kTraceInfo, m_settings.GetMode(), L"Downloading is not allowed");
    return TRUE;
}

}  // namespace ZelUpdater
