#pragma once

#include <cstdint>

// Thread-start routines of the _beginthreadex shape, as a host hands them to
// the extension. The extension's threads reach BITS through COM, so each
// thread these start enters the multithreaded apartment first.
namespace ZelHost
{

uintptr_t __cdecl StartThreadInApartment(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*),
                                         void* argument, unsigned flags, unsigned* threadId);
// The same, at another address: for hosts that initialise again with another routine.
uintptr_t __cdecl StartThreadInApartmentOther(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*),
                                              void* argument, unsigned flags, unsigned* threadId);

}  // namespace ZelHost
