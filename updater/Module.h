#pragma once

#include "updater/EngineEnvironment.h"

#include "runtime/CriticalSection.h"
#include "runtime/RefPtr.h"
#include "runtime/SelfDeletingObject.h"
#include "runtime/SimpleThread.h"

#include <windows.h>

#include <cstdint>

namespace ZelUpdater
{

class CZelUpdater;

// The object behind the exports: the host's thread-start routine and the one
// engine of the process, with the count of Initialize calls not yet freed.
// Initialize and Free run the engine's operation outside the lock, OnPacket
// and ReloadSettings inside it, so that packets of several host threads reach
// the engine one at a time.
class CModule : public OrbRT::CSelfDeletingObject
{
public:
    static constexpr uint32_t kInterfaceVersion = 8;

    CModule(OrbRT::CreateThreadFunction threadStarter, const EngineEnvironment& environment) noexcept;
    ~CModule() override;

    OrbRT::CreateThreadFunction GetThreadStarter() const noexcept { return m_threadStarter; }

    [[nodiscard]] BOOL Initialize(DWORD id1, DWORD id2, const BYTE* data, DWORD length) noexcept;
    [[nodiscard]] BOOL OnPacket(DWORD id1, DWORD id2, DWORD packetType, const BYTE* data, DWORD length) noexcept;
    [[nodiscard]] BOOL ReloadSettings() noexcept;
    [[nodiscard]] BOOL Free(DWORD id1, DWORD id2) noexcept;

private:
    const uint32_t m_interfaceVersion = kInterfaceVersion;
    const OrbRT::CreateThreadFunction m_threadStarter;
    const EngineEnvironment m_environment;
    OrbRT::CCriticalSection m_lock{"ZelUpdater!CModule::updater"};
    OrbRT::TRefPtr<CZelUpdater> m_engine;
    LONG m_count = 0;
};

}  // namespace ZelUpdater
