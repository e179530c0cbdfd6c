#include "downloader/DownloadCtxMgr.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    switch (reason)
    {
    case DLL_PROCESS_ATTACH:
        // The context table itself is built by the C runtime before this runs.
        DisableThreadLibraryCalls(instance);
        break;
    case DLL_PROCESS_DETACH:
        // The C runtime destroys the table and its lock after this returns.
        Downloader::GetDownloadCtxMgr().RemoveAll();
        break;
    default:
        break;
    }
    return TRUE;
}
