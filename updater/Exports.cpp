// The library's exports and the process-wide state behind them.
#include "updater/include/ZelClientExt.h"

#include "updater/Module.h"
#include "updater/Trace.h"

#include "runtime/AutoLock.h"
#include "runtime/CriticalSection.h"
#include "runtime/RefPtr.h"

#include <cstddef>
#include <cstdint>
#include <new>

using ZelUpdater::CModule;
using ZelUpdater::TraceExtensionCall;

namespace
{

// Guards the attach flag, the init count and the module pointer, which are read and changed
// together. The lock is held only to look at or swap them; calls into the module run after it is
// released.
OrbRT::CCriticalSection g_moduleLock("ZelUpdater!CModule::module");
BOOL g_attached = FALSE;
BOOL g_detached = FALSE;
HINSTANCE g_moduleHandle = nullptr;
// Init calls that got past the attach check, less the successful ZelClientExt_FreeDll calls.
uint64_t g_initCount = 0;
// Holds one reference while set. A raw pointer, so that no destructor runs at
// unload under the loader lock: a host that unloads without its last
// ZelClientExt_FreeDll leaves the module to the end of the process.
CModule* g_module = nullptr;

constexpr DWORD kInitBlockSize = sizeof(ZelClientExtInitBlock);
// The smallest block size that holds the whole thread_starter field. A shorter block is treated as
// having no routine, and the field is not read.
constexpr DWORD kThreadStarterEnd =
    static_cast<DWORD>(offsetof(ZelClientExtInitBlock, thread_starter) + sizeof(ZelThreadStarter));

// Hands out a counted reference taken under the lock, so a ZelClientExt_FreeDll on another thread
// can clear g_module while an export is still using the module. Empty when no module exists or the
// lock fails.
OrbRT::TRefPtr<CModule> GetModule() noexcept
{
    OrbRT::TRefPtr<CModule> module;
    OrbRT::CAutoLock lock;
    if (lock.Acquire(&g_moduleLock))
        module.Assign(g_module);
    return module;
}

// The first call creates the module; later ones only check that they name the same thread-start
// routine. Init with A, A and then B returns TRUE, TRUE, FALSE and leaves the count at 3, so three
// frees are needed before a module with B can be made.
BOOL InitializeModule(const ZelClientExtInitBlock& block) noexcept
{
    const OrbRT::CreateThreadFunction threadStarter = block.size < kThreadStarterEnd ? nullptr : block.thread_starter;
    OrbRT::CAutoLock lock;
    if (!lock.Acquire(&g_moduleLock) || !g_attached)
        return FALSE;
    // Counted even when it fails: the host balances every call with ZelClientExt_FreeDll.
    if (g_initCount++ != 0)
        return g_module != nullptr && g_module->GetThreadStarter() == threadStarter;
    if (g_module != nullptr)
        return FALSE;
    // If the allocation fails the count is already 1, so further init calls return FALSE until the
    // host has freed its way back to 0.
    CModule* module = new (std::nothrow) CModule(threadStarter, ZelUpdater::EngineEnvironment::Production());
    if (module == nullptr)
        return FALSE;
    module->AddRef();
    g_module = module;
    return TRUE;
}

// Drops one init call, and the module with the last one. A call at count 0 is refused, which keeps
// the unsigned counter from wrapping.
BOOL ReleaseModule() noexcept
{
    CModule* released = nullptr;
    {
        OrbRT::CAutoLock lock;
        if (!lock.Acquire(&g_moduleLock) || !g_attached || g_initCount == 0)
            return FALSE;
        if (--g_initCount == 0)
        {
            released = g_module;
            g_module = nullptr;
        }
    }
    // Released after the lock is gone, because this may be the last reference and the module's
    // destructor would otherwise run under g_moduleLock.
    if (released != nullptr)
        released->Release();
    return TRUE;
}

}  // namespace

extern "C" {

BOOL WINAPI ZelClientExt_InitDll(DWORD, ZelThreadStarter thread_starter, ULONG_PTR third_word)
{
    // The full size is filled in here, so the size check in InitializeModule accepts the caller's
    // routine.
    const ZelClientExtInitBlock block = {kInitBlockSize, thread_starter, third_word};
    const BOOL result = InitializeModule(block);
    TraceExtensionCall(L"ZelClientExt_InitDll", 0, 0, result);
    return result;
}

BOOL WINAPI ZelClientExt_InitDllv2(DWORD, DWORD* version, ZelThreadStarter thread_starter, ULONG_PTR third_word)
{
    if (version == nullptr)
        return FALSE;
    *version = CModule::kInterfaceVersion;
    const ZelClientExtInitBlock block = {kInitBlockSize, thread_starter, third_word};
    const BOOL result = InitializeModule(block);
    TraceExtensionCall(L"ZelClientExt_InitDllv2", 0, 0, result);
    return result;
}

// Here the size comes from the host's own block. Without a routine the module is still created,
// but CModule::Initialize then refuses to build an engine.
BOOL WINAPI ZelClientExt_InitDllv3(DWORD, DWORD* version, const ZelClientExtInitBlock* block)
{
    if (version == nullptr)
        return FALSE;
    *version = CModule::kInterfaceVersion;
    // A missing block is one without a thread-start routine.
    const ZelClientExtInitBlock none = {0, nullptr, 0};
    const BOOL result = InitializeModule(block != nullptr ? *block : none);
    TraceExtensionCall(L"ZelClientExt_InitDllv3", 0, 0, result);
    return result;
}

BOOL WINAPI ZelClientExt_FreeDll(void)
{
    const BOOL result = ReleaseModule();
    TraceExtensionCall(L"ZelClientExt_FreeDll", 0, 0, result);
    return result;
}

BOOL WINAPI ZelClientExt_Initialize(DWORD id1, DWORD id2, DWORD, const BYTE* data, DWORD length)
{
    const OrbRT::TRefPtr<CModule> module = GetModule();
    const BOOL result = !module.IsNull() && module->Initialize(id1, id2, data, length);
    TraceExtensionCall(L"ZelClientExt_Initialize", id1, id2, result);
    return result;
}

BOOL WINAPI ZelClientExt_Shutdown(DWORD id1, DWORD id2)
{
    TraceExtensionCall(L"ZelClientExt_Shutdown", id1, id2, FALSE);
    return FALSE;
}

BOOL WINAPI ZelClientExt_Free(DWORD id1, DWORD id2)
{
    const OrbRT::TRefPtr<CModule> module = GetModule();
    const BOOL result = !module.IsNull() && module->Free(id1, id2);
    TraceExtensionCall(L"ZelClientExt_Free", id1, id2, result);
    return result;
}

// The ids serve the trace only; the reload applies to the one engine of the module.
BOOL WINAPI ZelClientExt_ReloadSettings(DWORD id1, DWORD id2)
{
    const OrbRT::TRefPtr<CModule> module = GetModule();
    const BOOL result = !module.IsNull() && module->ReloadSettings();
    TraceExtensionCall(L"ZelClientExt_ReloadSettings", id1, id2, result);
    return result;
}

BOOL WINAPI ZelClientExt_OnPacket(DWORD id1, DWORD id2, DWORD packet_type, const BYTE* data, DWORD length)
{
    const OrbRT::TRefPtr<CModule> module = GetModule();
    const BOOL result = !module.IsNull() && module->OnPacket(id1, id2, packet_type, data, length);
    TraceExtensionCall(L"ZelClientExt_OnPacket", id1, id2, result);
    return result;
}

BOOL WINAPI GetClientsArray(DWORD)
{
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason)
    {
    case DLL_PROCESS_ATTACH:
    {
        if (instance == nullptr)
            return FALSE;
        DisableThreadLibraryCalls(instance);
        OrbRT::CAutoLock lock;
        if (!lock.Acquire(&g_moduleLock))
            return FALSE;
        g_attached = TRUE;
        g_moduleHandle = instance;
        // Registered at load, so that the first export call can already be traced.
        ZelUpdater::CTraceProvider::Instance().Register();
        return TRUE;
    }
    case DLL_PROCESS_DETACH:
    {
        // The trace callbacks are code of this library, so they must be unregistered before it is
        // unmapped.
        ZelUpdater::CTraceProvider::Instance().Unregister();
        OrbRT::CAutoLock lock;
        if (lock.Acquire(&g_moduleLock))
            g_detached = TRUE;
        return TRUE;
    }
    default:
        return TRUE;
    }
}

}  // extern "C"
