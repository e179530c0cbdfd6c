#pragma once

#include "runtime/SecureBuffer.h"
#include "runtime/SelfDeletingObject.h"

#include <windows.h>

#include <bits.h>

#include <cstdint>

namespace Downloader
{

// Number of proxy authentication schemes offered on challenges, one per attempt.
constexpr LONG kProxyAuthSchemeCount = 5;

// The scheme that attempt index offers: Negotiate, Digest, Basic, NTLM, Passport.
BG_AUTH_SCHEME ProxyAuthSchemeOfAttempt(LONG attempt) noexcept;

// What the library remembers of a job that was given a proxy: its descriptor,
// to offer the proxy's credentials when the proxy demands authentication, and
// which scheme to offer next.
class CDownloadCtx : public OrbRT::CSelfDeletingObject
{
public:
    CDownloadCtx() noexcept = default;

    // Keeps a private copy; fails for no bytes, size 0 or without memory.
    [[nodiscard]] BOOL SetDescriptor(const BYTE* bytes, uint32_t size) noexcept;

    // Offers the stored credentials to the job's proxy with the next scheme.
    // Fails once every scheme was offered; a scheme that the job refused is
    // offered again on the next challenge. The caller holds its turn with
    // BITS (CSharedBitsManager::EnterCall).
    [[nodiscard]] BOOL ApplyNextCredentials(IBackgroundCopyJob* job) noexcept;

    LONG GetAttempt() const noexcept { return m_attempt; }

private:
    // Not guarded: two state queries of one job at the same time may offer
    // the same scheme twice, which costs no more than one more challenge.
    volatile LONG m_attempt = 0;
    // CSecureBuffer zeroes the bytes before it frees them.
    OrbRT::CSecureBuffer m_descriptor;
};

}  // namespace Downloader
