#pragma once

#include "runtime/SelfDeletingObject.h"
#include "runtime/StringList.h"
#include "runtime/UnicodeString.h"

#include <windows.h>

#include <cstdint>

namespace ZelUpdater
{

// An update as the host describes it: which version, where its installer and
// its extra certificate files come from.
class CClientVersionInfo : public OrbRT::CSelfDeletingObject
{
public:
    static constexpr uint32_t kEmpty = 0;
    static constexpr uint32_t kUpdate = 1;
    static constexpr uint32_t kNoUpdate = 2;

    CClientVersionInfo() noexcept = default;

    // Fails unless version and url are both non-empty; then the kind is kUpdate.
    [[nodiscard]] BOOL Set(const wchar_t* version, const wchar_t* url, uint32_t fileSize,
                           const OrbRT::CStringList& extraCertUrls) noexcept;
    // An update is copied whole; anything else clears, keeping only the "no update" kind.
    [[nodiscard]] BOOL Assign(const CClientVersionInfo& other) noexcept;
    void Clear() noexcept;
    void SetNoUpdate() noexcept;
    // Exact comparison of UTF-16 code units.
    bool IsVersion(const wchar_t* text) const noexcept;
    // The installer's URL first, then the extra certificate URLs; only for an update.
    [[nodiscard]] BOOL GetUrlList(OrbRT::CStringList& urls) const noexcept;

    uint32_t GetKind() const noexcept { return m_kind; }
    const OrbRT::CUnicodeString& GetVersion() const noexcept { return m_version; }
    const OrbRT::CUnicodeString& GetUrl() const noexcept { return m_url; }
    uint32_t GetFileSize() const noexcept { return m_fileSize; }
    const OrbRT::CStringList& GetExtraCertUrls() const noexcept { return m_extraCertUrls; }

private:
    uint32_t m_kind = kEmpty;
    OrbRT::CUnicodeString m_version;
    OrbRT::CUnicodeString m_url;
    uint32_t m_fileSize = 0;
    OrbRT::CStringList m_extraCertUrls;
};

}  // namespace ZelUpdater
