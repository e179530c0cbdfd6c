#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "runtime/QueueableMessage.h"

namespace OrbRT
{
namespace test
{

enum class ETestCode : uint32_t
{
    Value = 1,
};

// Counts how many messages a test made and how many of them are gone again.
struct CLifeCount
{
    std::atomic<long> m_constructed{0};
    std::atomic<long> m_destroyed{0};

    long Alive() const { return m_constructed - m_destroyed; }
};

// A message carrying one number, counted in a CLifeCount.
class CTestMessage : public TQueueableMessage<ETestCode>
{
public:
    CTestMessage(int value, CLifeCount& life) noexcept
        : TQueueableMessage<ETestCode>(ETestCode::Value), m_value(value), m_life(life)
    {
        ++m_life.m_constructed;
    }
    ~CTestMessage() override { ++m_life.m_destroyed; }

    const int m_value;

private:
    CLifeCount& m_life;
};

}  // namespace test
}  // namespace OrbRT
