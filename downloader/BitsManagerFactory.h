#pragma once

#include <windows.h>

#include <bits.h>

namespace Downloader
{

// Where the library gets its BITS managers from. Each call creates a new
// manager object; CSharedBitsManager decides which ones are kept.
class IBitsManagerFactory
{
public:
    virtual HRESULT CreateManager(IBackgroundCopyManager** manager) noexcept = 0;

protected:
    ~IBitsManagerFactory() = default;
};

// The factory of this build: the shipped library links the one that asks the
// system's service; a test build links its own to hand out fake managers for
// what the test platform's BITS lacks.
IBitsManagerFactory& GetBitsManagerFactory() noexcept;

}  // namespace Downloader
