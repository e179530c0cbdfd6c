#pragma once

#include "updater/WinLpcLoader.h"

#include "runtime/CriticalSection.h"

#include <windows.h>

namespace ZelUpdater
{

class CSettings;
class CUpdateStatus;
class CZelUpdater;

// What the engine tells a user interface, by the number the channel posts.
enum ENotification : DWORD
{
    NotifyInvalidFile = 0,
    NotifyVerified = 1,
    NotifyProgress = 2,
    NotifyRestartAlert = 3,
    NotifyStatusChanged = 5,
    NotifyUpdateInfo = 6,
    NotifyUpToDate = 7,
};

// The engine's channel to an update user interface. In this system no user
// interface exists, so every operation succeeds without effect; the engine
// is nevertheless written against it and treats a false result as a failed
// step.
class CWinLpcServer : public CWinLpcLoader
{
public:
    CWinLpcServer(CZelUpdater* engine, CUpdateStatus* status) noexcept;

    [[nodiscard]] BOOL Start() noexcept;
    [[nodiscard]] BOOL RegisterSettings(const CSettings* settings) noexcept;
    [[nodiscard]] BOOL Stop() noexcept;
    [[nodiscard]] BOOL Notify(ENotification notification) noexcept;

private:
    [[nodiscard]] BOOL Post(DWORD number, ULONG_PTR first, ULONG_PTR second) noexcept;

    CZelUpdater* m_engine;
    CUpdateStatus* m_status;
    OrbRT::CCriticalSection m_cs{"ZelUpdater!WinLpcServer"};
};

}  // namespace ZelUpdater
