#include "updater/WinLpcServer.h"

namespace ZelUpdater
{

CWinLpcServer::CWinLpcServer(CZelUpdater* engine, CUpdateStatus* status) noexcept
    : m_engine(engine), m_status(status)
{
}

BOOL CWinLpcServer::Start() noexcept
{
    return TRUE;
}

BOOL CWinLpcServer::RegisterSettings(const CSettings* settings) noexcept
{
    return settings != nullptr;
}

BOOL CWinLpcServer::Stop() noexcept
{
    return TRUE;
}

BOOL CWinLpcServer::Notify(ENotification notification) noexcept
{
    return Post(notification, 0, 0);
}

// The channel's single posting routine; with no user interface there is no one to post to.
BOOL CWinLpcServer::Post(DWORD, ULONG_PTR, ULONG_PTR) noexcept
{
    return TRUE;
}

}  // namespace ZelUpdater
