#pragma once

#include <string>
#include <vector>

namespace ZelHost
{

// Runs the extension's own check of a downloaded installer (the built-in
// certificate of this build, grown by the certificate files) and writes its
// verdict: "accepted signer=NAME pinned=built-in|certificate-file" or
// "rejected stage=S code=0xC reason=TEXT". Fails only when the check cannot run.
[[nodiscard]] bool DescribeInstallerCheck(const std::wstring& installer,
                                          const std::vector<std::wstring>& certificateFiles, std::string& line);

}  // namespace ZelHost
