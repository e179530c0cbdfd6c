#pragma once

#include "updater/DownloaderLoader.h"
#include "updater/EngineEnvironment.h"
#include "updater/Messages.h"
#include "updater/Package.h"
#include "updater/RegistryMonitor.h"
#include "updater/Settings.h"
#include "updater/UpdateStatus.h"
#include "updater/WinLpcServer.h"

#include "downloader/ProxySettings.h"

#include "runtime/CriticalSection.h"
#include "runtime/MessageQueueEx.h"
#include "runtime/Mutex.h"
#include "runtime/SelfDeletingObject.h"
#include "runtime/StringList.h"
#include "runtime/TopMessageHandlerEx.h"
#include "runtime/UnicodeString.h"

#include <windows.h>

#include <cstdint>

namespace OrbRT
{
class CPacketReader;
}

namespace ZelUpdater
{

// Whether maxInstallWait has passed since downloadedTime by the monotonic
// clock, allowing for a 32-bit clock that wrapped in between.
bool HasReachedMaxInstallWait(uint64_t nowMs, uint64_t downloadedTime, DWORD maxInstallWait) noexcept;

// The update engine: one per process, and started in only one process per
// client type on the machine (a named mutex marks the running one). Host
// threads call Initialize, Free, OnPacket and ReloadSettings, which only
// start or stop the engine or post messages; every decision runs on the
// engine's own queue thread, one message at a time, so the members below the
// lock are touched by that thread alone.
//
// Lock order: the module's engine lock, then m_lock, then the queue's locks.
class CZelUpdater : public OrbRT::CSelfDeletingObject, public OrbRT::TMessageQueueEx<CMessage, 16, 100>
{
public:
    static constexpr DWORD kPollIntervalMs = 1000;
    static constexpr DWORD kErrorTextLanguage = 1033;
    static constexpr DWORD kJobNameLimit = 1024;
    static constexpr HRESULT kQueryEntryMissing = ERROR_DLL_INIT_FAILED;
    static constexpr HRESULT kCancelEntryMissing = static_cast<HRESULT>(0x8007139F);
    static constexpr HRESULT kJobNotFound = static_cast<HRESULT>(0x80200001);
    static constexpr HRESULT kNoFileCompleted = static_cast<HRESULT>(0x80200003);

    CZelUpdater(OrbRT::CreateThreadFunction threadStarter, const EngineEnvironment& environment) noexcept;
    ~CZelUpdater() override;

    [[nodiscard]] BOOL Initialize(DWORD id1, DWORD id2, const BYTE* data, DWORD length) noexcept;
    [[nodiscard]] BOOL Free(DWORD id1, DWORD id2) noexcept;
    [[nodiscard]] BOOL OnPacket(DWORD id1, DWORD id2, DWORD packetType, const BYTE* data, DWORD length) noexcept;
    [[nodiscard]] BOOL ReloadSettings() noexcept;

    // The delay to the next Hour:Minute (and Day) by the local time.
    [[nodiscard]] BOOL NextRunDelay(DWORD* delayMs) noexcept;

    // For a host that offers the user's decisions, and for tests: posts to the engine.
    [[nodiscard]] BOOL Post(CMessage* message) noexcept;

private:
    class CHandler : public OrbRT::TTopMessageHandlerEx<CMessage>
    {
    public:
        explicit CHandler(CZelUpdater* engine) noexcept : TTopMessageHandlerEx(engine), m_engine(engine) {}
        BOOL OnMessage(CMessage* message) noexcept override { return m_engine->Dispatch(message); }

    private:
        CZelUpdater* m_engine;
    };

    // Start and stop.
    [[nodiscard]] BOOL ObtainInstanceMutex(OrbRT::CPacketReader& packet) noexcept;
    [[nodiscard]] BOOL TakeProxy(OrbRT::CPacketReader& packet) noexcept;
    [[nodiscard]] BOOL StartRunning(OrbRT::CPacketReader& packet) noexcept;
    [[nodiscard]] BOOL StopRunning() noexcept;
    [[nodiscard]] BOOL ParseUpdateInfo(OrbRT::CPacketReader& packet, OrbRT::TRefPtr<CClientVersionInfo>& info) noexcept;

    // Dispatch and the handlers of this engine.
    BOOL Dispatch(CMessage* message) noexcept;
    [[nodiscard]] BOOL OnUpdateAvailable(const CMsgUpdateAvailable& message) noexcept;
    [[nodiscard]] BOOL OnSettingsChanged() noexcept;
    [[nodiscard]] BOOL OnShutdown() noexcept;
    [[nodiscard]] BOOL ResetUpdate(BOOL full) noexcept;
    [[nodiscard]] BOOL ScheduleRun(DWORD delayMs) noexcept;
    // Cancels the timer in slot and clears it; mustBeKnown makes a pending id
    // that the delayed processor no longer knows a failure.
    [[nodiscard]] BOOL CancelTimer(uint64_t& slot, BOOL mustBeKnown) noexcept;
    [[nodiscard]] BOOL PostDelayed(CMessage* message, DWORD delayMs, uint64_t& slot) noexcept;
    [[nodiscard]] BOOL Notify(ENotification notification) noexcept { return m_uiChannel.Notify(notification); }

    // Download supervision.
    [[nodiscard]] BOOL StartDownload() noexcept;
    [[nodiscard]] BOOL PollProgress(BOOL now) noexcept;
    [[nodiscard]] BOOL CheckDownloadProgress() noexcept;
    [[nodiscard]] BOOL QueryJob(HRESULT& code) noexcept;
    [[nodiscard]] BOOL CompleteDownload() noexcept;
    [[nodiscard]] BOOL TakeCompletedFiles(HRESULT& code) noexcept;
    [[nodiscard]] BOOL ScheduleRestartDownload(HRESULT code) noexcept;
    [[nodiscard]] BOOL CancelJob(HRESULT code) noexcept;
    [[nodiscard]] BOOL DeleteDownloadedFiles() noexcept;
    [[nodiscard]] BOOL ProcessDownloadedFile() noexcept;
    [[nodiscard]] BOOL RestartDownload() noexcept;
    [[nodiscard]] BOOL UserConfirmDownload() noexcept;
    bool HasJob() const noexcept;
    // The display name that the engine gives its job for package's version.
    [[nodiscard]] BOOL FormatJobName(OrbRT::CUnicodeString& name) const noexcept;
    // Whether BITS knows the job by the name this engine gives its job for package.
    bool IsOwnJob(const GUID& jobId) noexcept;

    // Persisted state.
    [[nodiscard]] BOOL OpenStateKey(OrbRT::CRegistry& key) noexcept;
    [[nodiscard]] BOOL SaveState() noexcept;
    [[nodiscard]] BOOL OnStart() noexcept;
    [[nodiscard]] BOOL RestoreJob(OrbRT::CRegistry& key) noexcept;

    // Installer verification and launch.
    // With a file holder, a valid installer stays open in it, shared for reading only.
    [[nodiscard]] BOOL VerifyDownload(BOOL& valid, uint64_t& verifyError, OrbRT::CHandle* fileHolder) noexcept;
    [[nodiscard]] BOOL LaunchInstaller(BOOL interactive) noexcept;
    [[nodiscard]] BOOL OnScheduledRun() noexcept;
    [[nodiscard]] BOOL RestartAlertTimeout() noexcept;
    [[nodiscard]] BOOL UserPostpone(DWORD delayMs) noexcept;
    [[nodiscard]] BOOL UserInstall(BOOL interactive) noexcept;
    bool ShouldInstallAtShutdown() const noexcept;

    const EngineEnvironment m_environment;
    CHandler m_handler;
    OrbRT::CCriticalSection m_lock{"ZelUpdater!CZelUpdater"};
    OrbRT::CMutex m_instanceMutex;
    DWORD m_refCount = 0;
    BOOL m_started = FALSE;
    BOOL m_stopping = FALSE;
    CSettings m_settings;
    CUpdateStatus m_status;
    uint64_t m_alertTimer = 0;
    uint64_t m_restartDownloadTimer = 0;
    uint64_t m_scheduledRunTimer = 0;
    CWinLpcServer m_uiChannel;
    CPackage m_package;
    GUID m_jobId = {};
    OrbRT::CUnicodeString m_downloadedFile;
    OrbRT::CStringList m_extraCertFiles;
    uint64_t m_downloadedTime = 0;
    Downloader::ProxySettings m_proxy;
    CDownloaderLoader m_downloader;
    CRegistryMonitor m_registryMonitor;
};

}  // namespace ZelUpdater
