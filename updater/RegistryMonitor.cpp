#include "updater/RegistryMonitor.h"

#include "updater/Messages.h"
#include "updater/Settings.h"
#include "updater/Trace.h"

#include "runtime/MessageQueue.h"
#include "runtime/WaitSet.h"

#include <new>

namespace ZelUpdater
{
namespace
{

enum EMonitorWait : DWORD
{
    kStopSignalled = 1,
    kChangeSignalled = 2,
};

}  // namespace

BOOL CRegistryMonitor::Start(OrbRT::IMessageQueue* queue, uint64_t handlerId, CSettings& settings) noexcept
{
    if (queue == nullptr || handlerId == 0)
        return FALSE;
    m_queue = queue;
    m_handlerId = handlerId;
    if (!settings.GetHostKey().IsOpen() || !settings.GetHostKey().OpenSubKey(L"update", KEY_READ, &m_key))
    {
        TraceEngine(kTraceWarning, GetLastError(), L"No settings key to watch");
        return TRUE;
    }
    return TSimpleThread::Start(this, &CRegistryMonitor::WatchLoop, settings.GetThreadStarter());
}

BOOL CRegistryMonitor::Shutdown() noexcept
{
    return m_stopEvent.Set();
}

BOOL CRegistryMonitor::ArmWatch() noexcept
{
    if (m_key.NotifyChange(FALSE, REG_NOTIFY_CHANGE_LAST_SET, &m_changeEvent))
        return TRUE;
    TraceEngine(kTraceError, GetLastError(), L"The settings key cannot be watched");
    return FALSE;
}

unsigned CRegistryMonitor::WatchLoop() noexcept
{
    if (!m_key.IsOpen())
        return 0;
    OrbRT::CWaitSet waitSet;
    if (!waitSet.AddEvent(m_stopEvent, kStopSignalled) || !waitSet.AddEvent(m_changeEvent, kChangeSignalled))
        return 0;
    // The watch is armed before every post: a change after the arming wakes
    // the loop again, and one before it is read by the handler of the posted
    // message, which runs later. The first post covers changes between the
    // engine's reading of its settings and the first arming.
    if (!ArmWatch())
        return 0;
    for (;;)
    {
        OrbRT::TRefPtr<CMsgSettingsChanged> message(new (std::nothrow) CMsgSettingsChanged());
        if (message.IsNull() || !m_queue->PostMessage(m_handlerId, message.Get(), TRUE))
            TraceEngine(kTraceWarning, 0, L"A settings change could not be posted");
        DWORD signalled = 0;
        if (!waitSet.Wait(&signalled, INFINITE) || signalled != kChangeSignalled || !ArmWatch())
            return 0;
    }
}

}  // namespace ZelUpdater
