/*
 * Creates the engine on the first Initialize, shares it between later ones and lets it go with the
 * last Free. Calls reach the engine through a reference read under m_lock, and fail when there is
 * none.
 */
#include "updater/Module.h"

#include "updater/ZelUpdater.h"

#include "runtime/AutoLock.h"

#include <new>

namespace ZelUpdater
{

CModule::CModule(OrbRT::CreateThreadFunction threadStarter, const EngineEnvironment& environment) noexcept
    : m_threadStarter(threadStarter), m_environment(environment)
{
}

// Defined here because releasing m_engine needs the complete CZelUpdater, which the header only
// declares.
CModule::~CModule() = default;

BOOL CModule::Initialize(DWORD id1, DWORD id2, const BYTE* data, DWORD length) noexcept
{
    OrbRT::TRefPtr<CZelUpdater> engine;
    {
        OrbRT::CAutoLock lock;
        if (!lock.Acquire(&m_lock))
            return FALSE;
        if (m_engine.IsNull())
        {
            if (m_count != 0 || m_threadStarter == nullptr)
                return FALSE;
            m_engine.Assign(new (std::nothrow) CZelUpdater(m_threadStarter, m_environment));
            if (m_engine.IsNull())
                return FALSE;
        }
        // Counted before the engine has run, so an Initialize that fails in the engine still needs
        // its Free.
        ++m_count;
        engine = m_engine;
    }
    return engine->Initialize(id1, id2, data, length);
}

BOOL CModule::OnPacket(DWORD id1, DWORD id2, DWORD packetType, const BYTE* data, DWORD length) noexcept
{
    OrbRT::CAutoLock lock;
    if (!lock.Acquire(&m_lock) || m_engine.IsNull())
        return FALSE;
    return m_engine->OnPacket(id1, id2, packetType, data, length);
}

BOOL CModule::ReloadSettings() noexcept
{
    OrbRT::CAutoLock lock;
    if (!lock.Acquire(&m_lock) || m_engine.IsNull())
        return FALSE;
    return m_engine->ReloadSettings();
}

BOOL CModule::Free(DWORD id1, DWORD id2) noexcept
{
    OrbRT::TRefPtr<CZelUpdater> engine;
    {
        OrbRT::CAutoLock lock;
        if (!lock.Acquire(&m_lock) || m_engine.IsNull())
            return FALSE;
        engine = m_engine;
        // At a count of 1 the member lets go, and the local reference carries the engine through
        // its own Free below.
        if (m_count-- == 1)
            m_engine.Reset();
    }
    return engine->Free(id1, id2);
}

}  // namespace ZelUpdater
