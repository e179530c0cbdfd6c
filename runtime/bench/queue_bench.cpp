// Measures the message queue against a plain mutex-and-deque queue, the
// post-to-handler latency, and how late delayed posts arrive. Prints figures;
// it is not a test.
#include <windows.h>

#include <process.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/Event.h"
#include "runtime/MessageQueueEx.h"
#include "runtime/QueueableMessage.h"

namespace
{

using namespace OrbRT;

// The one code given to every message here; neither handler reads it.
enum class EBenchCode : uint32_t
{
    Stamp = 1,
};

// Carries the performance-counter time of its post.
class CBenchMessage : public TQueueableMessage<EBenchCode>
{
public:
    // The caller decides what the number means: counter ticks for the latency samples, 0 for
    // throughput traffic, and the index of the post in the timer run.
    explicit CBenchMessage(int64_t postedAt) noexcept : TQueueableMessage<EBenchCode>(EBenchCode::Stamp), m_postedAt(postedAt) {}
    const int64_t m_postedAt;
};

using CBenchQueue = TMessageQueueEx<CBenchMessage, 16, 100>;

// Raw counter ticks. Only the difference of two readings means anything, and Seconds turns that
// into time.
int64_t Now() noexcept
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

double Seconds(int64_t ticks)
{
    // The counter's frequency does not change while the system runs, so the first call reads it
    // and later calls reuse it. It is kept as a double so that the division is fractional: at
    // 10,000,000 ticks per second, 25 ticks give 0.0000025 s.
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(ticks) / frequency;
}

// Counts deliveries, records each one's latency when asked, and signals once
// the expected number has arrived.
class CBenchHandler : public TMessageHandlerEx<CBenchMessage>
{
public:
    explicit CBenchHandler(IMessageQueueEx* queue) noexcept : TMessageHandlerEx<CBenchMessage>(queue) {}

    BOOL OnMessage(CBenchMessage* message) noexcept override
    {
        // The clock is read before any bookkeeping, so the sample ends on entry to the handler.
        if (m_recordLatency)
            m_latencies.push_back(Now() - message->m_postedAt);
        // The members are not touched after Set, so the waiting thread can read m_latencies or
        // call Expect again as soon as it wakes.
        if (++m_received == m_expected)
            (void)m_done.Set();
        return TRUE;
    }

    // Arms the handler for one batch. It has to run after the previous WaitDone and before the
    // first post: a delivery in between could be wiped from the count, or its signal cleared by
    // Reset, and WaitDone would then not return.
    void Expect(long count)
    {
        m_received = 0;
        m_expected = count;
        (void)m_done.Reset();
    }

    // There is no timeout: the wait ends only when the delivery count reaches the number given to
    // Expect.
    bool WaitDone() { return m_done.Wait(INFINITE, nullptr) != FALSE; }

    // Stays off during throughput runs, which keeps clock reads and vector growth out of their
    // figures. It is changed only between batches.
    bool m_recordLatency = false;
    std::vector<int64_t> m_latencies;

private:
    long m_received = 0;
    // Zero until Expect runs. OnMessage increments before it compares, so the first delivery
    // counts as 1 and cannot match this by accident.
    std::atomic<long> m_expected{0};
    CEvent m_done{TRUE, FALSE};
};

// Messages per second from posterCount threads through the runtime's queue.
double QueueThroughput(CBenchQueue& queue, CBenchHandler& handler, int posterCount, int perPoster)
{
    handler.Expect(static_cast<long>(posterCount) * perPoster);
    const uint64_t target = handler.GetHandlerId();
    // Starting the threads falls inside the timed span, as it does in BaselineThroughput, so both
    // sides carry that cost.
    const int64_t start = Now();
    std::vector<std::thread> posters;
    for (int p = 0; p < posterCount; ++p)
    {
        posters.emplace_back([&] {
            for (int i = 0; i < perPoster; ++i)
            {
                // Each post gets a new message, which makes allocation part of the measured work.
                TRefPtr<CBenchMessage> message(new CBenchMessage(0));
                (void)queue.PostMessage(target, message.Get(), TRUE);
            }
        });
    }
    // The posters use this function's locals by reference and must end before it returns. Their
    // end is not the end of the measurement: messages may still be queued, so the clock stops
    // after WaitDone.
    for (std::thread& poster : posters)
        poster.join();
    handler.WaitDone();
    return posterCount * perPoster / Seconds(Now() - start);
}

// The same traffic through a deque under a mutex with one consumer thread: the
// same message, allocated by the poster and destroyed by the consumer as the
// queue's last reference does.
double BaselineThroughput(int posterCount, int perPoster)
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<CBenchMessage*> pending;
    const long total = static_cast<long>(posterCount) * perPoster;

    const int64_t start = Now();
    // The consumer starts before the posters and knows the total in advance, so it needs no stop
    // signal and does not wait again after the last message.
    std::thread consumer([&] {
        long received = 0;
        while (received < total)
        {
            CBenchMessage* message = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate is checked before sleeping and after each wake-up, which covers a
                // notification sent before the consumer waits as well as a spurious wake-up.
                wake.wait(lock, [&] { return !pending.empty(); });
                message = pending.front();
                pending.pop_front();
            }
            // Destroyed outside the lock, so that freeing memory does not hold up the posters.
            delete message;
            ++received;
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < posterCount; ++p)
    {
        posters.emplace_back([&] {
            for (int i = 0; i < perPoster; ++i)
            {
                auto* message = new CBenchMessage(0);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    pending.push_back(message);
                }
                // Notified after the lock is released, so the woken consumer does not run straight
                // into a mutex the poster still holds.
                wake.notify_one();
            }
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    consumer.join();
    return total / Seconds(Now() - start);
}

// Nearest-rank value at a fraction from 0 to 1. It sorts its own copy, so the caller's order is
// kept. The vector must not be empty, because size() - 1 would wrap around.
template <class T>
T Percentile(std::vector<T> values, double fraction)
{
    std::sort(values.begin(), values.end());
    // Adding 0.5 before truncation rounds to the nearest index. Nine values at 0.5 give 4.5, so
    // index 4, the middle one; 2000 values at 0.99 give 1979.51, so index 1979.
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Sends one message at a time and waits for it before the next, so a sample holds no queueing
// behind other messages of this run.
void MeasureLatency(CBenchQueue& queue, CBenchHandler& handler)
{
    constexpr int kSamples = 2000;
    handler.m_latencies.clear();
    handler.m_recordLatency = true;
    for (int i = 0; i < kSamples; ++i)
    {
        handler.Expect(1);
        // The stamp is taken while the message is built, so wrapping it and the PostMessage call
        // itself count towards the latency.
        TRefPtr<CBenchMessage> message(new CBenchMessage(Now()));
        (void)queue.PostMessage(handler.GetHandlerId(), message.Get(), TRUE);
        handler.WaitDone();
    }
    handler.m_recordLatency = false;
    std::vector<double> micros;
    for (int64_t ticks : handler.m_latencies)
        micros.push_back(Seconds(ticks) * 1e6);
    std::printf("latency, post to OnMessage, 1 poster, %d samples: min/median/max %.1f/%.1f/%.1f us, p99 %.1f us\n",
                kSamples, Percentile(micros, 0.0), Percentile(micros, 0.5), Percentile(micros, 1.0),
                Percentile(micros, 0.99));
}

// Records, for each delayed post, how far outside its tick window it arrived.
class CTimerHandler : public TMessageHandlerEx<CBenchMessage>
{
public:
    CTimerHandler(IMessageQueueEx* queue, long expected) noexcept
        : TMessageHandlerEx<CBenchMessage>(queue), m_expected(expected)
    {
    }

    BOOL OnMessage(CBenchMessage* message) noexcept override
    {
        // m_postedAt holds the index of the post here.
        m_arrivals.push_back({static_cast<size_t>(message->m_postedAt), GetMonotonicMs()});
        if (static_cast<long>(m_arrivals.size()) == m_expected)
            (void)m_done.Set();
        return TRUE;
    }

    struct Arrival
    {
        // Identifies the post, since messages arrive in order of due time and not in order of
        // posting.
        size_t m_index;
        uint64_t m_atMs;
    };
    std::vector<Arrival> m_arrivals;
    CEvent m_done{TRUE, FALSE};

private:
    const long m_expected;
};

void MeasureTimerLateness()
{
    constexpr int kPosts = 200;
    constexpr DWORD kMaxDelayMs = 2000;
    // Declared before the handler, which keeps a pointer to it, so the queue is destroyed after
    // the local handler reference is dropped.
    CBenchQueue queue(L"timer bench");
    if (!queue.Start(&_beginthreadex))
        return;
    TRefPtr<CTimerHandler> handler(new CTimerHandler(&queue, kPosts));
    (void)handler->Attach(0);

    // A fixed seed repeats the same sequence of delays, which keeps runs of one build comparable.
    std::mt19937 random(12345);
    std::uniform_int_distribution<DWORD> delays(0, kMaxDelayMs);
    std::vector<DWORD> delay(kPosts);
    std::vector<uint64_t> postedAt(kPosts);
    for (int i = 0; i < kPosts; ++i)
    {
        delay[i] = delays(random);
        TRefPtr<CBenchMessage> message(new CBenchMessage(i));
        uint64_t timerId = 0;
        // Read just before the post, so the time spent posting counts as part of the elapsed time.
        postedAt[i] = GetMonotonicMs();
        (void)handler->PostDelayedToSelf(message.Get(), delay[i], &timerId);
    }
    (void)handler->m_done.Wait(INFINITE, nullptr);

    // The window is (ticks - 1) x 100 to ticks x 100 ms after the post; within
    // it, a post is due at the start of its tick, which the clock also tells.
    std::vector<uint64_t> beyondWindow;
    std::vector<uint64_t> afterTickStart;
    int early = 0;
    for (const CTimerHandler::Arrival& arrival : handler->m_arrivals)
    {
        // Rounds the delay up to whole ticks, with at least one: 0 gives 1, 100 gives 1, and 250
        // gives 349 / 100 = 3.
        const uint64_t ticks = std::max<uint64_t>(1, (delay[arrival.m_index] + 99) / 100);
        const uint64_t elapsed = arrival.m_atMs - postedAt[arrival.m_index];
        // The same as elapsed < (ticks - 1) x 100. A delay of 250 ms has 3 ticks, so it is early
        // below 200 ms and late above 300 ms.
        if (elapsed + 100 < ticks * 100)
            ++early;
        beyondWindow.push_back(elapsed > ticks * 100 ? elapsed - ticks * 100 : 0);
        // A post at 1099 with 3 ticks is due at (10 + 3) x 100 = 1300, which is 201 ms later and
        // inside its window of 200 to 300 ms.
        const uint64_t dueAt = (postedAt[arrival.m_index] / 100 + ticks) * 100;
        afterTickStart.push_back(arrival.m_atMs > dueAt ? arrival.m_atMs - dueAt : 0);
    }
    std::printf("timers, %d posts of 0 to %lu ms: late beyond the window median %llu ms, max %llu ms; "
                "after the due tick's start median %llu ms, max %llu ms; early %d\n",
                kPosts, static_cast<unsigned long>(kMaxDelayMs),
                static_cast<unsigned long long>(Percentile(beyondWindow, 0.5)),
                static_cast<unsigned long long>(Percentile(beyondWindow, 1.0)),
                static_cast<unsigned long long>(Percentile(afterTickStart, 0.5)),
                static_cast<unsigned long long>(Percentile(afterTickStart, 1.0)), early);
    (void)handler->Detach(nullptr);
    (void)queue.Stop();
}

}  // namespace

// Runs the throughput comparison, then latency on the same queue, and starts the timer run only
// after that queue has stopped. The exit code is 1 only when the first queue fails to start; the
// figures themselves do not affect it.
int main()
{
    constexpr int kMessages = 400000;
    CBenchQueue queue(L"bench");
    if (!queue.Start(&_beginthreadex))
    {
        std::printf("the queue did not start\n");
        return 1;
    }
    TRefPtr<CBenchHandler> handler(new CBenchHandler(&queue));
    (void)handler->Attach(0);

    // Both sides vary from run to run with what else the machine does: runs
    // alternate which side goes first, and each run's ratio compares neighbours.
    constexpr int kRuns = 9;
    // Both counts divide 400000 exactly, giving 400000 or 100000 messages per poster, so the total
    // stays the same.
    for (int posters : {1, 4})
    {
        std::vector<double> runtime;
        std::vector<double> baseline;
        std::vector<double> ratio;
        for (int run = 0; run < kRuns; ++run)
        {
            // Runs 0, 2, 4, 6 and 8 measure the queue first; the other four measure the baseline
            // first.
            if (run % 2 == 0)
                runtime.push_back(QueueThroughput(queue, *handler.Get(), posters, kMessages / posters));
            baseline.push_back(BaselineThroughput(posters, kMessages / posters));
            if (run % 2 != 0)
                runtime.push_back(QueueThroughput(queue, *handler.Get(), posters, kMessages / posters));
            // Both back() values belong to this run. A ratio above 1 means the queue was faster,
            // and the median of these ratios need not equal the ratio of the two medians.
            ratio.push_back(runtime.back() / baseline.back());
        }
        std::printf("throughput, %d poster(s), %d messages, min/median/max of %d runs: queue %.0f/%.0f/%.0f per s, "
                    "baseline %.0f/%.0f/%.0f per s, ratio %.2f/%.2f/%.2f (goal at least 0.5)\n",
                    posters, kMessages, kRuns, Percentile(runtime, 0.0), Percentile(runtime, 0.5),
                    Percentile(runtime, 1.0), Percentile(baseline, 0.0), Percentile(baseline, 0.5),
                    Percentile(baseline, 1.0), Percentile(ratio, 0.0), Percentile(ratio, 0.5), Percentile(ratio, 1.0));
    }
    MeasureLatency(queue, *handler.Get());
    (void)handler->Detach(nullptr);
    (void)queue.Stop();

    MeasureTimerLateness();
    return 0;
}
