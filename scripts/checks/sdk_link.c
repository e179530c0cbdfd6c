/*
 * Links against the SDK's import libraries and headers only, then calls a
 * harmless entry or two of each DLL: it starts only when both import libraries
 * name entries that the DLLs export, and each call answers as its header says.
 */
#include <stdio.h>

#include "Downloader.h"
#include "ZelClientExt.h"

int main(void)
{
    HRESULT status = S_OK;
    /* Fails its argument checks without starting anything. */
    BOOL started = DlStart(NULL, NULL, NULL, NULL, &status);
    BOOL initialised = ZelClientExt_InitDllv2(0, NULL, NULL, 0);
    BOOL shutdown = ZelClientExt_Shutdown(0, 0);
    BOOL clients = GetClientsArray(0);
    printf("DlStart %d %08lX ZelClientExt_InitDllv2 %d ZelClientExt_Shutdown %d GetClientsArray %d\n",
           started, (unsigned long)status, initialised, shutdown, clients);
    return started || status != E_UNEXPECTED || initialised || shutdown || clients;
}
