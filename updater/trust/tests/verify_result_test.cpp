/*
 * Checks that a result keeps the first error recorded until it is cleared, first on one thread
 * with exact packed values, then with eight threads racing to record on a shared result.
 */
#include "updater/trust/VerifyResult.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ZelUpdater
{
namespace
{

TEST(VerifyResultTest, FirstErrorWinsUntilCleared)
{
    VerifyResult result;
    EXPECT_EQ(0u, result.GetStage());
    EXPECT_EQ(0u, result.ToUInt64());

    result.RecordRule(VerifyResult::kRuleSignerNotTrusted);
    // This later record must change nothing, so the packed value stays stage 4 in the high 32 bits
    // and rule code 3 in the low.
    result.Record(VerifyResult::kStageSystem, 5);
    EXPECT_EQ(VerifyResult::kStageRule, result.GetStage());
    EXPECT_EQ(VerifyResult::kRuleSignerNotTrusted, result.GetCode());
    EXPECT_EQ(0x0000000400000003ull, result.ToUInt64());

    result.Clear();
    EXPECT_EQ(0u, result.ToUInt64());
    SetLastError(ERROR_SHARING_VIOLATION);
    result.RecordLastError();
    // ERROR_SHARING_VIOLATION is 32, hence 0x20 in the low half under stage 2.
    EXPECT_EQ(0x0000000200000020ull, result.ToUInt64());
}

// Threads race to record their own error: exactly one pair wins whole, and a
// reader never sees a stage with another writer's code.
TEST(VerifyResultTest, ConcurrentRecordsKeepOneWholePair)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round)
    {
        VerifyResult result;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
        {
            threads.emplace_back([&result, &go, i] {
                // Spinning holds early threads back until all are created, so their records
                // overlap.
                while (!go.load())
                {
                }
                // Stage and code belong together: code = 100 * stage + thread.
                const DWORD stage = 1 + static_cast<DWORD>(i % 3);
                result.Record(stage, 100 * stage + static_cast<DWORD>(i));
            });
        }
        go.store(true);
        for (auto& thread : threads)
            thread.join();
        const DWORD stage = result.GetStage();
        const DWORD code = result.GetCode();
        ASSERT_GE(stage, 1u);
        ASSERT_LE(stage, 3u);
        // Thread 7 records stage 2 with code 207, and 207 / 100 gives 2 again; a mixed pair would
        // differ.
        ASSERT_EQ(stage, code / 100) << "code " << code;
        ASSERT_LT(code % 100, static_cast<DWORD>(kThreads));
    }
}

}  // namespace
}  // namespace ZelUpdater
