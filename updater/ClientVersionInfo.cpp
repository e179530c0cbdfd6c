/*
 * Holds one update description whose kind says whether the other fields count. Set is the only way
 * to the update kind, and Assign goes through it when copying an update. Clear and SetNoUpdate
 * empty the fields.
 */
#include "updater/ClientVersionInfo.h"

namespace ZelUpdater
{

BOOL CClientVersionInfo::Set(const wchar_t* version, const wchar_t* url, uint32_t fileSize,
                             const OrbRT::CStringList& extraCertUrls) noexcept
{
    if (version == nullptr || version[0] == L'\0' || url == nullptr || url[0] == L'\0')
        return FALSE;
    // All copies that can fail are made before the first swap, so a failure leaves the old
    // description intact.
    OrbRT::CUnicodeString newVersion;
    OrbRT::CUnicodeString newUrl;
    OrbRT::CStringList newUrls;
    if (!newVersion.Assign(version) || !newUrl.Assign(url) || !newUrls.Copy(extraCertUrls))
        return FALSE;
    m_version.Swap(newVersion);
    m_url.Swap(newUrl);
    m_extraCertUrls.Swap(newUrls);
    m_fileSize = fileSize;
    m_kind = kUpdate;
    return TRUE;
}

BOOL CClientVersionInfo::Assign(const CClientVersionInfo& other) noexcept
{
    if (&other == this)
        return TRUE;
    if (other.m_kind == kUpdate)
        return Set(other.m_version.GetString(), other.m_url.GetString(), other.m_fileSize, other.m_extraCertUrls);
    Clear();
    // Clear has just set kEmpty, so the "no update" kind must be restored afterwards.
    if (other.m_kind == kNoUpdate)
        m_kind = kNoUpdate;
    return TRUE;
}

void CClientVersionInfo::Clear() noexcept
{
    m_kind = kEmpty;
    m_version.Clear();
    m_url.Clear();
    m_fileSize = 0;
    m_extraCertUrls.Clear();
}

void CClientVersionInfo::SetNoUpdate() noexcept
{
    Clear();
    m_kind = kNoUpdate;
}

bool CClientVersionInfo::IsVersion(const wchar_t* text) const noexcept
{
    return text != nullptr && wcscmp(m_version.GetString(), text) == 0;
}

BOOL CClientVersionInfo::GetUrlList(OrbRT::CStringList& urls) const noexcept
{
    if (m_kind != kUpdate)
        return FALSE;
    // Built aside, so urls is unchanged on failure.
    OrbRT::CStringList list;
    if (!list.Add(m_url.GetString()) || !list.Copy(m_extraCertUrls))
        return FALSE;
    urls.Swap(list);
    return TRUE;
}

}  // namespace ZelUpdater
