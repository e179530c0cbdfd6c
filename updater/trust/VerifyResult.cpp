/*
 * Two interlocked words form the record, and the stage word also serves as the claim that lets one
 * writer set the code.
 */
#include "updater/trust/VerifyResult.h"

namespace ZelUpdater
{
namespace
{

DWORD ReadInterlocked(const volatile LONG& word) noexcept
{
    return static_cast<DWORD>(InterlockedExchangeAdd(const_cast<volatile LONG*>(&word), 0));
}

}  // namespace

void VerifyResult::Record(DWORD stage, DWORD code) noexcept
{
    // Only the caller that swaps kStageNone for kStageWriting goes on, so a later error changes
    // neither word.
    if (InterlockedCompareExchange(&m_stage, static_cast<LONG>(kStageWriting), kStageNone) != kStageNone)
        return;
    InterlockedExchange(&m_code, static_cast<LONG>(code));
    InterlockedExchange(&m_stage, static_cast<LONG>(stage));
}

void VerifyResult::Clear() noexcept
{
    InterlockedExchange(&m_code, 0);
    InterlockedExchange(&m_stage, kStageNone);
}

DWORD VerifyResult::GetStage() const noexcept
{
    return ReadInterlocked(m_stage);
}

DWORD VerifyResult::GetCode() const noexcept
{
    return ReadInterlocked(m_code);
}

uint64_t VerifyResult::ToUInt64() const noexcept
{
    // Stage 4 with code 6 gives 0x0000000400000006.
    return (static_cast<uint64_t>(GetStage()) << 32) | GetCode();
}

}  // namespace ZelUpdater
