#pragma once

#include "downloader/DownloadCtx.h"

#include "runtime/CriticalSection.h"
#include "runtime/LinkedList.h"
#include "runtime/RefPtr.h"

#include <windows.h>

namespace Downloader
{

// The process's table of download contexts, keyed by job GUID: a fixed hash
// of 16 buckets, since a process has only a handful of jobs with a proxy at
// a time. The lock is held only while an entry is found, added or removed;
// callers use a found context through their own counted reference, so an
// entry removed meanwhile stays valid until they are done with it.
class CDownloadCtxMgr
{
public:
    static constexpr DWORD kBucketCount = 16;

    CDownloadCtxMgr() noexcept;
    ~CDownloadCtxMgr();
    CDownloadCtxMgr(const CDownloadCtxMgr&) = delete;
    CDownloadCtxMgr& operator=(const CDownloadCtxMgr&) = delete;

    // Fails when the lock cannot be taken, the GUID has an entry already, or
    // no memory is left.
    [[nodiscard]] BOOL AddContext(const GUID& job, CDownloadCtx* context) noexcept;
    // Fails when the lock cannot be taken or the GUID has no entry.
    BOOL RemoveContext(const GUID& job) noexcept;
    // A new counted reference, or null.
    [[nodiscard]] OrbRT::TRefPtr<CDownloadCtx> FindContext(const GUID& job) noexcept;
    void RemoveAll() noexcept;

    DWORD GetCount() noexcept;

    // XOR of the GUID's four 32-bit words (little-endian, in memory order), low four bits.
    static DWORD BucketOf(const GUID& job) noexcept;

private:
    struct Entry
    {
        GUID m_job;
        OrbRT::TRefPtr<CDownloadCtx> m_context;
    };
    using Bucket = OrbRT::TLinkedList<Entry>;

    Bucket::Node* Find(const GUID& job) const noexcept;

    OrbRT::CCriticalSection m_lock;
    Bucket m_buckets[kBucketCount];
    DWORD m_count = 0;
};

// The one table of this process: built when the library is loaded, emptied
// and destroyed when it is unloaded.
CDownloadCtxMgr& GetDownloadCtxMgr() noexcept;

}  // namespace Downloader
