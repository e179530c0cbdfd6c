#pragma once

#include <string>

namespace ZelHost
{

// Asks the download library of the extension's directory for a job's state and
// progress by its braced id, as the extension polls it, and writes them as
// "id=... state=... bytes=DONE/TOTAL files=DONE/TOTAL" (a total the transfer
// service does not know yet reads "unknown"). Fails with the library's code in
// the line when the library cannot be loaded or the job cannot be queried.
[[nodiscard]] bool DescribeDownloadJob(const std::wstring& downloaderPath, const std::wstring& jobId,
                                       std::string& line);

}  // namespace ZelHost
