/*
 * Keeps the in-memory record of one offered update and decides whether it may be downloaded or
 * installed. An offer or a restored package puts the record in the available state; later calls
 * move it on as the download runs, fails or ends with a bad file. The permission checks combine
 * the current settings with the user's confirmations, which are cleared with each accepted offer
 * and each reset. Nothing here saves or announces a change, so the caller must do both after
 * altering the record.
 */
#include "updater/UpdateStatus.h"

#include "updater/ClientVersionInfo.h"
#include "updater/Settings.h"

#include <cwchar>

namespace ZelUpdater
{
namespace
{

constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kUnknownBytesTotal = ~0ull;

}  // namespace

void CUpdateStatus::ClearFlags() noexcept
{
    InterlockedExchange(&m_downloadConfirmed, 0);
    InterlockedExchange(&m_installConfirmed, 0);
    m_restartPending = FALSE;
}

void CUpdateStatus::TakeVersion(const CClientVersionInfo& info) noexcept
{
    // At most 32 characters are kept, as the 33rd unit holds the terminator; two long versions can
    // therefore look equal here.
    CopyTruncated(m_version, kVersionUnits, info.GetVersion().GetString());
    m_fileSize = info.GetFileSize();
}

void CUpdateStatus::Reset(BOOL full) noexcept
{
    if (full)
    {
        m_state = None;
        m_version[0] = L'\0';
        m_hasPackage = FALSE;
        m_fileSize = 0;
    }
    else
    {
        // A partial reset keeps the version, size and package flag, so the same update can be
        // taken up again later.
        m_state = Available;
    }
    ClearFlags();
    m_alertTime = 0;
    m_jobInfo.Clear();
}

BOOL CUpdateStatus::Offer(const CClientVersionInfo& info) noexcept
{
    // Replacing the record now would detach it from a running job or from files on disk; the
    // caller has to reset first.
    if (m_state == Downloading || m_state == Downloaded)
        return FALSE;
    ClearFlags();
    if (info.GetKind() == CClientVersionInfo::kUpdate)
    {
        m_state = Available;
        m_hasPackage = TRUE;
        TakeVersion(info);
    }
    else
    {
        m_state = None;
        m_hasPackage = FALSE;
    }
    m_jobInfo.Clear();
    return TRUE;
}

void CUpdateStatus::Restore(const CClientVersionInfo& package) noexcept
{
    TakeVersion(package);
    m_hasPackage = TRUE;
    m_state = Available;
    m_jobInfo.Clear();
}

void CUpdateStatus::SetDownloading() noexcept
{
    m_state = Downloading;
    m_verifyError = 0;
}

void CUpdateStatus::SetFailedWith(HRESULT code, const wchar_t* text) noexcept
{
    m_state = DownloadFailed;
    m_jobInfo.valid = TRUE;
    m_jobInfo.jobState = kJobStateError;
    m_jobInfo.bytesTransferred = 0;
    // A total from an earlier job report is kept; only a zero total gives way to the announced
    // size.
    if (m_jobInfo.bytesTotal == 0)
        m_jobInfo.bytesTotal = m_fileSize;
    m_jobInfo.errorContext = kErrorContextUnknown;
    m_jobInfo.errorCode = code;
    CopyTruncated(m_jobInfo.errorText, kJobErrorTextUnits, text);
}

void CUpdateStatus::SetInvalid(uint64_t error) noexcept
{
    m_state = InvalidFile;
    m_verifyError = error;
}

void CUpdateStatus::SetRestartTime(DWORD delayMs, uint64_t nowFileTime) noexcept
{
    // 1500 ms gives (1500 + 999) / 1000 = 2 seconds, or 20000000 file time units. Widening before
    // the addition keeps a delay near the DWORD limit from wrapping.
    const uint64_t seconds = (static_cast<uint64_t>(delayMs) + kMsPerSecond - 1) / kMsPerSecond;
    m_restartDownloadAt = nowFileTime + seconds * kFileTimeUnitsPerSecond;
}

void CUpdateStatus::RaiseAlert(uint64_t nowMs) noexcept
{
    m_restartPending = TRUE;
    m_alertTime = nowMs != 0 ? nowMs : 1;
}

void CUpdateStatus::ClearAlert() noexcept
{
    m_restartPending = FALSE;
    m_alertTime = 0;
}

BOOL CUpdateStatus::IsDownloadConfirmed() const noexcept
{
    // Adding 0 changes nothing but returns the value as an interlocked read, which is why the flag
    // is mutable in a const method.
    return InterlockedExchangeAdd(&m_downloadConfirmed, 0) != 0;
}

BOOL CUpdateStatus::IsInstallConfirmed() const noexcept
{
    return InterlockedExchangeAdd(&m_installConfirmed, 0) != 0;
}

bool CUpdateStatus::MayDownload(const CSettings& settings) const noexcept
{
    if (settings.GetInstalledVersion()[0] == L'\0')
        return false;
    // Only the mode that asks before downloading looks at the user's flag; a disabled or unknown
    // mode refuses.
    switch (settings.GetMode())
    {
    case AutoInstall:
    case EUpdateMode::ConfirmInstall:
        return true;
    case EUpdateMode::ConfirmDownload:
        return IsDownloadConfirmed() != FALSE;
    default:
        return false;
    }
}

bool CUpdateStatus::MayInstall(const CSettings& settings) const noexcept
{
    if (settings.GetInstalledVersion()[0] == L'\0')
        return false;
    switch (settings.GetMode())
    {
    case AutoInstall:
    case EUpdateMode::ConfirmDownload:
        return true;
    case EUpdateMode::ConfirmInstall:
        return IsInstallConfirmed() != FALSE;
    default:
        return false;
    }
}

uint32_t CUpdateStatus::ReportedFileSize() const noexcept
{
    const uint32_t state = m_jobInfo.jobState;
    // BITS reports an unknown total as all ones; that is no size to persist.
    if (m_jobInfo.valid && m_jobInfo.bytesTotal != kUnknownBytesTotal &&
        (state == kJobStateConnecting || state == kJobStateTransferring || state == kJobStateTransferred))
        return static_cast<uint32_t>(m_jobInfo.bytesTotal & 0xFFFFFFFFu);
    return m_fileSize;
}

}  // namespace ZelUpdater
