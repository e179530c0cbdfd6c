#pragma once

#include <windows.h>

#include <cstdint>

namespace ZelUpdater
{

// Why a trust check failed. Every word is written with interlocked operations so
// that another thread may read the record while a check runs; the first error
// recorded wins until the record is cleared.
class VerifyResult
{
public:
    enum EStage : DWORD
    {
        kStageNone = 0,
        kStageInternal = 1,
        kStageSystem = 2,
        kStageRule = 4,
        // Marks a record whose code is being written.
        kStageWriting = 999999,
    };

    // Codes of stage kStageInternal.
    enum EInternalCode : DWORD
    {
        kResourceNotCopied = 6,
    };

    // Codes of stage kStageRule: the trust rule that was broken.
    enum ERule : DWORD
    {
        kRuleResourceEmpty = 0,
        kRuleResourceMismatch = 1,
        kRuleNoSignature = 2,
        kRuleSignerNotTrusted = 3,
        kRuleNoCounterSignature = 4,
        kRuleNoSigningTime = 5,
        kRuleSigningTimeOutsideValidity = 6,
        kRuleSeveralSigners = 7,
    };

    VerifyResult() noexcept = default;
    VerifyResult(const VerifyResult&) = delete;
    VerifyResult& operator=(const VerifyResult&) = delete;

    // Keeps an error already recorded; otherwise stores code, then stage.
    void Record(DWORD stage, DWORD code) noexcept;
    void RecordLastError() noexcept { Record(kStageSystem, GetLastError()); }
    void RecordRule(ERule rule) noexcept { Record(kStageRule, rule); }
    void Clear() noexcept;

    DWORD GetStage() const noexcept;
    DWORD GetCode() const noexcept;
    // Stage in the high half, code in the low half, as the update status keeps it.
    uint64_t ToUInt64() const noexcept;

private:
    volatile LONG m_stage = kStageNone;
    volatile LONG m_code = 0;
};

}  // namespace ZelUpdater
