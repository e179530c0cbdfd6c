/*
 * Exercises a message queue that hands posted messages to handlers, found by id, on a dispatch
 * thread of its own. Many tests first park that thread inside a blocker message, so that further
 * posts pile up in a known state, then open a gate and compare what the handler recorded with the
 * expected list. Results are read after the queue was shut down or stopped, or after waiting for a
 * number of deliveries. A shared life counter shows whether the queue let go of the messages it
 * was given. The last test gives up fixed orders and races posts, registrations and a stop against
 * one another.
 */
#include "runtime/MessageQueue.h"

#include <process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/Event.h"
#include "runtime/MessageQueueEx.h"
#include "runtime/TopMessageHandlerEx.h"
#include "runtime/tests/test_message.h"

namespace OrbRT
{
namespace
{

using test::CLifeCount;
using test::CTestMessage;
using CTestQueue = TMessageQueueEx<CTestMessage, 16, 100>;

// The handler of message value kBlocker waits for the gate, so that a test can
// line up deliveries behind it; kSecondBlocker waits for the second gate.
constexpr int kBlocker = -1;
// Both markers are negative, so they cannot collide with the values the tests post, which start at
// zero.
constexpr int kSecondBlocker = -2;

// OnMessage runs on the dispatch thread while the test thread reads the results, so the list of
// received values is guarded by m_mutex.
class CRecordingHandler : public TMessageHandlerEx<CTestMessage>
{
public:
    explicit CRecordingHandler(IMessageQueueEx* queue) noexcept : TMessageHandlerEx<CTestMessage>(queue) {}

    BOOL OnMessage(CTestMessage* message) noexcept override
    {
        // m_entered is set before the wait on m_gate: once a test sees it, whatever it posts next
        // has to line up behind this message. The blocker is itself recorded after the gate opens,
        // which is why expected lists begin with kBlocker.
        if (message->m_value == kBlocker)
        {
            (void)m_entered.Set();
            (void)m_gate.Wait(INFINITE, nullptr);
        }
        if (message->m_value == kSecondBlocker)
        {
            (void)m_secondEntered.Set();
            (void)m_secondGate.Wait(INFINITE, nullptr);
        }
        // Taken only after the gate waits, so that Received can still be called while the dispatch
        // thread is held.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(message->m_value);
        m_changed.notify_all();
        return TRUE;
    }

    // Returns a copy made under the lock, so the caller can compare it while deliveries go on.
    std::vector<int> Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    // The count covers everything received so far, blockers included, not just what arrives after
    // the call. The predicate is tested under the lock, so deliveries made before the call are not
    // missed. Returns false if the count is not reached within five seconds.
    bool WaitForCount(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_received.size() >= count; });
    }

    CEvent m_entered{TRUE, FALSE};
    CEvent m_gate{TRUE, FALSE};
    CEvent m_secondEntered{TRUE, FALSE};
    CEvent m_secondGate{TRUE, FALSE};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_received;
};

class MessageQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_queue.Start(&_beginthreadex));
        m_handler.Assign(new CRecordingHandler(&m_queue));
        ASSERT_TRUE(m_handler->Attach(0));
    }

    // Also runs after tests that have shut the queue down themselves, so the result is not
    // checked.
    void TearDown() override { (void)m_queue.Stop(); }

    // The local reference ends with this call. From then on only the queue keeps the message
    // alive, which lets the tests read from m_life whether the queue has released it.
    BOOL PostValue(int value, BOOL append, uint64_t targetId)
    {
        TRefPtr<CTestMessage> message(new CTestMessage(value, m_life));
        return m_queue.PostMessage(targetId, message.Get(), append);
    }

    BOOL PostValue(int value, BOOL append = TRUE) { return PostValue(value, append, m_handler->GetHandlerId()); }

    // Posts the blocker and returns once the dispatch thread is inside it.
    void HoldDispatchThread()
    {
        ASSERT_TRUE(PostValue(kBlocker));
        // The time-out is reported through m_timedOut, so it is checked in addition to the result.
        ASSERT_TRUE(m_handler->m_entered.Wait(5000, &m_timedOut));
        ASSERT_FALSE(m_timedOut);
    }

    // Declared first and so destroyed last: messages report to this counter, and any that the
    // queue still holds must find it alive. The handler reference, declared after the queue, goes
    // before the queue does.
    CLifeCount m_life;
    CTestQueue m_queue{L"test queue"};
    TRefPtr<CRecordingHandler> m_handler;
    BOOL m_timedOut = FALSE;
};

TEST_F(MessageQueueTest, DeliversTailPostsInOrderAndHeadPostsBeforeEverythingQueued)
{
    struct Post
    {
        int value;
        BOOL append;
    };
    struct Case
    {
        const char* name;
        std::vector<Post> posts;
        std::vector<int> expected;
    };
    // Each case is posted while the blocker is being handled. For "heads stack up" the pending
    // list goes from 1 to 2, 1 and then to 3, 2, 1, so head posts come out in reverse order of
    // posting.
    const Case cases[] = {
        {"tail only", {{1, TRUE}, {2, TRUE}, {3, TRUE}}, {1, 2, 3}},
        {"head after three", {{1, TRUE}, {2, TRUE}, {3, TRUE}, {4, FALSE}}, {4, 1, 2, 3}},
        {"heads stack up", {{1, TRUE}, {2, FALSE}, {3, FALSE}}, {3, 2, 1}},
        {"tail after head", {{1, FALSE}, {2, TRUE}}, {1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own queue and handler, because stopping the queue is what ends a case
        // and the recorded list must start empty.
        CTestQueue queue(L"ordering");
        ASSERT_TRUE(queue.Start(&_beginthreadex));
        TRefPtr<CRecordingHandler> handler(new CRecordingHandler(&queue));
        ASSERT_TRUE(handler->Attach(0));
        const uint64_t id = handler->GetHandlerId();

        TRefPtr<CTestMessage> blocker(new CTestMessage(kBlocker, m_life));
        ASSERT_TRUE(queue.PostMessage(id, blocker.Get(), TRUE));
        ASSERT_TRUE(handler->m_entered.Wait(5000, &m_timedOut));
        for (const Post& post : c.posts)
        {
            TRefPtr<CTestMessage> message(new CTestMessage(post.value, m_life));
            ASSERT_TRUE(queue.PostMessage(id, message.Get(), post.append));
        }
        ASSERT_TRUE(handler->m_gate.Set());
        // Stop has to deliver what is already queued before it returns, so the results can be read
        // below without waiting for a count.
        ASSERT_TRUE(queue.Stop());

        std::vector<int> expected{kBlocker};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(handler->Received(), expected);
    }
}

// Messages that were all queued when the dispatch thread last found work are
// still pending while it delivers the first of them: a head post then goes
// before the others, and a tail post after them.
TEST_F(MessageQueueTest, HeadPostDuringADeliveryGoesBeforeTheMessagesQueuedWithIt)
{
    HoldDispatchThread();
    // These three are queued together behind the first blocker. When the second blocker is being
    // handled, 1 and 2 are still pending.
    for (const int value : {kSecondBlocker, 1, 2})
        ASSERT_TRUE(PostValue(value));
    ASSERT_TRUE(m_handler->m_gate.Set());
    ASSERT_TRUE(m_handler->m_secondEntered.Wait(5000, &m_timedOut));
    ASSERT_FALSE(m_timedOut);

    // The pending list goes from 1, 2 to 1, 2, 3 with the tail post, then to 8, 1, 2, 3 and
    // finally to 9, 8, 1, 2, 3.
    ASSERT_TRUE(PostValue(3));
    ASSERT_TRUE(PostValue(8, FALSE));
    ASSERT_TRUE(PostValue(9, FALSE));
    ASSERT_TRUE(m_handler->m_secondGate.Set());
    // Seven is the two blockers plus the five values 1, 2, 3, 8 and 9.
    ASSERT_TRUE(m_handler->WaitForCount(7));

    EXPECT_EQ(m_handler->Received(), (std::vector<int>{kBlocker, kSecondBlocker, 9, 8, 1, 2, 3}));
}

TEST_F(MessageQueueTest, ShutdownDeliversEverythingPostedBeforeIt)
{
    HoldDispatchThread();
    constexpr int kCount = 200;
    for (int value = 0; value < kCount; ++value)
        ASSERT_TRUE(PostValue(value));
    // The gate must open before Shutdown is called: the blocker waits for it without a time limit,
    // and the messages behind it cannot be delivered until it returns.
    ASSERT_TRUE(m_handler->m_gate.Set());

    ASSERT_TRUE(m_queue.Shutdown());

    const std::vector<int> received = m_handler->Received();
    ASSERT_EQ(received.size(), static_cast<size_t>(kCount + 1));
    // Element 0 is the blocker, so a value is found one place further on: value 0 at index 1,
    // value 199 at index 200.
    for (int value = 0; value < kCount; ++value)
        EXPECT_EQ(received[value + 1], value);
    EXPECT_EQ(m_life.Alive(), 0);
}

// Posters at work at once, first while the dispatch thread is held (the queue
// grows under them), then in rounds that each begin while the dispatch thread
// waits for work and race with it finding the queue empty again: every
// message arrives exactly once, in its poster's order.
TEST_F(MessageQueueTest, ConcurrentPostsArriveOnceEachInTheirPostersOrder)
{
    static constexpr int kPosters = 4;
    static constexpr int kPerPoster = 500;
    constexpr int kRounds = 6;
    // Gives each poster of each round its own block of 500 values, so a value tells who sent it
    // and in which place. Round 2, poster 3, message 7 becomes (2 * 4 + 3) * 500 + 7 = 5507; the
    // check below gets back 5507 / 500 = 11 and 5507 % 500 = 7. Returns once all posters of the
    // round have finished.
    const auto postConcurrently = [this](int round) {
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p)
        {
            posters.emplace_back([this, p, round] {
                for (int i = 0; i < kPerPoster; ++i)
                    EXPECT_TRUE(PostValue((round * kPosters + p) * kPerPoster + i));
            });
        }
        for (std::thread& poster : posters)
            poster.join();
    };
    HoldDispatchThread();
    postConcurrently(0);
    ASSERT_TRUE(m_handler->m_gate.Set());
    for (int round = 1; round < kRounds; ++round)
    {
        // Waits until the blocker and all earlier rounds have arrived, for example 1 + 2000
        // messages before round 1, so that the queue is empty when the round begins.
        ASSERT_TRUE(m_handler->WaitForCount(1 + round * kPosters * kPerPoster)) << "round " << round - 1;
        // Long enough for the dispatch thread to stop watching and wait.
        Sleep(20);
        postConcurrently(round);
    }
    ASSERT_TRUE(m_handler->WaitForCount(1 + kRounds * kPosters * kPerPoster));

    std::vector<int> received = m_handler->Received();
    ASSERT_EQ(received.front(), kBlocker);
    // The blocker must go before the values are split up: as a negative number it belongs to no
    // poster's block.
    received.erase(received.begin());
    ASSERT_EQ(received.size(), static_cast<size_t>(kRounds * kPosters * kPerPoster));
    std::vector<int> nextOfPoster(kRounds * kPosters, 0);
    for (const int value : received)
    {
        const int poster = value / kPerPoster;
        // Posters may interleave freely, but each one's messages must count up from 0 without a
        // gap. A lost, repeated or swapped message breaks the equality, and the total checked
        // above rules out a missing tail.
        ASSERT_EQ(value % kPerPoster, nextOfPoster[poster]) << "from poster " << poster;
        ++nextOfPoster[poster];
    }
}

TEST_F(MessageQueueTest, DropsAndDestroysMessagesForIdsWithoutHandler)
{
    TRefPtr<CRecordingHandler> detached(new CRecordingHandler(&m_queue));
    ASSERT_TRUE(detached->Attach(0));
    const uint64_t detachedId = detached->GetHandlerId();
    HoldDispatchThread();
    // Queued while still attached, detached before dispatch: dropped too.
    ASSERT_TRUE(PostValue(1, TRUE, detachedId));
    // Message 1 was accepted while its handler was attached. That it is dropped all the same shows
    // that the handler is looked up at delivery, not at posting.
    ASSERT_TRUE(detached->Detach(nullptr));
    // A post to an id that nobody holds still succeeds; the caller does not learn from the result
    // that the message will be dropped.
    ASSERT_TRUE(PostValue(2, TRUE, 999));
    ASSERT_TRUE(PostValue(3, TRUE, detachedId));
    ASSERT_TRUE(PostValue(4));
    ASSERT_TRUE(m_handler->m_gate.Set());

    ASSERT_TRUE(m_queue.Shutdown());

    EXPECT_EQ(m_handler->Received(), (std::vector<int>{kBlocker, 4}));
    EXPECT_TRUE(detached->Received().empty());
    // The five are the blocker and the values 1 to 4. All must be gone, whether they were
    // delivered or dropped.
    EXPECT_EQ(m_life.m_constructed, 5);
    EXPECT_EQ(m_life.Alive(), 0);
}

// A handler typed for other messages than its queue's.
class COtherMessage : public TQueueableMessage<test::ETestCode>
{
public:
    COtherMessage() noexcept : TQueueableMessage<test::ETestCode>(test::ETestCode::Value) {}
};

// Only counts calls. The counter is atomic because it would be raised on the dispatch thread and
// is read by the test.
class COtherHandler : public TMessageHandlerEx<COtherMessage>
{
public:
    explicit COtherHandler(IMessageQueueEx* queue) noexcept : TMessageHandlerEx<COtherMessage>(queue) {}
    BOOL OnMessage(COtherMessage* /*message*/) noexcept override
    {
        ++m_calls;
        return TRUE;
    }
    std::atomic<int> m_calls{0};
};

// Tries the mismatch both ways: a test message to the other handler, and a foreign message to the
// recording handler. Both posts are accepted and the mismatch is dealt with at delivery. Value 2,
// posted last, shows that the queue carries on afterwards.
TEST_F(MessageQueueTest, RefusesToDeliverToAHandlerOfAnotherMessageType)
{
    TRefPtr<COtherHandler> other(new COtherHandler(&m_queue));
    ASSERT_TRUE(other->Attach(0));
    ASSERT_TRUE(PostValue(1, TRUE, other->GetHandlerId()));
    TRefPtr<COtherMessage> foreign(new COtherMessage);
    ASSERT_TRUE(m_queue.PostMessage(m_handler->GetHandlerId(), foreign.Get(), TRUE));
    ASSERT_TRUE(PostValue(2));

    ASSERT_TRUE(m_queue.Shutdown());

    EXPECT_EQ(other->m_calls, 0);
    EXPECT_EQ(m_handler->Received(), (std::vector<int>{2}));
    EXPECT_EQ(m_life.Alive(), 0);
}

TEST_F(MessageQueueTest, RefusedPostsCompleteTheMessage)
{
    const uint64_t id = m_handler->GetHandlerId();
    // The handler stays attached and keeps its id, so the posts below are refused because of the
    // shutdown and not for want of a target.
    ASSERT_TRUE(m_queue.Shutdown());
    CMessageEmitter emitter(&m_queue, id);
    struct Case
    {
        const char* name;
        std::function<BOOL(CTestMessage*)> post;
    };
    // Covers each way of posting. The TRUE given to PostToSelf is the result it returns when the
    // handler has no id, so a FALSE from it means that the post was tried and refused.
    const Case cases[] = {
        {"PostMessage", [&](CTestMessage* m) { return m_queue.PostMessage(id, m, TRUE); }},
        {"PostMessage at head", [&](CTestMessage* m) { return m_queue.PostMessage(id, m, FALSE); }},
        {"emitter Post", [&](CTestMessage* m) { return emitter.Post(m, TRUE); }},
        {"PostToSelf", [&](CTestMessage* m) { return m_handler->PostToSelf(m, TRUE); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TRefPtr<CTestMessage> message(new CTestMessage(1, m_life));
        EXPECT_FALSE(c.post(message.Get()));
        // Only the caller's reference is left: the refused delivery let go of it.
        EXPECT_EQ(m_life.Alive(), 1);
        message.Reset();
        EXPECT_EQ(m_life.Alive(), 0);
    }
    EXPECT_TRUE(m_handler->Received().empty());
}

// Id 0 means "no target". A missing target, message or queue is refused at once, directly or
// through an emitter, even though the queue is running.
TEST_F(MessageQueueTest, RejectsPostsWithoutTargetOrMessage)
{
    CMessageEmitter noTarget(&m_queue, 0);
    CMessageEmitter noQueue(nullptr, m_handler->GetHandlerId());
    TRefPtr<CTestMessage> message(new CTestMessage(1, m_life));

    EXPECT_FALSE(m_queue.PostMessage(0, message.Get(), TRUE));
    EXPECT_FALSE(m_queue.PostMessage(m_handler->GetHandlerId(), nullptr, TRUE));
    EXPECT_FALSE(noTarget.Post(message.Get(), TRUE));
    EXPECT_FALSE(noQueue.Post(message.Get(), TRUE));
    ASSERT_TRUE(m_queue.Shutdown());
    EXPECT_TRUE(m_handler->Received().empty());
}

TEST_F(MessageQueueTest, HandlerIdsStartAtOneAndCountUp)
{
    // This queue is never started: handing out ids and registering handlers do not need the
    // dispatch thread.
    CTestQueue queue(L"ids");
    EXPECT_EQ(queue.CreateHandlerId(), 1u);
    EXPECT_EQ(queue.CreateHandlerId(), 2u);
    TRefPtr<CRecordingHandler> handler(new CRecordingHandler(&queue));
    uint64_t id = 0;
    ASSERT_TRUE(queue.RegisterNewHandler(handler.Get(), &id));
    // Ids come from one counter, so the two numbers created above are used up although no handler
    // was registered under them.
    EXPECT_EQ(id, 3u);
    EXPECT_TRUE(queue.UnregisterHandler(id));
}

TEST_F(MessageQueueTest, IdsSharingABucketAreFoundApart)
{
    struct Case
    {
        uint64_t first;
        uint64_t second;
    };
    // The ids of a pair leave the same remainder modulo 1024: 1029 gives 5, 2048 gives 0 like
    // 1024, and 2^40 is a multiple of 1024. The last pair also agrees in its lower 32 bits, so a
    // comparison that cut the id short would confuse the two.
    const Case cases[] = {{5, 1029}, {1024, 2048}, {7, 7 + (uint64_t{1} << 40)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.second);
        TRefPtr<CRecordingHandler> first(new CRecordingHandler(&m_queue));
        TRefPtr<CRecordingHandler> second(new CRecordingHandler(&m_queue));
        ASSERT_TRUE(first->Attach(c.first));
        ASSERT_TRUE(second->Attach(c.second));

        TRefPtr<CAbstractMessageHandler> found;
        ASSERT_TRUE(m_queue.Lookup(c.first, found));
        EXPECT_EQ(found.Get(), first.Get());
        ASSERT_TRUE(m_queue.Lookup(c.second, found));
        EXPECT_EQ(found.Get(), second.Get());

        ASSERT_TRUE(first->Detach(nullptr));
        // A lookup that finds nothing still succeeds and reports the miss through a null pointer.
        // Here found still refers to the second handler from before, so Lookup has to clear it.
        ASSERT_TRUE(m_queue.Lookup(c.first, found));
        EXPECT_TRUE(found.IsNull());
        // Removing one entry must leave the other one in the same bucket reachable.
        ASSERT_TRUE(m_queue.Lookup(c.second, found));
        EXPECT_EQ(found.Get(), second.Get());
        ASSERT_TRUE(second->Detach(nullptr));
    }
}

TEST_F(MessageQueueTest, RegisteringATakenIdFailsAndKeepsTheFirstHandler)
{
    const uint64_t id = m_handler->GetHandlerId();
    TRefPtr<CRecordingHandler> second(new CRecordingHandler(&m_queue));

    EXPECT_FALSE(m_queue.RegisterHandler(second.Get(), id));
    EXPECT_FALSE(second->Attach(id));
    // A failed Attach leaves the handler without an id, as if it had not been tried.
    EXPECT_EQ(second->GetHandlerId(), 0u);
    EXPECT_FALSE(m_queue.RegisterHandler(nullptr, 4711));
    // Fails because the null handler refused just above left no entry behind under this id.
    EXPECT_FALSE(m_queue.UnregisterHandler(4711));

    TRefPtr<CAbstractMessageHandler> found;
    ASSERT_TRUE(m_queue.Lookup(id, found));
    EXPECT_EQ(found.Get(), m_handler.Get());
}

TEST_F(MessageQueueTest, AttachAndDetachDriveTheDetachEvent)
{
    TRefPtr<CRecordingHandler> handler(new CRecordingHandler(&m_queue));
    // A handler that was never attached does not count as detached; that state is reached through
    // Detach.
    EXPECT_FALSE(handler->IsDetached());

    ASSERT_TRUE(handler->Attach(77));
    EXPECT_EQ(handler->GetHandlerId(), 77u);
    EXPECT_FALSE(handler->Attach(0)) << "already attached";

    uint64_t id = 0;
    ASSERT_TRUE(handler->Detach(&id));
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(handler->GetHandlerId(), 0u);
    EXPECT_TRUE(handler->IsDetached());
    EXPECT_TRUE(handler->WaitDetached(TRUE));
    TRefPtr<CAbstractMessageHandler> found;
    ASSERT_TRUE(m_queue.Lookup(77, found));
    EXPECT_TRUE(found.IsNull());

    ASSERT_TRUE(handler->Attach(0));
    EXPECT_NE(handler->GetHandlerId(), 0u);
    // Attaching again takes back the detached state. With TRUE the call has to answer FALSE for an
    // attached handler instead of waiting, since the Detach that would end a wait comes only on
    // the next line of this same thread.
    EXPECT_FALSE(handler->WaitDetached(TRUE));
    ASSERT_TRUE(handler->Detach(nullptr));

    // Without a queue there is nothing to register with, so both calls fail instead of using the
    // null pointer.
    CRecordingHandler withoutQueue(nullptr);
    EXPECT_FALSE(withoutQueue.Attach(0));
    EXPECT_FALSE(withoutQueue.Detach(nullptr));
}

// Detaches itself on its first message, as a handler ending its work does.
class CSelfDetachingHandler : public TMessageHandlerEx<CTestMessage>
{
public:
    explicit CSelfDetachingHandler(IMessageQueueEx* queue) noexcept : TMessageHandlerEx<CTestMessage>(queue) {}
    BOOL OnMessage(CTestMessage* /*message*/) noexcept override
    {
        // Gives the test thread time to get into WaitDetached first, so that it really has to wait
        // for the detach.
        Sleep(50);
        return Detach(nullptr);
    }
};

// The detach happens inside OnMessage, while the queue is still busy delivering to this handler.
// The test's own reference keeps the handler alive after the queue has dropped its entry.
TEST_F(MessageQueueTest, WaitDetachedWaitsForADetachOnTheDispatchThread)
{
    TRefPtr<CSelfDetachingHandler> handler(new CSelfDetachingHandler(&m_queue));
    ASSERT_TRUE(handler->Attach(0));
    TRefPtr<CTestMessage> message(new CTestMessage(1, m_life));
    ASSERT_TRUE(handler->PostToSelf(message.Get(), FALSE));

    EXPECT_TRUE(handler->WaitDetached(FALSE));
    EXPECT_TRUE(handler->IsDetached());
    EXPECT_EQ(handler->GetHandlerId(), 0u);
}

TEST_F(MessageQueueTest, PostOncePostsOnlyTheFirstTime)
{
    // Keeps the first message undelivered while the second and third are offered.
    HoldDispatchThread();
    for (int value = 1; value <= 3; ++value)
    {
        TRefPtr<CTestMessage> message(new CTestMessage(value, m_life));
        // Repeated calls report success too, but their messages are not queued: the counter
        // reaches 3 while only value 1 is delivered.
        EXPECT_TRUE(m_handler->PostOnce(message.Get()));
    }
    EXPECT_EQ(m_handler->GetPostOnceCount(), 3);
    ASSERT_TRUE(m_handler->m_gate.Set());
    ASSERT_TRUE(m_queue.Shutdown());
    EXPECT_EQ(m_handler->Received(), (std::vector<int>{kBlocker, 1}));
    EXPECT_EQ(m_life.Alive(), 0);
}

// An unattached handler has no id to post to. PostToSelf then returns its second argument
// unchanged, whereas PostOnce fails and does not count the call.
TEST_F(MessageQueueTest, PostToSelfWithoutIdReturnsTheDefault)
{
    TRefPtr<CRecordingHandler> handler(new CRecordingHandler(&m_queue));
    TRefPtr<CTestMessage> message(new CTestMessage(1, m_life));
    EXPECT_TRUE(handler->PostToSelf(message.Get(), TRUE));
    EXPECT_FALSE(handler->PostToSelf(message.Get(), FALSE));
    EXPECT_FALSE(handler->PostOnce(message.Get()));
    EXPECT_EQ(handler->GetPostOnceCount(), 0);
}

TEST_F(MessageQueueTest, PostDelayedToSelfArrivesThroughTheQueue)
{
    TRefPtr<CTestMessage> message(new CTestMessage(5, m_life));
    uint64_t timerId = 0;
    ASSERT_TRUE(m_handler->PostDelayedToSelf(message.Get(), 0, &timerId));
    EXPECT_NE(timerId, 0u);
    ASSERT_TRUE(m_handler->WaitForCount(1));
    EXPECT_EQ(m_handler->Received(), (std::vector<int>{5}));

    TRefPtr<CRecordingHandler> unattached(new CRecordingHandler(&m_queue));
    // A value other than 0, so that the check below shows the failed call resetting the id.
    timerId = 99;
    EXPECT_FALSE(unattached->PostDelayedToSelf(message.Get(), 0, &timerId));
    EXPECT_EQ(timerId, 0u);
}

TEST_F(MessageQueueTest, StopDropsDelayedPostsThatAreNotDue)
{
    TRefPtr<CTestMessage> message(new CTestMessage(5, m_life));
    uint64_t timerId = 0;
    ASSERT_TRUE(m_queue.PostDelayedMessage(m_handler->GetHandlerId(), message.Get(), 60000, &timerId));
    // From here on the pending delayed post holds the only reference, hence the count of 1. Stop
    // must release it without delivering the message.
    message.Reset();
    EXPECT_EQ(m_life.Alive(), 1);

    ASSERT_TRUE(m_queue.Stop());

    EXPECT_EQ(m_life.Alive(), 0);
    EXPECT_TRUE(m_handler->Received().empty());
}

// The usual shape: one object that is the queue and, through an embedded
// handler, the handler of its own queue.
class CEngine : public CTestQueue
{
public:
    // The queue is the base class, so it is fully built before m_handler receives the pointer to
    // it, and the handler is destroyed before the queue.
    CEngine() noexcept : CTestQueue(L"engine"), m_handler(this) {}

    class CHandler : public TTopMessageHandlerEx<CTestMessage>
    {
    public:
        explicit CHandler(CEngine* engine) noexcept : TTopMessageHandlerEx<CTestMessage>(engine) {}
        BOOL OnMessage(CTestMessage* message) noexcept override
        {
            // Needs no lock, because the test reads the list only after Stop has returned.
            m_received.push_back(message->m_value);
            return TRUE;
        }
        std::vector<int> m_received;
    };

    CHandler m_handler;
};

TEST_F(MessageQueueTest, TopHandlerRegistersUnderItsReservedIdOnce)
{
    // Lives outside the block so that it outlasts the engine and can be checked once the engine is
    // gone.
    CLifeCount life;
    {
        CEngine engine;
        ASSERT_TRUE(engine.Start(&_beginthreadex));
        EXPECT_EQ(engine.m_handler.GetHandlerId(), 0u) << "reserved, not yet registered";
        ASSERT_TRUE(engine.m_handler.Detach(nullptr));
        EXPECT_TRUE(engine.m_handler.IsDetached());

        ASSERT_TRUE(engine.m_handler.AttachToOwnQueue());
        // The handler reserved its id when it was built, and as the first to ask this engine's
        // counter it got 1.
        EXPECT_EQ(engine.m_handler.GetHandlerId(), 1u);
        EXPECT_FALSE(engine.m_handler.IsDetached());
        EXPECT_FALSE(engine.m_handler.AttachToOwnQueue()) << "the reserved id is used up";

        TRefPtr<CTestMessage> message(new CTestMessage(8, life));
        ASSERT_TRUE(engine.m_handler.PostToSelf(message.Get(), FALSE));
        ASSERT_TRUE(engine.Stop());
        EXPECT_EQ(engine.m_handler.m_received, (std::vector<int>{8}));
        // Unregistering releases the table's reference; the member must survive it.
        ASSERT_TRUE(engine.m_handler.Detach(nullptr));
    }
    EXPECT_EQ(life.Alive(), 0);
}

// Counts deliveries per message serial.
class CCountingHandler : public TMessageHandlerEx<CTestMessage>
{
public:
    // All handlers of the stress test share one array, indexed by message value, so a message that
    // reached two handlers would show as a count of 2. The array must outlive the handlers.
    CCountingHandler(IMessageQueueEx* queue, std::vector<std::atomic<int>>& deliveries) noexcept
        : TMessageHandlerEx<CTestMessage>(queue), m_deliveries(deliveries)
    {
    }
    BOOL OnMessage(CTestMessage* message) noexcept override
    {
        ++m_deliveries[message->m_value];
        return TRUE;
    }

private:
    std::vector<std::atomic<int>>& m_deliveries;
};

TEST(MessageQueueStressTest, ConcurrentPostsAndRegistrationsDeliverEachMessageAtMostOnce)
{
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 3000;
    constexpr int kTotal = kPosters * kPerPoster;
    CLifeCount life;
    // Both arrays get their full size here; a vector of atomics cannot grow later, since its
    // elements can be neither copied nor moved.
    std::vector<std::atomic<int>> deliveries(kTotal);
    std::vector<std::atomic<int>> posted(kTotal);  // 1 accepted, -1 refused
    std::atomic<int> postCount{0};
    std::atomic<bool> stopChurn{false};
    std::atomic<bool> stopped{false};
    std::atomic<uint64_t> churnId{0};
    std::atomic<int> churnFailures{0};
    {
        CTestQueue queue(L"stress");
        ASSERT_TRUE(queue.Start(&_beginthreadex));
        TRefPtr<CCountingHandler> stable(new CCountingHandler(&queue, deliveries));
        ASSERT_TRUE(stable->Attach(0));
        const uint64_t stableId = stable->GetHandlerId();

        // Handlers that come and go; messages for them may arrive or be dropped.
        auto churn = [&] {
            // Goes on after the queue has been stopped, until stopChurn is set. Attach and Detach
            // therefore have to succeed on a stopped queue as well, or churnFailures would not
            // stay 0.
            while (!stopChurn)
            {
                TRefPtr<CCountingHandler> handler(new CCountingHandler(&queue, deliveries));
                if (!handler->Attach(0))
                    ++churnFailures;
                churnId = handler->GetHandlerId();
                std::this_thread::yield();
                if (!handler->Detach(nullptr))
                    ++churnFailures;
            }
        };
        // The last post of each poster comes after the shutdown and must be refused.
        auto poster = [&](int first) {
            for (int serial = first; serial < first + kPerPoster; ++serial)
            {
                if (serial == first + kPerPoster - 1)
                {
                    while (!stopped)
                        std::this_thread::yield();
                }
                // Every third message goes to the latest id published by a churning handler. That
                // handler may already be detached, in which case the post can be accepted and the
                // message dropped.
                const uint64_t target = serial % 3 == 0 ? churnId.load() : stableId;
                TRefPtr<CTestMessage> message(new CTestMessage(serial, life));
                // An id of 0, seen before the first churning handler has published its own, is
                // counted as refused without calling the queue. Every seventh message is posted at
                // the head to mix both kinds of post.
                const BOOL accepted = target != 0 && queue.PostMessage(target, message.Get(), serial % 7 != 0);
                posted[serial] = accepted ? 1 : -1;
                ++postCount;
            }
        };
        std::vector<std::thread> threads;
        threads.emplace_back(churn);
        threads.emplace_back(churn);
        for (int p = 0; p < kPosters; ++p)
            threads.emplace_back(poster, p * kPerPoster);

        // Shut down while the posters are still at work.
        while (postCount < kTotal / 4)
            std::this_thread::yield();
        // The result is checked only after stopped has been set. Leaving the test at this point
        // would keep the posters spinning, and destroying threads that were not joined ends the
        // process.
        const BOOL stoppedCleanly = queue.Stop();
        stopped = true;
        EXPECT_TRUE(stoppedCleanly);
        // The first two threads are the churning ones, so the posters start at index 2.
        for (size_t t = 2; t < threads.size(); ++t)
            threads[t].join();
        stopChurn = true;
        threads[0].join();
        threads[1].join();
        ASSERT_TRUE(stable->Detach(nullptr));
    }
    EXPECT_EQ(churnFailures, 0);
    for (int serial = 0; serial < kTotal; ++serial)
    {
        SCOPED_TRACE(serial);
        ASSERT_NE(posted[serial], 0);
        if (serial % kPerPoster == kPerPoster - 1)
        {
            ASSERT_LT(posted[serial], 0) << "posted after the shutdown";
        }
        // A refused post is never delivered; an accepted one to the stable
        // handler exactly once; to a churning handler at most once.
        const int expectedAtMost = posted[serial] < 0 ? 0 : 1;
        // Serial 4 goes to the stable handler: if accepted it must arrive exactly once. Serial 6
        // goes to a churning handler, so 0 or 1 deliveries are both right. A refused serial must
        // show 0.
        const int expectedAtLeast = posted[serial] > 0 && serial % 3 != 0 ? 1 : 0;
        ASSERT_LE(deliveries[serial], expectedAtMost);
        ASSERT_GE(deliveries[serial], expectedAtLeast);
    }
    // Each serial creates its message before the target is checked, so the number is exact even
    // for posts that were refused. All are destroyed by now because the queue went out of scope
    // with the block above.
    EXPECT_EQ(life.m_constructed, kTotal);
    EXPECT_EQ(life.m_destroyed, kTotal);
}

}  // namespace
}  // namespace OrbRT
