#pragma once

#include <windows.h>

#include <string>

namespace ZelHost
{

// The update the extension keeps under "<host key>\update\state" of the
// client type's hive, as one line of NAME=VALUE words in the order the
// extension writes them: texts as they are (quoted when empty or holding a
// blank), lists joined with ";", numbers in decimal. Values that are not there
// are left out, so an empty line means no saved update. A state key that does
// not exist is no saved update; one that cannot be read fails with its error.
[[nodiscard]] bool DescribeSavedState(HKEY root, const std::wstring& hostKeyPath, std::string& line,
                                      std::wstring& jobId);

// Text as one word of such a line: UTF-8, in double quotes when it is empty or
// holds a blank.
std::string Word(const std::wstring& text);

}  // namespace ZelHost
