/*
 * Checks the life of reference-counted objects and of owned Windows handles. CTracked adds to a
 * counter in its destructor, which tells when and how often an object dies, while the results of
 * AddRef and Release show the count itself, which stands at holders minus one. The TRefPtr tests
 * cover assignments and moves where the order of steps matters, and one runs many threads on one
 * object. The CHandle tests ask Windows whether a handle is really closed.
 */
#include "runtime/Handle.h"
#include "runtime/RefPtr.h"
#include "runtime/SelfDeletingObject.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace OrbRT
{
namespace
{

// Counts its destructions; the destructor also clobbers the last error, as
// real clean-up code may.
class CTracked : public CSelfDeletingObject
{
public:
    explicit CTracked(int* destroyed, CTracked* next = nullptr) : m_destroyed(destroyed), m_next(next) {}
    ~CTracked() override
    {
        ++*m_destroyed;
        SetLastError(ERROR_GEN_FAILURE);
    }

    int* m_destroyed;
    // Released after the destructor body, so destroying one object can destroy the next in the
    // chain.
    TRefPtr<CTracked> m_next;
};

// A new object's count is -1: the first holder brings it to 0, the second to 1, and the Release
// that reaches -1 destroys it.
TEST(RefCountTest, CountStartsBelowZeroAndReleaseDestroysAtTheLastHolder)
{
    int destroyed = 0;
    auto* object = new CTracked(&destroyed);
    EXPECT_EQ(object->AddRef(), 0);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 0);

    // The destructor sets ERROR_GEN_FAILURE, so this value can only survive if Release saves and
    // restores it.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(object->Release(), -1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(RefCountTest, RefPtrsDelayDestructionToTheLastReset)
{
    int destroyed = 0;
    TRefPtr<CTracked> first(new CTracked(&destroyed));
    TRefPtr<CTracked> second;
    second = first;
    ASSERT_EQ(second.Get(), first.Get());

    first.Reset();
    EXPECT_TRUE(first.IsNull());
    EXPECT_EQ(destroyed, 0);
    second.Reset();
    EXPECT_EQ(destroyed, 1);

    TRefPtr<CTracked> only(new CTracked(&destroyed));
    only.Reset();
    EXPECT_EQ(destroyed, 2);
}

TEST(RefCountTest, AssigningTheHeldPointerChangesNothing)
{
    int destroyed = 0;
    TRefPtr<CTracked> pointer(new CTracked(&destroyed));
    CTracked* object = pointer.Get();
    // With a single holder, releasing before adding would destroy the object here.
    pointer.Assign(object);
    pointer = pointer;
    // One holder still: one more AddRef/Release pair reaches 0, not below.
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 0);
}

TEST(RefCountTest, AssigningAnObjectHeldOnlyByTheOldOneKeepsItAlive)
{
    int destroyed = 0;
    TRefPtr<CTracked> pointer(new CTracked(&destroyed, new CTracked(&destroyed)));
    // The source lives inside the object being dropped, so the new pointer must be taken and
    // counted first: its count goes from 0 to 1, then back to 0 when the old head dies.
    pointer = pointer->m_next;  // the old head held the only reference to its next
    EXPECT_EQ(destroyed, 1);
    ASSERT_FALSE(pointer.IsNull());
    EXPECT_EQ(pointer->m_next.Get(), nullptr);
    pointer.Reset();
    EXPECT_EQ(destroyed, 2);
}

TEST(RefCountTest, SwapAndMoveKeepCounts)
{
    int destroyed = 0;
    TRefPtr<CTracked> left(new CTracked(&destroyed));
    TRefPtr<CTracked> right;
    CTracked* object = left.Get();
    left.Swap(right);
    EXPECT_TRUE(left.IsNull());
    EXPECT_EQ(right.Get(), object);

    TRefPtr<CTracked> moved(std::move(right));
    EXPECT_TRUE(right.IsNull());
    EXPECT_TRUE(moved);
    EXPECT_EQ(destroyed, 0);
    moved = TRefPtr<CTracked>();
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCountTest, ConcurrentHoldersDestroyExactlyOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 1000000;
    // A plain int is enough: shared holds the object until the threads are joined, so the one
    // destruction is on this thread.
    int destroyed = 0;
    TRefPtr<CTracked> shared(new CTracked(&destroyed));
    // Manual reset, so that one SetEvent lets every thread through.
    CHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));  // lets all threads start together
    ASSERT_TRUE(go.IsValid());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&shared, &go] {
            WaitForSingleObject(go.GetHandle(), INFINITE);
            for (int round = 0; round < kRounds; ++round)
            {
                TRefPtr<CTracked> copy(shared);
                copy.Reset();
            }
        });
    }
    SetEvent(go.GetHandle());
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(destroyed, 0);
    // Exactly one holder left: the next Release pair stays at 0.
    EXPECT_EQ(shared->AddRef(), 1);
    EXPECT_EQ(shared->Release(), 0);
    shared.Reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(HandleTest, CloseKeepsTheLastErrorAndNullsTheHandle)
{
    const HANDLE invalidHandles[] = {nullptr, INVALID_HANDLE_VALUE};
    for (HANDLE value : invalidHandles)
    {
        // Both values count as no handle, and Close turns either into nullptr.
        CHandle handle(value);
        EXPECT_FALSE(handle.IsValid());
        SetLastError(ERROR_PATH_NOT_FOUND);
        handle.Close();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        EXPECT_EQ(handle.GetHandle(), nullptr);
    }

    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    CHandle handle(raw);
    EXPECT_TRUE(handle.IsValid());
    SetLastError(ERROR_PATH_NOT_FOUND);
    handle.Close();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(handle.IsValid());
    DWORD flags = 0;
    // No handle may be opened between Close and this check, as Windows can reuse the value.
    EXPECT_FALSE(GetHandleInformation(raw, &flags));  // really closed
}

TEST(HandleTest, DestructionClosesAndSwapExchanges)
{
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        CHandle empty;
        CHandle owner(raw);
        // Ownership moves with the value: empty now closes raw at the end of the block and owner
        // has nothing to close.
        owner.Swap(empty);
        EXPECT_EQ(owner.GetHandle(), nullptr);
        EXPECT_EQ(empty.GetHandle(), raw);
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(raw, &flags));
}

}  // namespace
}  // namespace OrbRT
