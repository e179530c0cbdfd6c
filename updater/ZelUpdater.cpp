/*
 * Runs the update engine for a host process, from the first Initialize to the last Free. Host
 * calls check the shared counters under m_lock and pass work on as messages, which Dispatch
 * handles on the queue thread, where the update's status, package and timers change. An update
 * packet is parsed on the caller's thread, then posted, compared with the package in hand, saved
 * and given to the download step. A named mutex allows one running engine per client type; an
 * engine that does not get it only counts references. Stopping is a handshake: a shutdown message
 * detaches the handler, and the stopping thread waits for that before it ends the queue.
 */
#include "updater/ZelUpdater.h"

#include "updater/Trace.h"

#include "runtime/AutoLock.h"
#include "runtime/Format.h"
#include "runtime/PacketReader.h"
#include "runtime/SecureBuffer.h"

#include <new>

namespace ZelUpdater
{
namespace
{

constexpr uint32_t kUpdatePacketTag = 0x124F;
constexpr uint32_t kUpdateContainerTag = 0x1287;
constexpr uint32_t kNoUpdateContainerTag = 0x1290;
constexpr uint32_t kUrlTag = 0x030001EE;
constexpr uint32_t kFileSizeTag = 0x0100024C;
constexpr uint32_t kExtraCertUrlTag = 0x03000287;
constexpr DWORD kUpdatePacketTypes[] = {17, 21};
constexpr DWORD kInstanceMutexNameLimit = 128;
constexpr wchar_t kInstanceMutexFormat[] = L"Global\\ZelUpdate-{00AC1689-CC92-4D4D-A36F-CA2508F5BEFF}-%ls";
constexpr uint64_t kFileTimeUnitsPerMs = 10000;
constexpr uint64_t kFileTimeUnitsPerDay = 864000000000ull;
constexpr uint64_t kMaxDelayMs = 0x7FFFFFFF;
// The period of a 32-bit millisecond clock, about 49.7 days.
constexpr uint64_t kMonotonicWrap = 1ull << 32;
constexpr DWORD kDaysPerWeek = 7;

bool IsUpdatePacketType(DWORD packetType) noexcept
{
    for (DWORD type : kUpdatePacketTypes)
    {
        if (type == packetType)
            return true;
    }
    return false;
}

// The caller must check ok before using the result. The time is converted as it stands, without
// any time zone shift.
uint64_t ToFileTime(const SYSTEMTIME& time, BOOL& ok) noexcept
{
    FILETIME fileTime = {};
    ok = SystemTimeToFileTime(&time, &fileTime);
    return (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}

}  // namespace

// With a download at 4294967000 and a reading of 500, one wrap is added, giving 4294967796 and an
// elapsed time of 796 ms. Rounding the gap up to whole wraps brings the reading to the download
// time or beyond, so the subtraction below cannot go negative.
bool HasReachedMaxInstallWait(uint64_t nowMs, uint64_t downloadedTime, DWORD maxInstallWait) noexcept
{
    // A reading below the download time is taken as a wrapped 32-bit clock;
    // the wraps are added at once rather than one at a time.
    if (nowMs < downloadedTime)
        nowMs += ((downloadedTime - nowMs + kMonotonicWrap - 1) / kMonotonicWrap) * kMonotonicWrap;
    const uint64_t elapsed = nowMs - downloadedTime;
    // An elapsed time of a full wrap or more exceeds any DWORD limit, so it counts as reached even
    // for the largest setting. A limit of 0 is reached at once.
    return elapsed >= kMonotonicWrap || elapsed >= maxInstallWait;
}

CZelUpdater::CZelUpdater(OrbRT::CreateThreadFunction threadStarter, const EngineEnvironment& environment) noexcept
    : TMessageQueueEx(L"CZelUpdater::queue", environment.monotonicClock),
      m_environment(environment),
      m_handler(this),
      m_settings(threadStarter),
      m_uiChannel(this, &m_status)
{
}

CZelUpdater::~CZelUpdater()
{
    // A host that released the library without its last Free leaves the
    // engine running: its threads call into this object until they are stopped.
    if (m_started && !m_stopping)
    {
        m_stopping = TRUE;
        (void)StopRunning();
        m_instanceMutex.Close();
    }
    (void)m_handler.Detach(nullptr);
}

BOOL CZelUpdater::Post(CMessage* message) noexcept
{
    return m_handler.PostToSelf(message, FALSE);
}

// Each successful call adds one reference that a Free must give back, whether the engine runs or
// stays dormant. Once the last Free has set m_stopping, further calls are refused.
BOOL CZelUpdater::Initialize(DWORD id1, DWORD id2, const BYTE* data, DWORD length) noexcept
{
    if (data == nullptr)
        return FALSE;
    TraceEngine(kTraceInfo, length, L"Initialize %u/%u", id1, id2);
    OrbRT::CPacketReader packet;
    if (!packet.Open(kInitPacketTag, data, length))
        return FALSE;

    OrbRT::CAutoLock lock;
    if (!lock.Acquire(&m_lock) || m_stopping)
        return FALSE;
    if (m_started)
    {
        if (!m_instanceMutex.IsValid())
            return FALSE;
        ++m_refCount;
        return TRUE;
    }
    // A dormant engine leaves m_started false, so a later Initialize in this process tries for the
    // mutex again and can still start the engine.
    if (!ObtainInstanceMutex(packet))
    {
        if (m_instanceMutex.IsValid())
            return FALSE;
        // Another process runs the engine of this client type: stay dormant.
        ++m_refCount;
        return TRUE;
    }
    if (!StartRunning(packet))
        return FALSE;
    ++m_refCount;
    m_started = TRUE;
    TraceEngine(kTraceInfo, m_refCount, L"Engine started");
    // The engine is already running and counted at this point, so a failed post is traced but does
    // not turn the call into a failure.
    OrbRT::TRefPtr<CMsgStart> start(new (std::nothrow) CMsgStart());
    if (start.IsNull() || !Post(start.Get()))
        TraceEngine(kTraceError, GetLastError(), L"The start message could not be posted");
    return TRUE;
}

BOOL CZelUpdater::ObtainInstanceMutex(OrbRT::CPacketReader& packet) noexcept
{
    if (m_instanceMutex.IsValid())
        return FALSE;
    uint32_t clientType = 0;
    if (!packet.ReadU32(kClientTypeTag, clientType))
        return FALSE;
    OrbRT::CUnicodeString name;
    // The client type is part of the name, so a viewer and a server engine can run side by side;
    // the Global prefix makes the name count across all sessions.
    if (!OrbRT::Format<kInstanceMutexNameLimit>(name, kInstanceMutexFormat, clientType != 0 ? L"Viewer" : L"Server"))
        return FALSE;
    OrbRT::CMutex mutex;
    if (mutex.Create(name.GetString(), nullptr))
    {
        // Creating a mutex whose name exists still yields a valid handle, and only the last error
        // tells the difference, so it has to be read before any other call. Closing the handle
        // leaves ownership of the engine with the other process.
        if (GetLastError() == ERROR_ALREADY_EXISTS)
            mutex.Close();
        else
            m_instanceMutex.Swap(mutex);
    }
    TraceEngine(kTraceInfo, m_instanceMutex.IsValid(), L"Instance mutex %ls", name.GetString());
    return m_instanceMutex.IsValid();
}

BOOL CZelUpdater::TakeProxy(OrbRT::CPacketReader& packet) noexcept
{
    OrbRT::CSecureBuffer descriptor;
    if (!Downloader::ProxySettings::FromPacket(packet, descriptor))
        return FALSE;
    // A packet without a proxy record is valid and leaves the present proxy alone.
    if (!descriptor.IsSet())
        return TRUE;
    // A record that does not parse keeps the proxy as it was; it is no reason to refuse the host.
    if (m_proxy.FromDescriptor(descriptor.GetData(), descriptor.GetSize()))
        TraceEngine(kTraceInfo, m_proxy.GetPort(), L"Proxy %ls user %ls", m_proxy.GetHost().GetString(),
                    m_proxy.GetUser().GetString());
    else
        TraceEngine(kTraceWarning, 0, L"The host's proxy record does not parse");
    return TRUE;
}

// Called with m_lock held. On failure everything started here is stopped
// again, in the reverse order, once the lock is released.
BOOL CZelUpdater::StartRunning(OrbRT::CPacketReader& packet) noexcept
{
    // These flags record which steps succeeded, so that the failure path undoes only those. Every
    // step runs only if the one before it succeeded.
    BOOL bound = FALSE;
    BOOL channelStarted = FALSE;
    BOOL queueStarted = FALSE;
    BOOL ok = TakeProxy(packet);
    if (ok)
    {
        ok = bound = m_downloader.Bind(m_environment.updaterModuleName);
        if (!ok)
            TraceEngine(kTraceError, GetLastError(), L"Downloader.dll cannot be bound");
    }
    if (ok)
    {
        ok = m_settings.LoadFromPacket(packet);
        TraceEngine(kTraceInfo, ok, L"Settings: viewer %d mode %u day %u %02u:%02u host %ls installed %ls",
                    m_settings.IsViewer(), m_settings.GetMode(), m_settings.GetDay(), m_settings.GetHour(),
                    m_settings.GetMinute(), m_settings.GetHostVersion(), m_settings.GetInstalledVersion());
    }
    if (ok)
        ok = channelStarted = m_uiChannel.Start();
    if (ok)
        ok = m_uiChannel.RegisterSettings(&m_settings);
    // The settings supply the thread starter, the handler needs a running queue, and the registry
    // monitor needs the handler's id; this fixes the order of the remaining steps.
    if (ok)
        ok = queueStarted = Start(m_settings.GetThreadStarter());
    if (ok)
        ok = m_handler.AttachToOwnQueue();
    if (ok)
        ok = m_registryMonitor.Start(this, m_handler.GetHandlerId(), m_settings);
    if (ok)
        return TRUE;

    // The cleanup calls may overwrite the last error, so the cause of the failure is kept here and
    // put back before returning.
    const DWORD error = GetLastError();
    // ObtainInstanceMutex refuses while this mutex is valid, so it must be closed for a later
    // Initialize to get another try.
    if (m_instanceMutex.IsValid())
    {
        TraceEngine(kTraceError, error, L"Engine start failed: the instance mutex is released");
        m_instanceMutex.Close();
    }
    (void)m_handler.Detach(nullptr);
    if (queueStarted)
        (void)Stop();
    if (channelStarted)
        (void)m_uiChannel.Stop();
    if (bound)
        (void)m_downloader.Unbind();
    SetLastError(error);
    return FALSE;
}

// Gives back one reference; only the last one stops the engine. After two Initialize calls the
// first Free merely lowers the count to 1.
BOOL CZelUpdater::Free(DWORD id1, DWORD id2) noexcept
{
    TraceEngine(kTraceInfo, 0, L"Free %u/%u", id1, id2);
    OrbRT::CMutex instanceMutex;
    BOOL wasStarted = FALSE;
    {
        OrbRT::CAutoLock lock;
        if (!lock.Acquire(&m_lock) || m_refCount == 0)
            return FALSE;
        if (--m_refCount > 0)
        {
            TraceEngine(kTraceInfo, m_refCount, L"Engine still referenced");
            return TRUE;
        }
        // The mutex moves to a local and stays open until StopRunning has returned, so no other
        // process starts its engine while this one is still winding down. The lock ends with this
        // block because handlers on the queue thread take it too, and waiting for them while
        // holding it could deadlock.
        instanceMutex.Swap(m_instanceMutex);
        wasStarted = m_started;
        m_stopping = TRUE;
    }
    if (!wasStarted)
    {
        TraceEngine(kTraceInfo, 0, L"Dormant engine released");
        return TRUE;
    }
    const BOOL stopped = StopRunning();
    instanceMutex.Close();
    TraceEngine(kTraceInfo, stopped, L"Engine stopped");
    return stopped;
}

// Posts the shutdown message, which makes OnShutdown stop the registry monitor and detach the
// handler on the queue thread, then waits for both. Only after that are the queue, the channel and
// the download library taken down, as messages still being handled may use them.
BOOL CZelUpdater::StopRunning() noexcept
{
    BOOL closed = FALSE;
    OrbRT::TRefPtr<CMsgShutdown> shutdown(new (std::nothrow) CMsgShutdown());
    if (!shutdown.IsNull() && m_handler.PostOnce(shutdown.Get()))
    {
        const BOOL monitorEnded = m_registryMonitor.Join(FALSE);
        closed = monitorEnded && m_handler.WaitDetached(FALSE);
    }
    else
    {
        // Without the shutdown message nobody would close the handler: do it here.
        (void)m_registryMonitor.Shutdown();
        (void)m_registryMonitor.Join(FALSE);
        (void)m_handler.Detach(nullptr);
    }
    // Each result goes into its own variable so that a failed step does not skip the ones after
    // it; a single chained expression would.
    const BOOL queueStopped = Stop();
    const BOOL channelStopped = m_uiChannel.Stop();
    const BOOL unbound = m_downloader.Unbind();
    return closed && queueStopped && channelStopped && unbound;
}

// TRUE also covers packets that need no work: another packet type, an engine that is not started,
// or a packet with neither container. FALSE means that the packet or the post failed.
BOOL CZelUpdater::OnPacket(DWORD id1, DWORD id2, DWORD packetType, const BYTE* data, DWORD length) noexcept
{
    if (data == nullptr)
        return FALSE;
    if (!IsUpdatePacketType(packetType))
        return TRUE;
    {
        // The lock covers only the check of m_started; parsing and posting run without it.
        OrbRT::CAutoLock lock;
        if (!lock.Acquire(&m_lock))
            return FALSE;
        if (!m_started)
            return TRUE;
    }
    OrbRT::CPacketReader packet;
    if (!packet.Open(kUpdatePacketTag, data, length))
        return FALSE;
    OrbRT::TRefPtr<CClientVersionInfo> info;
    if (!ParseUpdateInfo(packet, info))
    {
        TraceEngine(kTraceError, length, L"Update packet of %u/%u does not parse", id1, id2);
        return FALSE;
    }
    if (info.IsNull())
        return TRUE;
    OrbRT::TRefPtr<CMsgUpdateAvailable> message(new (std::nothrow) CMsgUpdateAvailable(id1, id2, info.Get()));
    return !message.IsNull() && Post(message.Get());
}

// Success with info left null means that the packet held neither container. If both are present,
// the update container wins and the other is not read.
BOOL CZelUpdater::ParseUpdateInfo(OrbRT::CPacketReader& packet, OrbRT::TRefPtr<CClientVersionInfo>& info) noexcept
{
    OrbRT::CPacketReader container;
    BOOL found = FALSE;
    if (!packet.ReadContainer(kUpdateContainerTag, container, found))
        return FALSE;
    if (found)
    {
        OrbRT::CUnicodeString version;
        OrbRT::CUnicodeString url;
        uint32_t fileSize = 0;
        if (!container.ReadRequiredString(kVersionTag, version) || !container.ReadRequiredString(kUrlTag, url) ||
            !container.ReadU32(kFileSizeTag, fileSize))
            return FALSE;
        OrbRT::CStringList extraCertUrls;
        // The extra addresses repeat one tag, so the search restarts at the beginning of the
        // container and runs until no further entry is found. Empty entries are skipped, while a
        // failed read or add rejects the whole offer.
        container.Rewind();
        for (;;)
        {
            OrbRT::CUnicodeString certUrl;
            BOOL certFound = FALSE;
            if (!container.ReadNextString(kExtraCertUrlTag, certUrl, certFound))
                return FALSE;
            if (!certFound)
                break;
            if (!certUrl.IsEmpty() && !extraCertUrls.Add(certUrl.GetString()))
                return FALSE;
        }
        OrbRT::TRefPtr<CClientVersionInfo> update(new (std::nothrow) CClientVersionInfo());
        // The result is handed out only once it is completely filled, so a failure never gives the
        // caller a partial offer.
        if (update.IsNull() || !update->Set(version.GetString(), url.GetString(), fileSize, extraCertUrls))
            return FALSE;
        info = update;
        return TRUE;
    }
    if (!packet.ReadContainer(kNoUpdateContainerTag, container, found))
        return FALSE;
    if (found)
    {
        OrbRT::TRefPtr<CClientVersionInfo> noUpdate(new (std::nothrow) CClientVersionInfo());
        if (noUpdate.IsNull())
            return FALSE;
        noUpdate->SetNoUpdate();
        info = noUpdate;
    }
    return TRUE;
}

// Only posts a message; the registry is read later by OnSettingsChanged on the queue thread. The
// call fails on a dormant engine, which has no queue running.
BOOL CZelUpdater::ReloadSettings() noexcept
{
    OrbRT::CAutoLock lock;
    if (!lock.Acquire(&m_lock) || !m_started)
        return FALSE;
    OrbRT::TRefPtr<CMsgSettingsChanged> message(new (std::nothrow) CMsgSettingsChanged());
    return !message.IsNull() && Post(message.Get());
}

BOOL CZelUpdater::Dispatch(CMessage* message) noexcept
{
    const EMsgCode code = message->GetCode();
    TraceEngine(kTraceVerbose, static_cast<DWORD>(code), L"Message");
    switch (code)
    {
    case EMsgCode::CheckDownloadProgress:
        return CheckDownloadProgress();
    case EMsgCode::UserPostpone:
    {
        // The cast is checked at run time, so a message whose code does not match its class fails
        // instead of being read as the wrong type.
        auto* postpone = dynamic_cast<CMsgUserPostpone*>(message);
        return postpone != nullptr && UserPostpone(postpone->GetDelayMs());
    }
    case EMsgCode::UserInstall:
    {
        auto* install = dynamic_cast<CMsgUserInstall*>(message);
        return install != nullptr && UserInstall(install->IsInteractive());
    }
    case EMsgCode::UserConfirmDownload:
        return UserConfirmDownload();
    case EMsgCode::OnScheduledRun:
        return OnScheduledRun();
    case EMsgCode::RestartAlertTimeout:
        return RestartAlertTimeout();
    case EMsgCode::RestartDownload:
        return RestartDownload();
    case EMsgCode::SettingsChanged:
        return OnSettingsChanged();
    case EMsgCode::Shutdown:
        return OnShutdown();
    case EMsgCode::Start:
        return OnStart();
    case EMsgCode::UpdateAvailable:
    {
        auto* available = dynamic_cast<CMsgUpdateAvailable*>(message);
        return available != nullptr && OnUpdateAvailable(*available);
    }
    default:
        return FALSE;
    }
}

BOOL CZelUpdater::OnUpdateAvailable(const CMsgUpdateAvailable& message) noexcept
{
    const CClientVersionInfo& info = message.GetInfo();
    // An offer of the version the host already runs is handled like an explicit "no update": any
    // package in hand is dropped, along with its job, files and timers.
    if (info.GetKind() == CClientVersionInfo::kNoUpdate || info.IsVersion(m_settings.GetHostVersion()))
    {
        TraceEngine(kTraceInfo, info.GetKind(), L"Up to date with %ls", m_settings.GetHostVersion());
        return ResetUpdate(TRUE) && Notify(NotifyUpToDate);
    }
    if (info.GetKind() != CClientVersionInfo::kUpdate)
        return FALSE;
    TraceEngine(kTraceInfo, info.GetFileSize(), L"Offer from %u/%u: host %ls, update %ls at %ls with %u extra files",
                message.GetId1(), message.GetId2(), m_settings.GetHostVersion(), info.GetVersion().GetString(),
                info.GetUrl().GetString(), info.GetExtraCertUrls().GetCount());
    if (m_status.HasPackage())
    {
        // The status keeps only the first units of a long version: the offer
        // is compared with the whole version of the package being worked on.
        if (m_package.GetKind() == CClientVersionInfo::kUpdate && info.IsVersion(m_package.GetVersion().GetString()))
        {
            TraceEngine(kTraceInfo, m_status.GetState(), L"Version %ls is already handled",
                        m_package.GetVersion().GetString());
            return TRUE;
        }
        // A different version replaces the one in hand. The full reset must come first, because it
        // takes the status out of the downloading or downloaded state in which Offer would refuse.
        if (!ResetUpdate(TRUE))
            return FALSE;
    }
    // This check comes after the reset, so a disabled engine still lets go of an outdated package
    // before ignoring the new offer.
    if (m_settings.GetMode() == Disabled)
    {
        TraceEngine(kTraceInfo, 0, L"Updates are disabled");
        return TRUE;
    }
    // The offer is saved at once: a mode that does not download yet must not
    // lose the update when the host restarts.
    return m_package.Assign(info) && m_status.Offer(m_package) && SaveState() && Notify(NotifyUpdateInfo) &&
           StartDownload();
}

BOOL CZelUpdater::OnSettingsChanged() noexcept
{
    {
        OrbRT::CAutoLock lock;
        if (!lock.Acquire(&m_lock))
            return FALSE;
        if (!m_started)
            return TRUE;
    }
    // The reload overwrites m_settings, so the old values are copied first for the comparison
    // below.
    const EUpdateMode oldMode = m_settings.GetMode();
    const DWORD oldDay = m_settings.GetDay();
    const DWORD oldHour = m_settings.GetHour();
    const DWORD oldMinute = m_settings.GetMinute();
    if (!m_settings.ReloadFromRegistry())
        return FALSE;
    TraceEngine(kTraceInfo, m_settings.GetMode(), L"Settings changed: day %u %02u:%02u", m_settings.GetDay(),
                m_settings.GetHour(), m_settings.GetMinute());
    if (!m_uiChannel.RegisterSettings(&m_settings))
        return FALSE;
    const EUpdateMode newMode = m_settings.GetMode();
    const EUpdateState state = m_status.GetState();
    // These two describe work that the old mode was holding back: a download not yet allowed, or a
    // finished download waiting for the user's consent to install.
    const bool wasWaiting = (oldMode == ConfirmDownload || oldMode == Disabled) && state == Available;
    const bool wasAwaitingInstall = oldMode == ConfirmInstall && state == Downloaded;
    if (newMode == oldMode)
    {
        const bool scheduleChanged =
            m_settings.GetDay() != oldDay || m_settings.GetHour() != oldHour || m_settings.GetMinute() != oldMinute;
        // With the mode unchanged, a new schedule matters only if an automatic run is already
        // waiting on a timer.
        if (newMode != AutoInstall || !scheduleChanged || m_scheduledRunTimer == 0)
            return TRUE;
        // The timer must be cancelled first, since ScheduleRun does nothing while the slot is in
        // use. The delay of 0 makes it work out the time from the new settings.
        return CancelTimer(m_scheduledRunTimer, FALSE) && ScheduleRun(0) && Notify(NotifyStatusChanged);
    }
    switch (newMode)
    {
    case AutoInstall:
        // For example, a change from ConfirmInstall to AutoInstall in the Downloaded state carries
        // on with the file, while one from ConfirmDownload in the Available state starts the
        // download.
        if (wasAwaitingInstall)
            return ProcessDownloadedFile();
        return wasWaiting ? StartDownload() : TRUE;
    case ConfirmInstall:
        return wasWaiting ? StartDownload() : TRUE;
    case ConfirmDownload:
        return wasAwaitingInstall ? ProcessDownloadedFile() : TRUE;
    default:
        // The partial reset keeps the package and sets the state to Available, so leaving the
        // disabled mode later finds it waiting and can download it.
        return ResetUpdate(FALSE);
    }
}

BOOL CZelUpdater::OnShutdown() noexcept
{
    TraceEngine(kTraceInfo, 0, L"Shutdown");
    (void)static_cast<IShutdown&>(m_registryMonitor).Shutdown();
    // The last chance to install comes before the handler is detached. A failed launch is ignored,
    // because the detach below must happen for StopRunning to finish its wait.
    if (ShouldInstallAtShutdown())
        (void)LaunchInstaller(FALSE);
    return m_handler.Detach(nullptr);
}

BOOL CZelUpdater::ResetUpdate(BOOL full) noexcept
{
    TraceEngine(kTraceInfo, full, L"Reset update %ls", m_status.GetVersion());
    // The job is cancelled before its files are deleted. The chain ends at the first failure and
    // leaves the status record unchanged, though earlier steps have already taken effect.
    if (!CancelJob(0) || !DeleteDownloadedFiles() || !CancelTimer(m_alertTimer, FALSE) ||
        !CancelTimer(m_restartDownloadTimer, TRUE) || !CancelTimer(m_scheduledRunTimer, FALSE))
        return FALSE;
    m_status.Reset(full);
    // A full reset forgets the update, in memory and in the registry alike.
    if (full)
        m_package.Clear();
    return SaveState() && Notify(NotifyStatusChanged);
}

// A slot of 0 means that no timer is set, which counts as success. On failure the slot keeps its
// id.
BOOL CZelUpdater::CancelTimer(uint64_t& slot, BOOL mustBeKnown) noexcept
{
    if (slot == 0)
        return TRUE;
    BOOL found = FALSE;
    // With mustBeKnown, an id that the queue no longer finds is an error; otherwise the slot is
    // simply cleared.
    if (!CancelDelayedMessage(slot, &found) || (mustBeKnown && !found))
        return FALSE;
    slot = 0;
    return TRUE;
}

BOOL CZelUpdater::PostDelayed(CMessage* message, DWORD delayMs, uint64_t& slot) noexcept
{
    // Callers pass a freshly created message, possibly null, so the reference taken here releases
    // it on every failure path. The slot is written only on success.
    OrbRT::TRefPtr<CMessage> hold(message);
    uint64_t timerId = 0;
    if (message == nullptr || !m_handler.PostDelayedToSelf(message, delayMs, &timerId) || timerId == 0)
        return FALSE;
    slot = timerId;
    return TRUE;
}

BOOL CZelUpdater::ScheduleRun(DWORD delayMs) noexcept
{
    TraceEngine(kTraceInfo, delayMs, L"Schedule run");
    if (m_scheduledRunTimer != 0)
    {
        TraceEngine(kTraceInfo, 0, L"A run is already scheduled");
        return TRUE;
    }
    DWORD delay = delayMs;
    // A delay of 0 asks for the next configured time. It stays 0, for an immediate run, if no
    // download time is known or the longest permitted wait has passed; a nonzero delay is used as
    // given.
    if (delay == 0 && m_downloadedTime != 0 &&
        !HasReachedMaxInstallWait(m_environment.monotonicClock(), m_downloadedTime, m_settings.GetMaxInstallWait()) &&
        !NextRunDelay(&delay))
        return FALSE;
    return PostDelayed(new (std::nothrow) CMsgOnScheduledRun(), delay, m_scheduledRunTimer);
}

BOOL CZelUpdater::NextRunDelay(DWORD* delayMs) noexcept
{
    if (delayMs == nullptr || m_settings.GetInstalledVersion()[0] == L'\0' || m_settings.GetMode() != AutoInstall)
        return FALSE;
    SYSTEMTIME now = {};
    m_environment.localTime(&now);
    // Starting from today's date, only the time of day is replaced; clearing seconds and
    // milliseconds puts the target at the exact minute.
    SYSTEMTIME target = now;
    target.wHour = static_cast<WORD>(m_settings.GetHour());
    target.wMinute = static_cast<WORD>(m_settings.GetMinute());
    target.wSecond = 0;
    target.wMilliseconds = 0;
    BOOL nowOk = FALSE;
    BOOL targetOk = FALSE;
    // Both local times are converted in the same way and only their difference is used, so the
    // missing time zone shift cancels out.
    const uint64_t nowTime = ToFileTime(now, nowOk);
    uint64_t targetTime = ToFileTime(target, targetOk);
    if (!nowOk || !targetOk)
        return FALSE;
    // Day 1 to 6 name Monday to Saturday, 7 (like 0 in the system's count) Sunday.
    const DWORD day = m_settings.GetDay();
    // For Sunday (7) on a Wednesday (3) this gives (0 + 7 - 3) % 7 = 4 days. Adding 7 first keeps
    // the unsigned subtraction from wrapping. Day 0 means a daily run and adds nothing.
    if (day != 0)
        targetTime += ((day % kDaysPerWeek + kDaysPerWeek - now.wDayOfWeek) % kDaysPerWeek) * kFileTimeUnitsPerDay;
    // A time already past moves to the next day or week. A daily 03:00 seen at 10:00 becomes
    // tomorrow, 17 hours or 61200000 ms away. An exact match is not past and gives a delay of 0.
    if (nowTime > targetTime)
        targetTime += (day != 0 ? kDaysPerWeek : 1) * kFileTimeUnitsPerDay;
    const uint64_t delay = targetTime > nowTime ? (targetTime - nowTime) / kFileTimeUnitsPerMs : 0;
    // The steps above yield at most seven days, 604800000 ms, so this bound mainly guards the
    // narrowing to DWORD.
    if (delay > kMaxDelayMs)
        return FALSE;
    *delayMs = static_cast<DWORD>(delay);
    return TRUE;
}

}  // namespace ZelUpdater
