#pragma once

#include "downloader/BitsManagerFactory.h"
#include "downloader/ComPtr.h"

#include "runtime/AutoLock.h"
#include "runtime/CriticalSection.h"

#include <windows.h>

#include <bits.h>

namespace Downloader
{

// The process's one BITS manager, and the turn that every exported call takes
// to talk to BITS.
//
// The manager: a COM proxy may only be used in the apartment that made it.
// The first call from the multithreaded apartment (MTA) creates the manager,
// and every later call from that apartment uses it, from any thread, so a
// query pays for GetJob on a connection the process already has rather than
// for a new connection to the service. A call from a single-threaded
// apartment gets a manager of its own that it releases before it returns; so
// does a thread without COM, which gets the factory's answer (for the
// system's service, CO_E_NOTINITIALIZED). A manager that reports its
// connection gone (the service was restarted) is replaced once per call.
//
// Lifetime: when the manager is first kept, the MTA is pinned with
// CoIncrementMTAUsage, so that the manager never outlives the apartment it
// lives in, whatever the callers' threads do with their own COM
// initialisation. The manager is never released: the owner is destroyed
// from DllMain, where a call into COM may deadlock on the loader lock, so
// the destructor leaves the manager and the pin to the end of the process.
//
// The turn: an exported call holds it for as long as it holds any BITS
// object. Wine's COM frees an apartment's proxy of the service's IRemUnknown
// while another thread of the apartment still uses it when proxies to the
// same service are created and released on several threads at once; a plain
// client program crashes that way (reading freed memory) within a few
// thousand polls from eight threads. One call at a time never provokes it.
// The turn is held across calls into BITS, which cannot deadlock: BITS never
// calls back into this process, and the only re-entry, an STA thread pumping
// messages inside a call, finds a recursive lock it already holds.
//
// Kept objects: the first object of each kind (job, job's second interface,
// error, file enumeration, file) that a call of the MTA gets through the
// shared manager is kept as long as that manager. When a client releases the
// last proxy of an interface, Wine's COM in the service unregisters the
// interface's RPC server and waits for its calls to complete; under polling
// from several threads that wait was traced never ending, and from then on
// the service answered nobody, this process or any other. A kind with an
// object kept is never unregistered. Like the manager, kept objects are
// released only when the manager is replaced, never from DllMain.
class CSharedBitsManager
{
public:
    explicit CSharedBitsManager(IBitsManagerFactory& factory) noexcept;
    CSharedBitsManager(const CSharedBitsManager&) = delete;
    CSharedBitsManager& operator=(const CSharedBitsManager&) = delete;

    // Takes the turn for the lifetime of call; fails when the lock is broken.
    [[nodiscard]] BOOL EnterCall(OrbRT::CAutoLock& call) noexcept;

    // The rest is used only with the turn held.

    // A manager for the calling thread's apartment, or the HRESULT of its
    // creation.
    [[nodiscard]] HRESULT Acquire(TComPtr<IBackgroundCopyManager>& manager) noexcept;

    // Runs use(manager) with the manager of the calling thread's apartment.
    // When its answer says that the manager's connection is gone, the shared
    // manager is replaced and use runs once more.
    template <class Use>
    [[nodiscard]] HRESULT Run(Use use) noexcept
    {
        for (int attempt = 0;; ++attempt)
        {
            TComPtr<IBackgroundCopyManager> manager;
            HRESULT status = Acquire(manager);
            if (FAILED(status))
                return status;
            status = use(manager.Get());
            if (attempt > 0 || !IsDisconnected(status))
                return status;
            Forget(manager.Get());
        }
    }

    // The next Acquire from the MTA creates a new manager, unless manager is
    // not the shared one.
    void Forget(IBackgroundCopyManager* manager) noexcept;

    // Keeps object when it is the first of its kind that a call of the MTA
    // got through the shared manager (see Kept objects above).
    template <class Interface>
    void Keep(Interface* object) noexcept
    {
        Keep(__uuidof(Interface), object);
    }
    void Keep(REFIID kind, IUnknown* object) noexcept;

    // Whether status says that a proxy's server or connection is gone.
    static bool IsDisconnected(HRESULT status) noexcept;

private:
    struct CKeptObject
    {
        IID m_kind;
        IUnknown* m_object;
    };

    static bool IsCallerInMta() noexcept;
    void ReleaseKeptObjects() noexcept;

    IBitsManagerFactory& m_factory;
    OrbRT::CCriticalSection m_callLock;
    // Raw on purpose: see Lifetime above.
    IBackgroundCopyManager* m_manager = nullptr;
    CO_MTA_USAGE_COOKIE m_mtaUsage = nullptr;
    // The kinds that the library's calls get: IBackgroundCopyJob,
    // IBackgroundCopyJob2, IBackgroundCopyError, IEnumBackgroundCopyFiles and
    // IBackgroundCopyFile.
    static constexpr size_t kKeptKinds = 5;
    CKeptObject m_kept[kKeptKinds] = {};
    size_t m_keptCount = 0;
};

// The owner of this process, over the build's factory.
CSharedBitsManager& GetSharedBitsManager() noexcept;

}  // namespace Downloader
