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

unsigned CRegistryMonitor::WatchLoop() noexcept
{
    if (!m_key.IsOpen())
        return 0;
    OrbRT::CWaitSet waitSet;
    if (!waitSet.AddEvent(m_stopEvent, kStopSignalled) || !waitSet.AddEvent(m_changeEvent, kChangeSignalled))
        return 0;
    for (;;)
    {
        if (!m_key.NotifyChange(FALSE, REG_NOTIFY_CHANGE_LAST_SET, &m_changeEvent))
        {
            TraceEngine(kTraceError, GetLastError(), L"The settings key cannot be watched");
            return 0;
        }
        DWORD signalled = 0;
        if (!waitSet.Wait(&signalled, INFINITE) || signalled != kChangeSignalled)
            return 0;
        OrbRT::TRefPtr<CMsgSettingsChanged> message(new (std::nothrow) CMsgSettingsChanged());
        if (message.IsNull() || !m_queue->PostMessage(m_handlerId, message.Get(), TRUE))
            TraceEngine(kTraceWarning, 0, L"A settings change could not be posted");
    }
}

}  // namespace ZelUpdater
