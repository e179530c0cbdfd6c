/*
 * Keeps the download contexts of jobs with a proxy in hash buckets guarded by one lock. Every
 * public operation takes the lock first and treats a failure to get it like a missing entry or a
 * refused change. Contexts are shared by counted reference, and removal moves entries out of the
 * table under the lock but destroys them after it is released.
 */
#include "downloader/DownloadCtxMgr.h"

#include "runtime/AutoLock.h"

#include <cstring>

using OrbRT::CAutoLock;
using OrbRT::TRefPtr;

namespace Downloader
{

CDownloadCtxMgr::CDownloadCtxMgr() noexcept : m_lock("Downloader!CDownloadCtxMgr") {}

CDownloadCtxMgr::~CDownloadCtxMgr()
{
    RemoveAll();
}

// Example: the words 0x11, 0x02, 0 and 0 give the hash 0x13 and, masked with 15, bucket 3. The
// mask works only while kBucketCount is a power of two.
DWORD CDownloadCtxMgr::BucketOf(const GUID& job) noexcept
{
    BYTE bytes[sizeof(GUID)];
    memcpy(bytes, &job, sizeof(bytes));
    DWORD hash = 0;
    for (size_t word = 0; word < sizeof(bytes); word += 4)
        hash ^= static_cast<DWORD>(bytes[word]) | static_cast<DWORD>(bytes[word + 1]) << 8 |
                static_cast<DWORD>(bytes[word + 2]) << 16 | static_cast<DWORD>(bytes[word + 3]) << 24;
    return hash & (kBucketCount - 1);
}

// The caller must hold m_lock, and may use the returned node only while it does or after unlinking
// it.
CDownloadCtxMgr::Bucket::Node* CDownloadCtxMgr::Find(const GUID& job) const noexcept
{
    const Bucket& bucket = m_buckets[BucketOf(job)];
    for (Bucket::Node* node = bucket.GetFirst(); node != nullptr; node = bucket.GetNext(node))
    {
        if (memcmp(&node->m_payload.m_job, &job, sizeof(GUID)) == 0)
            return node;
    }
    return nullptr;
}

BOOL CDownloadCtxMgr::AddContext(const GUID& job, CDownloadCtx* context) noexcept
{
    if (context == nullptr)
        return FALSE;
    CAutoLock lock;
    if (!lock.Acquire(&m_lock) || Find(job) != nullptr)
        return FALSE;
    Bucket::Node* node = Bucket::NewNode();
    if (node == nullptr)
        return FALSE;
    node->m_payload.m_job = job;
    node->m_payload.m_context.Assign(context);
    // The list owns the node only once PushBack succeeds; until then it has to be deleted here,
    // which also drops the reference just assigned.
    if (!m_buckets[BucketOf(job)].PushBack(node))
    {
        Bucket::DeleteNode(node);
        return FALSE;
    }
    ++m_count;
    return TRUE;
}

BOOL CDownloadCtxMgr::RemoveContext(const GUID& job) noexcept
{
    Bucket::Node* node = nullptr;
    {
        CAutoLock lock;
        if (!lock.Acquire(&m_lock))
            return FALSE;
        node = Find(job);
        if (node == nullptr)
            return FALSE;
        m_buckets[BucketOf(job)].Unlink(node);
        --m_count;
    }
    // The context may die with this reference: let it wipe its descriptor
    // outside the lock.
    Bucket::DeleteNode(node);
    return TRUE;
}

TRefPtr<CDownloadCtx> CDownloadCtxMgr::FindContext(const GUID& job) noexcept
{
    TRefPtr<CDownloadCtx> context;
    CAutoLock lock;
    if (!lock.Acquire(&m_lock))
        return context;
    // The reference is counted while the lock is held, so a concurrent RemoveContext cannot drop
    // the last one between finding the entry and copying it.
    if (const Bucket::Node* node = Find(job))
        context = node->m_payload.m_context;
    return context;
}

void CDownloadCtxMgr::RemoveAll() noexcept
{
    // Declared outside the locked block: the swap leaves empty lists in the table, and the old
    // entries are destroyed when the function returns, with the lock already released.
    Bucket removed[kBucketCount];
    {
        CAutoLock lock;
        if (!lock.Acquire(&m_lock))
            return;
        for (DWORD index = 0; index < kBucketCount; ++index)
            m_buckets[index].Swap(removed[index]);
        m_count = 0;
    }
}

DWORD CDownloadCtxMgr::GetCount() noexcept
{
    CAutoLock lock;
    if (!lock.Acquire(&m_lock))
        return 0;
    return m_count;
}

namespace
{

// A namespace-scope object: the C runtime builds it when the library is loaded,
// before DllMain runs, and destroys it when the library is unloaded.
CDownloadCtxMgr g_downloadCtxMgr;

}  // namespace

CDownloadCtxMgr& GetDownloadCtxMgr() noexcept
{
    return g_downloadCtxMgr;
}

}  // namespace Downloader
