/*
 * Tests waiting on several handles through CWaitSet, where each item has a caller-chosen id and
 * Wait reports the id of the item that ended the wait. The tests cover the choice between several
 * signalled items, time-outs, refused items and abandoned mutexes. CRetryingItem plugs into the
 * item interface directly to follow the cycle of PrepareWait, the wait and OnWaitResult, which
 * repeats when an item asks for it.
 */
#include "runtime/Event.h"
#include "runtime/Handle.h"
#include "runtime/WaitItemHandle.h"
#include "runtime/WaitSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace OrbRT
{
namespace
{

TEST(WaitSetTest, SmallestSignalledIdWinsWhateverTheOrderOfAdding)
{
    struct Case
    {
        std::vector<DWORD> ids;         // in the order they are added
        std::vector<bool> signalled;    // per id above
        DWORD expected;
    };
    const Case cases[] = {
        {{5, 2}, {true, true}, 2},
        {{2, 5}, {true, true}, 2},
        {{5, 2}, {true, false}, 5},
        {{9, 0, 4, 1}, {true, true, true, false}, 0},
        {{9, 0, 4, 1}, {true, false, true, true}, 1},
        {{0, 1}, {true, true}, 0},  // the engine's pair: id 0 wins when both fired
    };
    for (const Case& c : cases)
    {
        // Declared before the set, so the events are destroyed after it and their handles stay
        // open while it exists.
        std::vector<std::unique_ptr<CEvent>> events;
        CWaitSet set;
        for (size_t i = 0; i < c.ids.size(); ++i)
        {
            events.push_back(std::make_unique<CEvent>(TRUE, c.signalled[i] ? TRUE : FALSE));
            ASSERT_TRUE(set.AddEvent(*events.back(), c.ids[i]));
        }
        DWORD id = 0;
        ASSERT_TRUE(set.Wait(&id, 1000));
        EXPECT_EQ(id, c.expected);
    }
}

TEST(WaitSetTest, TimeoutSucceedsWithWaitTimeoutAsId)
{
    CEvent event(TRUE, FALSE);
    CWaitSet set;
    ASSERT_TRUE(set.AddEvent(event, 3));
    DWORD id = 0;
    const ULONGLONG before = GetTickCount64();
    ASSERT_TRUE(set.Wait(&id, 60));
    // Running out of time is a successful Wait; callers tell it apart by the id.
    EXPECT_EQ(id, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(GetTickCount64() - before, 50u);
}

TEST(WaitSetTest, InfiniteWaitReturnsWhenAnotherThreadSignals)
{
    CEvent event(FALSE, FALSE);
    CWaitSet set;
    ASSERT_TRUE(set.AddEvent(event, 11));
    std::thread signaller([&] {
        Sleep(50);
        static_cast<void>(event.Set());
    });
    DWORD id = 0;
    // An ASSERT would return before the join when it fails, and destroying a thread that is still
    // joinable ends the process.
    EXPECT_TRUE(set.Wait(&id, INFINITE));
    signaller.join();
    EXPECT_EQ(id, 11u);
}

TEST(WaitSetTest, RefusedItemsLeaveTheSetUnchanged)
{
    std::vector<std::unique_ptr<CEvent>> events;
    CWaitSet set;
    for (DWORD i = 0; i < CWaitSet::kMaxItems; ++i)
    {
        events.push_back(std::make_unique<CEvent>(TRUE, FALSE));
        ASSERT_TRUE(set.AddEvent(*events.back(), 1000 + i));
    }
    CEvent extra(TRUE, TRUE);
    EXPECT_FALSE(set.AddEvent(extra, 1));  // a 65th item
    EXPECT_EQ(set.GetCount(), CWaitSet::kMaxItems);

    CWaitSet small;
    CEvent closed;
    closed.Close();
    // This id is refused because Wait uses the same value to report a time-out, and the two could
    // not be told apart.
    EXPECT_FALSE(small.AddEvent(extra, WAIT_TIMEOUT));
    EXPECT_FALSE(small.AddEvent(closed, 1));
    EXPECT_FALSE(small.AddHandle(nullptr, 1));
    EXPECT_FALSE(small.AddHandle(INVALID_HANDLE_VALUE, 1));
    EXPECT_FALSE(small.AddItem(nullptr));
    EXPECT_EQ(small.GetCount(), 0u);

    DWORD id = 0;
    EXPECT_FALSE(small.Wait(&id, 0));  // nothing to wait for
    ASSERT_TRUE(small.AddEvent(extra, 4));
    EXPECT_FALSE(small.Wait(nullptr, 0));
    ASSERT_TRUE(small.Wait(&id, 0));
    EXPECT_EQ(id, 4u);

    // The last of 64 handles is reachable too.
    ASSERT_TRUE(events.back()->Set());
    // The answer is 1000 + 63. The signalled extra event was refused by this set; had it been
    // added, its smaller id 1 would have won.
    ASSERT_TRUE(set.Wait(&id, 0));
    EXPECT_EQ(id, 1000 + CWaitSet::kMaxItems - 1);
}

TEST(WaitSetTest, AbandonedMutexFailsTheWait)
{
    CHandle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    ASSERT_TRUE(mutex.IsValid());
    // Owned by a thread that ends without releasing it.
    std::thread owner([&mutex] { WaitForSingleObject(mutex.GetHandle(), INFINITE); });
    // After the join the owner has certainly ended, so the mutex is abandoned before the wait
    // begins.
    owner.join();
    CWaitSet set;
    ASSERT_TRUE(set.AddHandle(mutex.GetHandle(), 1));
    DWORD id = 0;
    EXPECT_FALSE(set.Wait(&id, 1000));
    // The failed wait overwrites the id with the time-out value, so the return value has to be
    // checked before the id.
    EXPECT_EQ(id, static_cast<DWORD>(WAIT_TIMEOUT));
}

// Counts its calls; on its first signalled result it asks for another wait
// and signals the next event in line.
class CRetryingItem : public CWaitItemBase
{
public:
    CRetryingItem(DWORD id, CEvent& own, CEvent& next) : CWaitItemBase(id), m_own(own), m_next(next)
    {
        static_cast<void>(m_own.GetHandle(&m_handle));
    }

    BOOL PrepareWait() noexcept override
    {
        ++m_prepared;
        return !m_failPrepare;
    }
    BOOL OnWaitResult(BOOL signalled, BOOL* again) noexcept override
    {
        ++m_results;
        // Only the first signalled result asks for another round. Resetting the own event keeps
        // this item from ending that round too, and setting the next event gives it something to
        // find.
        if (signalled && m_signalledResults++ == 0)
        {
            *again = TRUE;
            return m_own.Reset() && m_next.Set();
        }
        return TRUE;
    }
    HANDLE GetWaitHandle() const noexcept override { return m_handle; }

    CEvent& m_own;
    CEvent& m_next;
    HANDLE m_handle = nullptr;
    int m_prepared = 0;
    int m_results = 0;
    int m_signalledResults = 0;
    bool m_failPrepare = false;
};

TEST(WaitSetTest, ItemsAskedAgainMakeTheSetWaitOnceMore)
{
    CEvent first(TRUE, TRUE);
    CEvent second(TRUE, FALSE);
    TRefPtr<CRetryingItem> item(new CRetryingItem(1, first, second));
    CWaitSet set;
    ASSERT_TRUE(set.AddItem(item.Get()));
    ASSERT_TRUE(set.AddEvent(second, 8));
    DWORD id = 0;
    // In the first round item 1 is signalled, resets its event and sets the second one; the next
    // round then ends with id 8. The item is prepared for both rounds and told the result of both,
    // although it won only the first.
    ASSERT_TRUE(set.Wait(&id, 1000));
    EXPECT_EQ(id, 8u);
    EXPECT_EQ(item->m_prepared, 2);
    EXPECT_EQ(item->m_results, 2);

    item->m_failPrepare = true;
    // An item that cannot be prepared makes the whole Wait fail.
    EXPECT_FALSE(set.Wait(&id, 0));
}

}  // namespace
}  // namespace OrbRT
