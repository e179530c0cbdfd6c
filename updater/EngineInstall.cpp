// The engine's side of installing: the restart warning, the user's
// decisions and the moment of installation at host shutdown.
//
// PLACEHOLDER: VerifyDownload and LaunchInstaller wait for the package trust
// library. Until it is wired in, verification cannot run, so no downloaded
// installer is ever accepted or started, and the downloaded files stay on
// disk in the state "Downloaded".
#include "updater/ZelUpdater.h"

#include "updater/Trace.h"

#include <new>

namespace ZelUpdater
{

BOOL CZelUpdater::VerifyDownload(BOOL& valid, uint64_t& verifyError) noexcept
{
    valid = FALSE;
    verifyError = 0;
    if (m_status.GetState() != Downloaded)
        return FALSE;
    // PLACEHOLDER: the trust library's check of the installer goes here.
    TraceEngine(kTraceWarning, 0, L"No verification available for %ls", m_downloadedFile.GetString());
    return FALSE;
}

BOOL CZelUpdater::LaunchInstaller(BOOL interactive) noexcept
{
    TraceEngine(kTraceInfo, interactive, L"Launch installer");
    BOOL valid = FALSE;
    uint64_t verifyError = 0;
    if (!VerifyDownload(valid, verifyError) || !valid)
        return FALSE;
    // PLACEHOLDER: the installer's command line and process creation go here.
    return FALSE;
}

BOOL CZelUpdater::OnScheduledRun() noexcept
{
    TraceEngine(kTraceInfo, 0, L"Scheduled run: restart warning");
    m_scheduledRunTimer = 0;
    if (!PostDelayed(new (std::nothrow) CMsgRestartAlertTimeout(), m_settings.GetRestartAlertTimeout(), m_alertTimer))
        return FALSE;
    m_status.RaiseAlert(m_environment.monotonicClock());
    return Notify(NotifyRestartAlert);
}

BOOL CZelUpdater::RestartAlertTimeout() noexcept
{
    TraceEngine(kTraceInfo, 0, L"Restart warning ran out");
    return LaunchInstaller(FALSE);
}

BOOL CZelUpdater::UserPostpone(DWORD delayMs) noexcept
{
    if (delayMs == 0)
        return FALSE;
    TraceEngine(kTraceInfo, delayMs, L"The user postpones");
    if (!CancelTimer(m_alertTimer, FALSE))
        return FALSE;
    m_status.ClearAlertTime();
    if (!Notify(NotifyStatusChanged))
        return FALSE;
    if (m_status.MayInstall(m_settings))
        return ScheduleRun(delayMs);
    TraceEngine(kTraceInfo, m_settings.GetMode(), L"Installing is not allowed");
    return TRUE;
}

BOOL CZelUpdater::UserInstall(BOOL interactive) noexcept
{
    TraceEngine(kTraceInfo, interactive, L"The user installs");
    if (interactive)
        m_status.ConfirmInstall();
    if (m_status.MayInstall(m_settings))
        return LaunchInstaller(interactive);
    TraceEngine(kTraceInfo, m_settings.GetMode(), L"Installing is not allowed");
    return TRUE;
}

bool CZelUpdater::ShouldInstallAtShutdown() const noexcept
{
    if (m_settings.GetMode() != AutoInstall || m_status.GetState() != Downloaded)
        return false;
    return m_settings.IsViewer() || m_status.IsRestartPending();
}

}  // namespace ZelUpdater
