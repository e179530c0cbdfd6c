/*
 * Converts GUIDs to and from braced text, using COM for output and swscanf_s for input. Parsing
 * fills locals first, so out stays untouched on failure.
 */
#include "runtime/Guid.h"

#include <objbase.h>

#include <cstdio>

namespace OrbRT
{

BOOL GuidToString(const GUID& guid, CUnicodeString& out) noexcept
{
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(guid, &text)))
        return FALSE;
    const BOOL assigned = out.Assign(text);
    // COM allocated the text, so it is freed here whether or not Assign succeeded.
    CoTaskMemFree(text);
    return assigned;
}

BOOL StringToGuid(const wchar_t* text, GUID* out) noexcept
{
    if (text == nullptr || out == nullptr)
        return FALSE;
    unsigned int data1 = 0;
    unsigned int data2 = 0;
    unsigned int data3 = 0;
    unsigned int data4High = 0;
    unsigned long long data4Low = 0;
    if (swscanf_s(text, L"{%X-%X-%X-%X-%llX}", &data1, &data2, &data3, &data4High, &data4Low) != 5)
    {
        SetLastError(ERROR_BAD_FORMAT);
        return FALSE;
    }
    out->Data1 = data1;
    out->Data2 = static_cast<unsigned short>(data2);
    out->Data3 = static_cast<unsigned short>(data3);
    out->Data4[0] = static_cast<unsigned char>(data4High >> 8);
    out->Data4[1] = static_cast<unsigned char>(data4High);
    // The last group is one 48-bit number, stored highest byte first: for 0123456789AB, i = 0
    // shifts by 40 and stores 01, and i = 5 stores AB.
    for (int i = 0; i < 6; ++i)
        out->Data4[2 + i] = static_cast<unsigned char>(data4Low >> (8 * (5 - i)));
    return TRUE;
}

}  // namespace OrbRT
