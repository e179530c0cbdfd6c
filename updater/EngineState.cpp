// The engine's persisted state: the update it works on and how far the
// download has come, kept in the subkey "state" of the settings key so that
// a restarted host resumes a job or finds its downloaded installer again.
#include "updater/ZelUpdater.h"

#include "updater/DownloadDirectory.h"
#include "updater/Trace.h"

#include "runtime/Format.h"
#include "runtime/Guid.h"
#include "runtime/SecureBuffer.h"

#include <new>

namespace ZelUpdater
{
namespace
{

constexpr wchar_t kVersionValue[] = L"Version";
constexpr wchar_t kUrlValue[] = L"Url";
constexpr wchar_t kExtraCertUrlsValue[] = L"ExtraCertUrls";
constexpr wchar_t kFileSizeValue[] = L"FileSize";
constexpr wchar_t kDownloadJobIdValue[] = L"DownloadJobId";
constexpr wchar_t kDownloadedFileValue[] = L"DownloadedFile";
constexpr wchar_t kExtraCertFilesValue[] = L"ExtraCertFiles";
constexpr wchar_t kDownloadedTimeValue[] = L"DownloadedTime";
constexpr const wchar_t* kStateValues[] = {kVersionValue,       kUrlValue,           kExtraCertUrlsValue,
                                           kFileSizeValue,      kDownloadJobIdValue, kDownloadedFileValue,
                                           kExtraCertFilesValue, kDownloadedTimeValue};
constexpr wchar_t kStateKeyPathFormat[] = L"%ls%lsupdate\\state";
constexpr DWORD kStateKeyPathLimit = 32767;
constexpr REGSAM kStateKeyAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

// Traces a list of paths joined with ";".
void TracePaths(const wchar_t* what, const OrbRT::CUnicodeString& file, const OrbRT::CStringList& others) noexcept
{
    OrbRT::CUnicodeString joined;
    for (const OrbRT::CStringList::Node* node = others.GetFirst(); node != nullptr; node = others.GetNext(node))
    {
        if ((!joined.IsEmpty() && !joined.Append(L";")) || !joined.Append(node->m_payload.GetString()))
            break;
    }
    TraceEngine(kTraceInfo, others.GetCount(), L"%ls %ls with %ls", what, file.GetString(), joined.GetString());
}

// Whether every path of a saved download names a file that the download
// library can have put where it puts the engine's files.
bool AreDownloadedFiles(const OrbRT::CUnicodeString& installer, const OrbRT::CStringList& certificates) noexcept
{
    if (!IsInDownloadDirectory(installer.GetString()))
        return false;
    for (const OrbRT::CStringList::Node* node = certificates.GetFirst(); node != nullptr;
         node = certificates.GetNext(node))
    {
        if (!IsInDownloadDirectory(node->m_payload.GetString()))
            return false;
    }
    return true;
}

}  // namespace

// The settings key is held with read access only, which does not allow
// creating a subkey below it: the state key is created by its full path.
BOOL CZelUpdater::OpenStateKey(OrbRT::CRegistry& key) noexcept
{
    if (!m_settings.GetUpdateKey().IsOpen())
        return FALSE;
    const OrbRT::CUnicodeString& hostKeyPath = m_settings.GetHostKeyPath();
    OrbRT::CUnicodeString path;
    BOOL opened = OrbRT::Format<kStateKeyPathLimit>(path, kStateKeyPathFormat, hostKeyPath.GetString(),
                                                     hostKeyPath.IsEmpty() ? L"" : L"\\");
    if (opened)
        opened = key.CreateKey(m_settings.GetRoot(), path.GetString(), kStateKeyAccess, REG_OPTION_NON_VOLATILE,
                               nullptr);
    if (!opened)
        TraceEngine(kTraceError, GetLastError(), L"The state key cannot be opened");
    return TRUE;
}

// The values of the new state are written over the old ones first and only
// then are the values that no longer belong deleted: a host that ends in the
// middle, or a reader of the key, never finds the saved update missing.
BOOL CZelUpdater::SaveState() noexcept
{
    OrbRT::CRegistry key;
    if (!OpenStateKey(key))
        return FALSE;
    if (!key.IsOpen())
        return TRUE;
    const bool hasUpdate = m_package.GetKind() == CClientVersionInfo::kUpdate;
    const bool hasJob = hasUpdate && m_status.GetState() == Downloading && HasJob();
    const bool hasFiles = hasUpdate && m_status.GetState() == Downloaded;
    const bool hasTime = hasFiles && m_downloadedTime != 0;
    BOOL written = TRUE;
    if (hasUpdate)
        written = key.WriteString(kVersionValue, m_package.GetVersion().GetString(), FALSE) &&
                  key.WriteString(kUrlValue, m_package.GetUrl().GetString(), FALSE) &&
                  key.WriteMultiString(kExtraCertUrlsValue, m_package.GetExtraCertUrls()) &&
                  key.WriteDword(kFileSizeValue, m_status.ReportedFileSize());
    if (written && hasJob)
        written = key.WriteGuid(kDownloadJobIdValue, m_jobId);
    if (written && hasFiles)
        written = key.WriteString(kDownloadedFileValue, m_downloadedFile.GetString(), FALSE) &&
                  key.WriteMultiString(kExtraCertFilesValue, m_extraCertFiles);
    if (written && hasTime)
        written = key.WriteQword(kDownloadedTimeValue, m_downloadedTime);
    const bool keep[] = {hasUpdate, hasUpdate, hasUpdate, hasUpdate, hasJob, hasFiles, hasFiles, hasTime};
    for (size_t i = 0; i < ARRAYSIZE(kStateValues); ++i)
    {
        if (!keep[i])
            (void)key.DeleteValue(kStateValues[i]);
    }
    return written;
}

BOOL CZelUpdater::OnStart() noexcept
{
    TraceEngine(kTraceInfo, 0, L"Start: restoring the saved update");
    OrbRT::CRegistry key;
    if (!OpenStateKey(key))
        return FALSE;
    if (!key.IsOpen())
        return TRUE;

    OrbRT::CUnicodeString version;
    OrbRT::CUnicodeString url;
    DWORD fileSize = 0;
    OrbRT::CStringList extraCertUrls;
    const BOOL restorable = key.ReadString(kVersionValue, &version, nullptr, FALSE) && !version.IsEmpty() &&
                            key.ReadString(kUrlValue, &url, nullptr, FALSE) && !url.IsEmpty() &&
                            key.ReadDword(kFileSizeValue, &fileSize) &&
                            key.ReadMultiString(kExtraCertUrlsValue, &extraCertUrls);
    if (restorable)
    {
        TraceEngine(kTraceInfo, fileSize, L"Saved update %ls from %ls", version.GetString(), url.GetString());
        if (!m_package.Set(version.GetString(), url.GetString(), fileSize, extraCertUrls))
            return FALSE;
        m_status.Restore(m_package);
        if (!Notify(NotifyUpdateInfo) || !RestoreJob(key))
            return FALSE;
        const bool stale = m_settings.GetInstalledVersion()[0] == L'\0' ||
                           m_package.IsVersion(m_settings.GetHostVersion());
        if (stale || m_settings.GetMode() == Disabled)
        {
            TraceEngine(kTraceInfo, stale, L"The saved update is discarded");
            if (!ResetUpdate(stale ? TRUE : FALSE))
                return FALSE;
            m_package.Clear();
            if (!SaveState())
                return FALSE;
        }
    }
    switch (m_status.GetState())
    {
    case Downloading:
        m_status.ConfirmDownload();
        return Notify(NotifyStatusChanged) && PollProgress(TRUE);
    case Downloaded:
        m_status.ConfirmDownload();
        return Notify(NotifyStatusChanged) && ProcessDownloadedFile();
    default:
        return m_package.GetKind() == CClientVersionInfo::kUpdate ? StartDownload() : TRUE;
    }
}

// The download half of the saved state: finished files, or a running job.
BOOL CZelUpdater::RestoreJob(OrbRT::CRegistry& key) noexcept
{
    OrbRT::CUnicodeString downloadedFile;
    ULONGLONG downloadedTime = 0;
    OrbRT::CStringList extraCertFiles;
    if (!key.ReadStringDefault(kDownloadedFileValue, &downloadedFile, L"") ||
        !key.ReadQwordDefault(kDownloadedTimeValue, &downloadedTime, 0) ||
        !key.ReadMultiString(kExtraCertFilesValue, &extraCertFiles))
        return FALSE;
    if (!downloadedFile.IsEmpty() && downloadedTime != 0)
    {
        TracePaths(L"Saved download", downloadedFile, extraCertFiles);
        // Anyone who can write the state may have named files of his own: such
        // a download is not taken over, so nothing it names is verified, started
        // or deleted, and the update is downloaded afresh.
        if (!AreDownloadedFiles(downloadedFile, extraCertFiles))
        {
            TraceEngine(kTraceWarning, 0, L"The saved download names no downloaded files and is discarded");
            return SaveState();
        }
        m_downloadedFile.Swap(downloadedFile);
        m_extraCertFiles.Swap(extraCertFiles);
        m_downloadedTime = downloadedTime;
        m_status.SetDownloaded();
        return Notify(NotifyStatusChanged);
    }
    GUID jobId = {};
    if (!key.ReadGuidDefault(kDownloadJobIdValue, &jobId, GUID()))
        return FALSE;
    static const GUID kNoJob = {};
    if (memcmp(&jobId, &kNoJob, sizeof(GUID)) == 0)
        return TRUE;
    OrbRT::CUnicodeString jobText;
    (void)OrbRT::GuidToString(jobId, jobText);
    TraceEngine(kTraceInfo, 0, L"Saved download job %ls", jobText.GetString());
    // The saved identifier may name another program's job of the same user,
    // which must be neither completed nor cancelled nor given our proxy.
    if (!IsOwnJob(jobId))
    {
        TraceEngine(kTraceWarning, 0, L"Job %ls is not ours: left alone", jobText.GetString());
        return SaveState();
    }
    if (m_proxy.IsEnabled() && m_proxy.IsUsable())
    {
        OrbRT::CSecureBuffer descriptor;
        if (!m_proxy.ToDescriptor(descriptor))
            return FALSE;
        HRESULT code = kCancelEntryMissing;
        const BOOL updated = m_downloader.m_updateJobProxy != nullptr &&
                             m_downloader.m_updateJobProxy(&jobId, descriptor.GetData(), descriptor.GetSize(), &code);
        TraceEngine(kTraceInfo, static_cast<DWORD>(code), L"Proxy of the resumed job updated: %d", updated);
    }
    m_jobId = jobId;
    m_status.SetDownloading();
    return Notify(NotifyStatusChanged);
}

}  // namespace ZelUpdater
