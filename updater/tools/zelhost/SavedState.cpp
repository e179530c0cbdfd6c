/*
 * Turns the values under a host key's update\state registry key into one line of text and picks
 * out the download job id on the way. DescribeSavedState walks a fixed table and hands each entry
 * to ReadValue, which reads it according to its kind. The two talk through GetLastError:
 * ERROR_FILE_NOT_FOUND means a value to leave out, any other error ends the walk. Word and Utf8
 * then shape each text for the line.
 */
#include "SavedState.h"

#include "runtime/Registry.h"
#include "runtime/StringList.h"
#include "runtime/UnicodeString.h"

namespace ZelHost
{
namespace
{

enum class EKind
{
    Text,
    List,
    Number,
};

struct SavedValue
{
    const wchar_t* name;
    EKind kind;
};

// The values in the order the extension writes them.
constexpr SavedValue kValues[] = {
    {L"Version", EKind::Text},         {L"Url", EKind::Text},
    {L"ExtraCertUrls", EKind::List},   {L"FileSize", EKind::Number},
    {L"DownloadJobId", EKind::Text},   {L"DownloadedFile", EKind::Text},
    {L"ExtraCertFiles", EKind::List},  {L"DownloadedTime", EKind::Number},
};

std::string Utf8(const std::wstring& text)
{
    // WideCharToMultiByte fails on a length of 0, so an empty text is answered here.
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], size, nullptr, nullptr);
    return narrow;
}

// Reads one value as text; false with ERROR_FILE_NOT_FOUND when it is not there.
bool ReadValue(OrbRT::CRegistry& key, const SavedValue& value, std::wstring& text)
{
    switch (value.kind)
    {
    case EKind::Text:
    {
        OrbRT::CUnicodeString read;
        if (!key.ReadString(value.name, &read, nullptr, FALSE))
            return false;
        text = read.GetString() != nullptr ? read.GetString() : L"";
        return true;
    }
    case EKind::List:
    {
        OrbRT::CStringList list;
        // A missing list can read as a success, so the error code alone tells it from an empty
        // one. Without this reset, a code left by an earlier call could hide a list that exists
        // and is empty.
        SetLastError(ERROR_SUCCESS);
        if (!key.ReadMultiString(value.name, &list))
            return false;
        // A list the extension never wrote reads as empty: leave it out.
        if (GetLastError() == ERROR_FILE_NOT_FOUND && list.IsEmpty())
            return false;
        text.clear();
        for (auto* node = list.GetFirst(); node != nullptr; node = list.GetNext(node))
        {
            if (!text.empty())
                text += L";";
            text += node->m_payload.GetString() != nullptr ? node->m_payload.GetString() : L"";
        }
        return true;
    }
    case EKind::Number:
    {
        ULONGLONG number = 0;
        if (!key.ReadQword(value.name, &number))
            return false;
        text = std::to_wstring(number);
        return true;
    }
    }
    return false;
}

}  // namespace

std::string Word(const std::wstring& text)
{
    // Quotes inside the text are not escaped; only blanks and emptiness decide: 1.2 stays 1.2,
    // while a b becomes "a b".
    if (!text.empty() && text.find_first_of(L" \t") == std::wstring::npos)
        return Utf8(text);
    return "\"" + Utf8(text) + "\"";
}

bool DescribeSavedState(HKEY root, const std::wstring& hostKeyPath, std::string& line, std::wstring& jobId)
{
    // Cleared first because a missing state key returns true below, and must not leave the line or
    // id of an earlier call.
    line.clear();
    jobId.clear();
    OrbRT::CRegistry hive;
    hive.Attach(root, FALSE);
    OrbRT::CRegistry state;
    if (!hive.OpenSubKey((hostKeyPath + L"\\update\\state").c_str(), KEY_READ, &state))
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    for (const SavedValue& value : kValues)
    {
        std::wstring text;
        if (!ReadValue(state, value, text))
        {
            if (GetLastError() == ERROR_FILE_NOT_FOUND)
                continue;
            // The line keeps the values that were read before the failure.
            return false;
        }
        if (std::wstring(value.name) == L"DownloadJobId")
            jobId = text;
        if (!line.empty())
            line += " ";
        line += Utf8(value.name) + "=" + Word(text);
    }
    return true;
}

}  // namespace ZelHost
