#pragma once

#include <windows.h>
#include <wincrypt.h>

namespace ZelUpdater
{

// Owns one CryptoAPI handle or module; the traits name its empty value and its
// closer. Closing keeps the thread's last error, so a failure can still be
// recorded after the cleanup.
template <class Traits>
class TScopedHandle
{
public:
    using Type = typename Traits::Type;

    TScopedHandle() noexcept = default;
    ~TScopedHandle() { Close(); }
    TScopedHandle(const TScopedHandle&) = delete;
    TScopedHandle& operator=(const TScopedHandle&) = delete;

    void Close() noexcept
    {
        if (m_handle != Type())
        {
            const DWORD lastError = GetLastError();
            Traits::Close(m_handle);
            SetLastError(lastError);
            m_handle = Type();
        }
    }

    // For a function that fills in the handle; the old one is closed first.
    Type* Receive() noexcept
    {
        Close();
        return &m_handle;
    }
    void Reset(Type handle) noexcept
    {
        Close();
        m_handle = handle;
    }

    Type Get() const noexcept { return m_handle; }
    bool IsSet() const noexcept { return m_handle != Type(); }

private:
    Type m_handle = Type();
};

struct CertStoreTraits
{
    using Type = HCERTSTORE;
    static void Close(Type store) noexcept { CertCloseStore(store, 0); }
};

struct CryptMsgTraits
{
    using Type = HCRYPTMSG;
    static void Close(Type message) noexcept { CryptMsgClose(message); }
};

struct CertContextTraits
{
    using Type = PCCERT_CONTEXT;
    static void Close(Type context) noexcept { CertFreeCertificateContext(context); }
};

struct ModuleTraits
{
    using Type = HMODULE;
    static void Close(Type module) noexcept { FreeLibrary(module); }
};

using CCertStore = TScopedHandle<CertStoreTraits>;
using CCryptMsg = TScopedHandle<CryptMsgTraits>;
using CCertContext = TScopedHandle<CertContextTraits>;
using CModuleHandle = TScopedHandle<ModuleTraits>;

}  // namespace ZelUpdater
