/*
 * Wraps a thread's start routine so that the new thread enters the COM apartment before the
 * routine runs and leaves it afterwards. The routine and its argument travel in a small heap
 * record, which the new thread takes over.
 */
#include "HostThreads.h"

#include <objbase.h>
#include <process.h>

#include <new>

namespace ZelHost
{
namespace
{

struct StartRecord
{
    unsigned(__stdcall* start)(void*);
    void* argument;
};

unsigned __stdcall RunInApartment(void* argument)
{
    // Copied and freed before the routine runs, so nothing leaks if that routine ends the thread
    // without returning.
    const StartRecord record = *static_cast<StartRecord*>(argument);
    delete static_cast<StartRecord*>(argument);
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const unsigned result = record.start(record.argument);
    // Only a successful initialisation, S_FALSE included, may be balanced with CoUninitialize.
    if (SUCCEEDED(initialized))
        CoUninitialize();
    return result;
}

}  // namespace

uintptr_t __cdecl StartThreadInApartment(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*),
                                         void* argument, unsigned flags, unsigned* threadId)
{
    auto* record = new (std::nothrow) StartRecord{start, argument};
    if (record == nullptr)
        return 0;
    const uintptr_t thread = _beginthreadex(security, stackSize, &RunInApartment, record, flags, threadId);
    // No thread was created to take over the record, so it is still owned here.
    if (thread == 0)
        delete record;
    return thread;
}

uintptr_t __cdecl StartThreadInApartmentOther(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*),
                                              void* argument, unsigned flags, unsigned* threadId)
{
    return StartThreadInApartment(security, stackSize, start, argument, flags, threadId);
}

}  // namespace ZelHost
