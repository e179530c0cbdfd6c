#include "runtime/TextConversion.h"

#include "runtime/UnicodeString.h"

#include <climits>
#include <cwchar>

namespace OrbRT
{

BOOL ToMultiByte(const wchar_t* text, CBuffer& out, UINT codePage) noexcept
{
    if (text == nullptr || codePage == CUnicodeString::kDefaultCodePage)
        return FALSE;
    // An explicit length, and a terminator written here: the platform's
    // conversion of -1 cannot be trusted to end its output with a NUL.
    const size_t length = wcslen(text);
    if (length == 0 || length > static_cast<size_t>(INT_MAX))
        return FALSE;
    const int wideLength = static_cast<int>(length);
    const int count = WideCharToMultiByte(codePage, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
    if (count <= 0 || count == INT_MAX)
        return FALSE;
    CBuffer converted;
    if (!converted.Allocate(static_cast<DWORD>(count) + 1))
        return FALSE;
    char* const bytes = reinterpret_cast<char*>(converted.GetData());
    if (WideCharToMultiByte(codePage, 0, text, wideLength, bytes, count, nullptr, nullptr) != count)
        return FALSE;
    bytes[count] = '\0';
    out.Swap(converted);
    return TRUE;
}

}  // namespace OrbRT
