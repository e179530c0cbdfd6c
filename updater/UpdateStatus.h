#pragma once

#include "updater/UpdateTypes.h"

#include <windows.h>

#include <cstdint>

namespace ZelUpdater
{

class CClientVersionInfo;
class CSettings;

// How far the offered update has got, the job's last report, the user's
// confirmations and the restart warning. Owned by the engine and touched only
// on its queue thread, except the two confirmation flags, which other threads
// may read: those go through interlocked operations.
class CUpdateStatus
{
public:
    static constexpr DWORD kVersionUnits = 33;

    void Reset(BOOL full) noexcept;
    // Fails while a download runs or its files are on disk.
    [[nodiscard]] BOOL Offer(const CClientVersionInfo& info) noexcept;
    void Restore(const CClientVersionInfo& package) noexcept;
    void SetDownloading() noexcept;
    void SetDownloaded() noexcept { m_state = Downloaded; }
    void SetFailed() noexcept { m_state = DownloadFailed; }
    // A failure without a job report of its own: the record says so in the
    // terms of a failed job, keeping the announced size as the total.
    void SetFailedWith(HRESULT code, const wchar_t* text) noexcept;
    void SetInvalid(uint64_t error) noexcept;
    // The retry time in UTC file time units, rounded up to whole seconds.
    void SetRestartTime(DWORD delayMs, uint64_t nowFileTime) noexcept;
    void SetJobInfo(const JobInfo& record) noexcept { m_jobInfo = record; }
    // A clock reading of 0 is kept as 1, because 0 means "no warning".
    void RaiseAlert(uint64_t nowMs) noexcept;
    void ClearAlertTime() noexcept { m_alertTime = 0; }
    void ClearAlert() noexcept;
    void ConfirmDownload() noexcept { InterlockedExchange(&m_downloadConfirmed, 1); }
    void ConfirmInstall() noexcept { InterlockedExchange(&m_installConfirmed, 1); }

    bool MayDownload(const CSettings& settings) const noexcept;
    bool MayInstall(const CSettings& settings) const noexcept;
    // The job's total while it reports one (connecting, transferring, transferred), else the announced size.
    uint32_t ReportedFileSize() const noexcept;

    EUpdateState GetState() const noexcept { return m_state; }
    BOOL HasPackage() const noexcept { return m_hasPackage; }
    const wchar_t* GetVersion() const noexcept { return m_version; }
    uint32_t GetFileSize() const noexcept { return m_fileSize; }
    BOOL IsDownloadConfirmed() const noexcept;
    BOOL IsInstallConfirmed() const noexcept;
    BOOL IsRestartPending() const noexcept { return m_restartPending; }
    uint64_t GetAlertTime() const noexcept { return m_alertTime; }
    uint64_t GetRestartDownloadAt() const noexcept { return m_restartDownloadAt; }
    uint64_t GetVerifyError() const noexcept { return m_verifyError; }
    const JobInfo& GetJobInfo() const noexcept { return m_jobInfo; }

private:
    void TakeVersion(const CClientVersionInfo& info) noexcept;
    void ClearFlags() noexcept;

    EUpdateState m_state = None;
    BOOL m_hasPackage = FALSE;
    wchar_t m_version[kVersionUnits] = {};
    uint32_t m_fileSize = 0;
    mutable volatile LONG m_downloadConfirmed = 0;
    mutable volatile LONG m_installConfirmed = 0;
    BOOL m_restartPending = FALSE;
    uint64_t m_alertTime = 0;
    uint64_t m_restartDownloadAt = 0;
    uint64_t m_verifyError = 0;
    JobInfo m_jobInfo;
};

}  // namespace ZelUpdater
