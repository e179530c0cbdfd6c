// The engine's side of installing: verifying the downloaded installer,
// starting it, the restart warning, the user's decisions and the moment of
// installation at host shutdown.
#include "updater/ZelUpdater.h"

#include "updater/Trace.h"
#include "updater/trust/InstallerLaunch.h"

#include <new>

namespace ZelUpdater
{

// Checks the downloaded installer against the built-in certificate and starts it, now or after a
// warning. VerifyDownload is the gate: LaunchInstaller repeats the check and holds the file
// through the returned handle until the process exists. OnScheduledRun raises the restart warning,
// whose timeout launches without interaction, while UserPostpone and UserInstall turn the user's
// choice into a new delay or a launch. These paths share m_status and the timer slots, and they
// need the state Downloaded to get an installer started.
BOOL CZelUpdater::VerifyDownload(BOOL& valid, uint64_t& verifyError, OrbRT::CHandle* fileHolder) noexcept
{
    valid = FALSE;
    if (m_status.GetState() != Downloaded)
        return FALSE;
    const OrbRT::CSecureBuffer& certificate = m_settings.GetCertificate();
    if (!certificate.IsSet())
    {
        TraceEngine(kTraceError, 0, L"No built-in certificate: %ls cannot be verified", m_downloadedFile.GetString());
        return FALSE;
    }
    VerifyResult result;
    BOOL verified = FALSE;
    // The return value tells whether the check could be carried out, verified what it found. Only
    // the second case gives callers a verdict.
    if (!VerifyInstaller(m_downloadedFile.GetString(), certificate.GetData(), certificate.GetSize(), m_extraCertFiles,
                         fileHolder, &verified, &result))
    {
        TraceEngine(kTraceError, GetLastError(), L"The trusted certificates cannot be gathered");
        return FALSE;
    }
    const wchar_t* const version = m_package.GetVersion().GetString();
    if (verified)
    {
        TraceEngine(kTraceInfo, m_status.GetFileSize(), L"Version %ls verified: %ls", version,
                    m_downloadedFile.GetString());
        valid = TRUE;
        return TRUE;
    }
    verifyError = result.ToUInt64();
    TraceEngine(kTraceWarning, result.GetCode(), L"Version %ls rejected: %ls (stage %u)", version,
                m_downloadedFile.GetString(), result.GetStage());
    // A rejected file is still a completed check: TRUE with valid left FALSE, and the reason in
    // verifyError.
    return TRUE;
}

BOOL CZelUpdater::LaunchInstaller(BOOL interactive) noexcept
{
    TraceEngine(kTraceInfo, interactive, L"Launch installer");
    // The installer stays open, shared for reading only, from its verification
    // until its process exists: what runs is what was checked.
    OrbRT::CHandle installerFile;
    BOOL valid = FALSE;
    uint64_t verifyError = 0;
    // Three things must hold: the check ran, the file passed, and the handle that keeps it open
    // was handed over.
    if (!VerifyDownload(valid, verifyError, &installerFile) || !valid || !installerFile.IsValid())
        return FALSE;
    m_status.ClearAlert();
    if (!CancelTimer(m_alertTimer, FALSE))
        return FALSE;

    const InstallerLaunchOptions options = {m_settings.IsViewer(), interactive, m_settings.GetInteractiveInstall(),
                                            m_settings.GetCreateInstallerLogs()};
    OrbRT::CUnicodeString commandLine;
    if (!BuildInstallerCommandLine(m_downloadedFile.GetString(), options, &commandLine))
    {
        TraceEngine(kTraceError, 0, L"No command line fits for %ls", m_downloadedFile.GetString());
        return FALSE;
    }
    BOOL created = FALSE;
    DWORD error = 0;
    const BOOL started = StartInstaller(installerFile, m_downloadedFile.GetString(), commandLine, &created, &error);
    TraceEngine(created ? kTraceInfo : kTraceError, error, L"Installer %ls: created %d", commandLine.GetString(),
                created);
    return Notify(NotifyStatusChanged) && started;
}

BOOL CZelUpdater::OnScheduledRun() noexcept
{
    TraceEngine(kTraceInfo, 0, L"Scheduled run: restart warning");
    // The message that this slot named has just arrived, so its id is spent.
    m_scheduledRunTimer = 0;
    // The timeout is set up before the warning is raised, so that no warning is shown that would
    // never run out.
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
    // A zero delay would be no postponement and is refused before the running warning is touched.
    if (delayMs == 0)
        return FALSE;
    TraceEngine(kTraceInfo, delayMs, L"The user postpones");
    if (!CancelTimer(m_alertTimer, FALSE))
        return FALSE;
    m_status.ClearAlertTime();
    if (!Notify(NotifyStatusChanged))
        return FALSE;
    // The warning is already withdrawn here; if installing is not allowed, no new run is scheduled
    // and that is no failure.
    if (m_status.MayInstall(m_settings))
        return ScheduleRun(delayMs);
    TraceEngine(kTraceInfo, m_settings.GetMode(), L"Installing is not allowed");
    return TRUE;
}

BOOL CZelUpdater::UserInstall(BOOL interactive) noexcept
{
    TraceEngine(kTraceInfo, interactive, L"The user installs");
    // Only an interactive request counts as the user's consent, and it is recorded before
    // MayInstall is asked.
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
    // A Viewer has no scheduled run and installs here whenever a download is ready; otherwise a
    // restart must be pending.
    return m_settings.IsViewer() || m_status.IsRestartPending();
}

}  // namespace ZelUpdater
