#include "runtime/TextConversion.h"

#include "runtime/UnicodeString.h"

namespace OrbRT
{

BOOL ToMultiByte(const wchar_t* text, CBuffer& out, UINT codePage) noexcept
{
    if (text == nullptr || codePage == CUnicodeString::kDefaultCodePage)
        return FALSE;
    const int count = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (count <= 1)
        return FALSE;
    CBuffer converted;
    if (!converted.Allocate(static_cast<DWORD>(count)))
        return FALSE;
    if (WideCharToMultiByte(codePage, 0, text, -1, reinterpret_cast<char*>(converted.GetData()), count, nullptr,
                            nullptr) != count)
        return FALSE;
    out.Swap(converted);
    return TRUE;
}

}  // namespace OrbRT
