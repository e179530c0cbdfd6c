#pragma once

#include "runtime/Event.h"
#include "runtime/Registry.h"
#include "runtime/SimpleThread.h"

#include <windows.h>

#include <cstdint>

namespace OrbRT
{
class IMessageQueue;
}

namespace ZelUpdater
{

class CSettings;

// Something a thread can be asked to end.
class IShutdown
{
public:
    [[nodiscard]] virtual BOOL Shutdown() noexcept = 0;

protected:
    ~IShutdown() = default;
};

// Watches the values of the settings key and posts a settings-changed message
// to the engine on every change. Subkeys are not watched, so the engine's own
// writes to its state subkey do not wake it.
class CRegistryMonitor : public OrbRT::TSimpleThread<CRegistryMonitor>, public IShutdown
{
public:
    CRegistryMonitor() noexcept = default;

    // Without a settings key there is nothing to watch: success without a thread.
    [[nodiscard]] BOOL Start(OrbRT::IMessageQueue* queue, uint64_t handlerId, CSettings& settings) noexcept;
    // Signals the stop event; the thread ends at its next wake-up.
    [[nodiscard]] BOOL Shutdown() noexcept override;

private:
    [[nodiscard]] BOOL ArmWatch() noexcept;
    unsigned WatchLoop() noexcept;

    OrbRT::IMessageQueue* m_queue = nullptr;
    uint64_t m_handlerId = 0;
    OrbRT::CEvent m_stopEvent{TRUE, FALSE, nullptr};
    OrbRT::CEvent m_changeEvent{FALSE, FALSE, nullptr};
    OrbRT::CRegistry m_key;
};

}  // namespace ZelUpdater
