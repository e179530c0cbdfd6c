#include "downloader/SharedBitsManager.h"

namespace Downloader
{
namespace
{

// CoIncrementMTAUsage where the system has it (Windows 8 and later), found at
// run time: mingw's 32-bit import library does not name it either.
HRESULT PinMultithreadedApartment(CO_MTA_USAGE_COOKIE* cookie) noexcept
{
    using PinFunction = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE*);
    const HMODULE ole32 = GetModuleHandleW(L"ole32.dll");
    const auto pin = ole32 != nullptr ? reinterpret_cast<PinFunction>(reinterpret_cast<void*>(
                                            GetProcAddress(ole32, "CoIncrementMTAUsage")))
                                      : nullptr;
    return pin != nullptr ? pin(cookie) : E_NOTIMPL;
}

}  // namespace

CSharedBitsManager::CSharedBitsManager(IBitsManagerFactory& factory) noexcept
    : m_factory(factory), m_callLock("Downloader!CSharedBitsManager")
{
}

BOOL CSharedBitsManager::EnterCall(OrbRT::CAutoLock& call) noexcept
{
    return call.Acquire(&m_callLock);
}

HRESULT CSharedBitsManager::Acquire(TComPtr<IBackgroundCopyManager>& manager) noexcept
{
    if (!IsCallerInMta())
        return m_factory.CreateManager(manager.Receive());
    if (m_manager == nullptr)
    {
        TComPtr<IBackgroundCopyManager> created;
        const HRESULT status = m_factory.CreateManager(created.Receive());
        if (FAILED(status))
            return status;
        // Without the pin the manager cannot be kept; it serves this call only.
        if (m_mtaUsage == nullptr && FAILED(PinMultithreadedApartment(&m_mtaUsage)))
        {
            m_mtaUsage = nullptr;
            *manager.Receive() = created.Detach();
            return S_OK;
        }
        m_manager = created.Detach();
    }
    m_manager->AddRef();
    *manager.Receive() = m_manager;
    return S_OK;
}

void CSharedBitsManager::Forget(IBackgroundCopyManager* manager) noexcept
{
    if (manager == nullptr || manager != m_manager)
        return;
    m_manager = nullptr;
    // They belong to the connection that is gone.
    ReleaseKeptObjects();
    manager->Release();
}

void CSharedBitsManager::Keep(REFIID kind, IUnknown* object) noexcept
{
    if (object == nullptr || m_manager == nullptr || m_keptCount == kKeptKinds)
        return;
    for (size_t index = 0; index < m_keptCount; ++index)
    {
        if (IsEqualIID(m_kept[index].m_kind, kind))
            return;
    }
    // A single-threaded apartment's object came from its own manager.
    if (!IsCallerInMta())
        return;
    object->AddRef();
    m_kept[m_keptCount] = {kind, object};
    ++m_keptCount;
}

void CSharedBitsManager::ReleaseKeptObjects() noexcept
{
    while (m_keptCount > 0)
    {
        --m_keptCount;
        IUnknown* const object = m_kept[m_keptCount].m_object;
        m_kept[m_keptCount] = {};
        object->Release();
    }
}

bool CSharedBitsManager::IsDisconnected(HRESULT status) noexcept
{
    static const HRESULT kDisconnected[] = {
        RPC_E_DISCONNECTED,
        RPC_E_SERVER_DIED,
        RPC_E_SERVER_DIED_DNE,
        CO_E_OBJNOTCONNECTED,
        HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
        HRESULT_FROM_WIN32(RPC_S_CALL_FAILED),
        HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE),
    };
    for (const HRESULT disconnected : kDisconnected)
    {
        if (status == disconnected)
            return true;
    }
    return false;
}

bool CSharedBitsManager::IsCallerInMta() noexcept
{
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA;
}

CSharedBitsManager& GetSharedBitsManager() noexcept
{
    // Destroyed when the library is unloaded; the manager stays (see Lifetime
    // in the header).
    static CSharedBitsManager shared(GetBitsManagerFactory());
    return shared;
}

}  // namespace Downloader
