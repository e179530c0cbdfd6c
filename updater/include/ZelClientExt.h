/*
 * ZelUpdater.dll: the updater extension of the host client.
 *
 * The host loads the library, calls one of the initialisation entries with
 * its thread-start routine, then ZelClientExt_Initialize with its
 * initialisation packet, offers update packets with ZelClientExt_OnPacket,
 * and releases every successful call with its matching release entry:
 * ZelClientExt_Free for ZelClientExt_Initialize, ZelClientExt_FreeDll for
 * each initialisation (a failed initialisation counts too). Every entry may
 * be called from any host thread; all of them are __stdcall and return
 * non-zero on success.
 *
 * COM: the extension starts all of its threads through the host's
 * thread-start routine and never initialises COM itself, yet its download
 * thread talks to the Background Intelligent Transfer Service through COM.
 * The host's routine must therefore enter the multithreaded apartment
 * (CoInitializeEx(NULL, COINIT_MULTITHREADED)) on every thread it starts for
 * the extension, or keep the process's multithreaded apartment alive from a
 * thread of its own for as long as the extension is initialised.
 */
#ifndef ZELUPDATER_ZELCLIENTEXT_H
#define ZELUPDATER_ZELCLIENTEXT_H

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The extension's interface version, stored by the v2 and v3 entries. */
#define ZELCLIENTEXT_INTERFACE_VERSION 8

/* A routine of the shape of the C run time's _beginthreadex. */
typedef uintptr_t(__cdecl* ZelThreadStarter)(void* security, unsigned stack_size,
                                             unsigned(__stdcall* start)(void*), void* argument,
                                             unsigned flags, unsigned* thread_id);

/* The initialisation block of ZelClientExt_InitDllv3. size is the block's size in
   bytes; a block too short to hold thread_starter has no thread-start routine. */
typedef struct ZelClientExtInitBlock
{
    DWORD size;
    ZelThreadStarter thread_starter;
    ULONG_PTR reserved;
} ZelClientExtInitBlock;

/* Packet types that may carry update information. */
#define ZELCLIENTEXT_PACKET_UPDATE 17
#define ZELCLIENTEXT_PACKET_UPDATE_V2 21

/* Tags of the initialisation packet (root container 0x1303). */
#define ZEL_TAG_INIT_ROOT 0x1303u
#define ZEL_TAG_CLIENT_TYPE 0x0100028Du      /* unsigned 32-bit: non-zero Viewer, 0 Server; required */
#define ZEL_TAG_HOST_KEY_PATH 0x0300028Cu    /* UTF-16 text: the product key below HKCU/HKLM */
#define ZEL_TAG_HOST_VERSION_CONTAINER 0x1286u
#define ZEL_TAG_VERSION 0x030001EDu          /* UTF-16 text, in 0x1286 and in 0x1287 */
#define ZEL_TAG_UPGRADE_CODE 0x03000331u     /* UTF-16 text: the product's upgrade code; required */
#define ZEL_TAG_PROXY_CONTAINER 0x126Eu      /* the proxy record of the download library */
/* Tags of the update packets (root container 0x124F). */
#define ZEL_TAG_UPDATE_ROOT 0x124Fu
#define ZEL_TAG_UPDATE_CONTAINER 0x1287u
#define ZEL_TAG_NO_UPDATE_CONTAINER 0x1290u
#define ZEL_TAG_UPDATE_URL 0x030001EEu
#define ZEL_TAG_UPDATE_FILE_SIZE 0x0100024Cu
#define ZEL_TAG_EXTRA_CERT_URL 0x03000287u

BOOL WINAPI ZelClientExt_InitDll(DWORD ignored, ZelThreadStarter thread_starter, ULONG_PTR third_word);
BOOL WINAPI ZelClientExt_InitDllv2(DWORD ignored, DWORD* version, ZelThreadStarter thread_starter,
                                   ULONG_PTR third_word);
BOOL WINAPI ZelClientExt_InitDllv3(DWORD ignored, DWORD* version, const ZelClientExtInitBlock* block);
BOOL WINAPI ZelClientExt_FreeDll(void);
BOOL WINAPI ZelClientExt_Initialize(DWORD id1, DWORD id2, DWORD ignored, const BYTE* data, DWORD length);
BOOL WINAPI ZelClientExt_Shutdown(DWORD id1, DWORD id2);
BOOL WINAPI ZelClientExt_Free(DWORD id1, DWORD id2);
BOOL WINAPI ZelClientExt_ReloadSettings(DWORD id1, DWORD id2);
BOOL WINAPI ZelClientExt_OnPacket(DWORD id1, DWORD id2, DWORD packet_type, const BYTE* data, DWORD length);
/* Exported as _GetClientsArray@4; always returns 0. */
BOOL WINAPI GetClientsArray(DWORD ignored);

typedef BOOL(WINAPI* PFN_ZelClientExt_InitDll)(DWORD, ZelThreadStarter, ULONG_PTR);
typedef BOOL(WINAPI* PFN_ZelClientExt_InitDllv2)(DWORD, DWORD*, ZelThreadStarter, ULONG_PTR);
typedef BOOL(WINAPI* PFN_ZelClientExt_InitDllv3)(DWORD, DWORD*, const ZelClientExtInitBlock*);
typedef BOOL(WINAPI* PFN_ZelClientExt_FreeDll)(void);
typedef BOOL(WINAPI* PFN_ZelClientExt_Initialize)(DWORD, DWORD, DWORD, const BYTE*, DWORD);
typedef BOOL(WINAPI* PFN_ZelClientExt_Shutdown)(DWORD, DWORD);
typedef BOOL(WINAPI* PFN_ZelClientExt_Free)(DWORD, DWORD);
typedef BOOL(WINAPI* PFN_ZelClientExt_ReloadSettings)(DWORD, DWORD);
typedef BOOL(WINAPI* PFN_ZelClientExt_OnPacket)(DWORD, DWORD, DWORD, const BYTE*, DWORD);
typedef BOOL(WINAPI* PFN_GetClientsArray)(DWORD);

#ifdef __cplusplus
}
#endif

#endif /* ZELUPDATER_ZELCLIENTEXT_H */
