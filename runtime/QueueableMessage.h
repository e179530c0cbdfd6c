#pragma once

#include <cstdint>

#include "runtime/AbstractQueueableMessage.h"

namespace OrbRT
{

// A message whose code is a value of the caller's enumeration of message codes.
template <typename Code>
class TQueueableMessage : public CAbstractQueueableMessage
{
public:
    explicit TQueueableMessage(Code code) noexcept : CAbstractQueueableMessage(static_cast<uint32_t>(code)) {}

    Code GetCode() const noexcept { return static_cast<Code>(GetCodeValue()); }
};

}  // namespace OrbRT
