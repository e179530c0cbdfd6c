/*
 * Answers a proxy's authentication challenge for one BITS job. The stored descriptor is parsed
 * anew for each answer, and its user and credential are set on the job under the scheme that
 * m_attempt selects. The counter moves on only after BITS has accepted them, and reaching the
 * scheme count ends the answers for good.
 */
#include "downloader/DownloadCtx.h"

#include "downloader/ComPtr.h"
#include "downloader/ProxySettings.h"
#include "downloader/SharedBitsManager.h"

namespace Downloader
{

// The index is not checked here: the caller must have limited it to 0 through 4.
BG_AUTH_SCHEME ProxyAuthSchemeOfAttempt(LONG attempt) noexcept
{
    static constexpr BG_AUTH_SCHEME kSchemes[kProxyAuthSchemeCount] = {
        BG_AUTH_SCHEME_NEGOTIATE, BG_AUTH_SCHEME_DIGEST, BG_AUTH_SCHEME_BASIC,
        BG_AUTH_SCHEME_NTLM,      BG_AUTH_SCHEME_PASSPORT,
    };
    return kSchemes[attempt];
}

BOOL CDownloadCtx::SetDescriptor(const BYTE* bytes, uint32_t size) noexcept
{
    return m_descriptor.Assign(bytes, size);
}

BOOL CDownloadCtx::ApplyNextCredentials(IBackgroundCopyJob* job) noexcept
{
    // Read once, so that the range check and the scheme chosen below use the same value.
    const LONG attempt = m_attempt;
    if (job == nullptr || !m_descriptor.IsSet() || attempt < 0 || attempt >= kProxyAuthSchemeCount)
        return FALSE;

    ProxySettings proxy;
    if (!proxy.FromDescriptor(m_descriptor.GetData(), m_descriptor.GetSize()))
        return FALSE;

    TComPtr<IBackgroundCopyJob2> job2;
    if (FAILED(job->QueryInterface(__uuidof(IBackgroundCopyJob2), job2.ReceiveVoid())) || !job2)
    {
        // A job without credentials support will not get any later either.
        InterlockedExchange(&m_attempt, kProxyAuthSchemeCount);
        return FALSE;
    }
    GetSharedBitsManager().Keep(job2.Get());

    const OrbRT::CSecureBuffer& credential = proxy.GetCredential();
    BG_AUTH_CREDENTIALS credentials = {};
    credentials.Target = BG_AUTH_TARGET_PROXY;
    credentials.Scheme = ProxyAuthSchemeOfAttempt(attempt);
    // BITS takes non-const pointers. They point into proxy, which therefore has to live until
    // SetCredentials returns.
    credentials.Credentials.Basic.UserName = const_cast<wchar_t*>(proxy.GetUser().GetString());
    credentials.Credentials.Basic.Password =
        credential.IsSet() ? reinterpret_cast<wchar_t*>(credential.GetData()) : nullptr;
    if (FAILED(job2->SetCredentials(&credentials)))
        return FALSE;
    InterlockedIncrement(&m_attempt);
    return TRUE;
}

}  // namespace Downloader
