/*
 * Each CreateManager call activates BITS out of process through COM, so the calling thread must
 * have initialised COM first; callers share one stateless factory, built on first use.
 */
#include "downloader/BitsManagerFactory.h"

namespace Downloader
{
namespace
{

class CSystemBitsManagerFactory final : public IBitsManagerFactory
{
public:
    HRESULT CreateManager(IBackgroundCopyManager** manager) noexcept override
    {
        return CoCreateInstance(__uuidof(BackgroundCopyManager), nullptr, CLSCTX_LOCAL_SERVER,
                                __uuidof(IBackgroundCopyManager), reinterpret_cast<void**>(manager));
    }
};

}  // namespace

IBitsManagerFactory& GetBitsManagerFactory() noexcept
{
    static CSystemBitsManagerFactory factory;
    return factory;
}

}  // namespace Downloader
