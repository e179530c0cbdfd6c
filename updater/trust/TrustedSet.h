#pragma once

#include "runtime/Buffer.h"
#include "runtime/LinkedList.h"

#include <windows.h>

namespace ZelUpdater
{

// The certificates a signer may have, in order: each the complete DER encoding
// of an X.509 certificate. A certificate matches only when its encoding is equal
// byte for byte, so no parsing or name comparison can be fooled.
class CTrustedSet
{
public:
    CTrustedSet() noexcept = default;
    CTrustedSet(const CTrustedSet&) = delete;
    CTrustedSet& operator=(const CTrustedSet&) = delete;

    // Appends a copy of the encoding; fails when size is 0 or memory runs out.
    [[nodiscard]] BOOL Add(const BYTE* encoding, DWORD size) noexcept;
    // Walks the set in order and stops at the first match.
    bool Contains(const BYTE* encoding, DWORD size) const noexcept;

    DWORD GetCount() const noexcept { return m_certificates.GetCount(); }

private:
    OrbRT::TLinkedList<OrbRT::CBuffer> m_certificates;
};

}  // namespace ZelUpdater
