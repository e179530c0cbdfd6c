/*
 * Defines what can be posted to the engine's queue: a code for each kind of message and, where
 * needed, the data that travels with it. The code is fixed when a message is constructed, and a
 * receiver uses it to choose the class to cast to. Kinds without data share one template, so they
 * differ only in their code. The payload classes set their data in the constructor and offer no
 * way to change it afterwards.
 */
#pragma once

#include "updater/ClientVersionInfo.h"

#include "runtime/QueueableMessage.h"
#include "runtime/RefPtr.h"

#include <windows.h>

#include <cstdint>

namespace ZelUpdater
{

enum class EMsgCode : uint32_t
{
    CheckDownloadProgress = 0,
    UserPostpone = 1,
    UserInstall = 2,
    UserConfirmDownload = 3,
    OnScheduledRun = 4,
    RestartAlertTimeout = 5,
    RestartDownload = 6,
    SettingsChanged = 7,
    Shutdown = 8,
    Start = 9,
    UpdateAvailable = 10,
};

// Every message of the engine's queue.
class CMessage : public OrbRT::TQueueableMessage<EMsgCode>
{
public:
    explicit CMessage(EMsgCode code) noexcept : TQueueableMessage(code) {}
};

// The messages that carry nothing but their code.
template <EMsgCode Code>
class TCodeMessage : public CMessage
{
public:
    // The code comes from the template argument, so a message such as CMsgStart cannot be built
    // with another one.
    TCodeMessage() noexcept : CMessage(Code) {}
};

using CMsgCheckDownloadProgress = TCodeMessage<EMsgCode::CheckDownloadProgress>;
using CMsgUserConfirmDownload = TCodeMessage<EMsgCode::UserConfirmDownload>;
using CMsgOnScheduledRun = TCodeMessage<EMsgCode::OnScheduledRun>;
using CMsgRestartAlertTimeout = TCodeMessage<EMsgCode::RestartAlertTimeout>;
using CMsgRestartDownload = TCodeMessage<EMsgCode::RestartDownload>;
using CMsgSettingsChanged = TCodeMessage<EMsgCode::SettingsChanged>;
using CMsgShutdown = TCodeMessage<EMsgCode::Shutdown>;
using CMsgStart = TCodeMessage<EMsgCode::Start>;

// The user's decisions, as a user-interface channel would post them.
class CMsgUserPostpone : public CMessage
{
public:
    explicit CMsgUserPostpone(DWORD delayMs) noexcept : CMessage(EMsgCode::UserPostpone), m_delayMs(delayMs) {}
    DWORD GetDelayMs() const noexcept { return m_delayMs; }

private:
    DWORD m_delayMs;
};

class CMsgUserInstall : public CMessage
{
public:
    explicit CMsgUserInstall(BOOL interactive) noexcept : CMessage(EMsgCode::UserInstall), m_interactive(interactive) {}
    BOOL IsInteractive() const noexcept { return m_interactive; }

private:
    BOOL m_interactive;
};

class CMsgUpdateAvailable : public CMessage
{
public:
    // info must not be null, since GetInfo dereferences it unchecked.
    CMsgUpdateAvailable(DWORD id1, DWORD id2, CClientVersionInfo* info) noexcept
        : CMessage(EMsgCode::UpdateAvailable), m_id1(id1), m_id2(id2), m_info(info)
    {
    }
    DWORD GetId1() const noexcept { return m_id1; }
    DWORD GetId2() const noexcept { return m_id2; }
    const CClientVersionInfo& GetInfo() const noexcept { return *m_info.Get(); }

private:
    DWORD m_id1;
    DWORD m_id2;
    // Keeps the version info alive while the message waits in the queue, even if the poster drops
    // its own reference.
    OrbRT::TRefPtr<CClientVersionInfo> m_info;
};

}  // namespace ZelUpdater
