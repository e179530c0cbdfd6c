#pragma once

#include "EngineTestSupport.h"

#include "updater/ZelUpdater.h"

#include "runtime/Event.h"
#include "runtime/RefPtr.h"
#include "runtime/TopMessageHandlerEx.h"

namespace UpdaterTests
{

// A handler of the test's own on an engine's queue, used once. The queue
// handles one message at a time in order, so once a message posted to this
// handler has arrived, the handler that was running when it was posted has
// finished, with every delayed message it armed. The delayed processor hands
// over due messages tick by tick, and those of one tick in the order they were
// armed, so a delayed marker arrives behind every timer due by then.
// Keep it until the engine's queue thread has ended.
class CQueueMarker : public OrbRT::TTopMessageHandlerEx<ZelUpdater::CMessage>
{
public:
    explicit CQueueMarker(ZelUpdater::CZelUpdater* engine) noexcept : TTopMessageHandlerEx(engine) {}
    BOOL OnMessage(ZelUpdater::CMessage*) noexcept override { return m_reached.Set(); }

    // Waits until everything posted so far has been handled.
    bool PassThrough()
    {
        if (!AttachToOwnQueue())
            return false;
        OrbRT::TRefPtr<ZelUpdater::CMsgStart> marker(new ZelUpdater::CMsgStart());
        return Reached(PostToSelf(marker.Get(), FALSE) != FALSE);
    }

    // Moves the test clock on by delayMs and waits until every timer due by
    // then has been handled.
    bool PassAfterClock(DWORD delayMs)
    {
        if (!AttachToOwnQueue())
            return false;
        OrbRT::TRefPtr<ZelUpdater::CMsgStart> marker(new ZelUpdater::CMsgStart());
        uint64_t timerId = 0;
        const bool armed = PostDelayedToSelf(marker.Get(), delayMs, &timerId) && timerId != 0;
        if (armed)
            AdvanceClock(delayMs);
        return Reached(armed);
    }

private:
    static constexpr DWORD kMarkerWaitMs = 10000;

    bool Reached(bool posted)
    {
        BOOL timedOut = TRUE;
        const bool reached = posted && m_reached.Wait(kMarkerWaitMs, &timedOut) && !timedOut;
        return Detach(nullptr) && reached;
    }

    OrbRT::CEvent m_reached{TRUE, FALSE, nullptr};
};

}  // namespace UpdaterTests
