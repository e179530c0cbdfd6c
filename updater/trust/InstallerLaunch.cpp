/*
 * Checks an installer's signature against a set of certificates, builds its command line and
 * starts it. VerifyInstaller fills a fresh set with the built-in certificate, lets GrowTrustedSet
 * extend it from the certificate files and then checks the installer. The calls belong in the
 * order verify, build, start, because StartInstaller asks for the open file that VerifyInstaller
 * hands out and for the finished command line.
 */
#include "updater/trust/InstallerLaunch.h"

#include "runtime/Format.h"

#include <cwchar>

namespace ZelUpdater
{
namespace
{

// The quoted path and the log switches each have a buffer of fixed size.
constexpr DWORD kMaxQuotedPathChars = MAX_PATH - 1;
constexpr DWORD kMaxLogSwitchChars = 2047;
constexpr wchar_t kSilentSwitches[] = L" /VERYSILENT /SUPPRESSMSGBOXES";

}  // namespace

BOOL GrowTrustedSet(CTrustedSet* trustedSet, const OrbRT::CStringList& certificateFiles) noexcept
{
    if (trustedSet == nullptr)
        return FALSE;
    // Accepted files are unlinked below, so the passes work on a copy and the caller's list stays
    // whole.
    OrbRT::CStringList candidates;
    if (!candidates.Copy(certificateFiles))
        return FALSE;
    bool added = true;
    // Say the set holds A, file X is signed by B, and file Y is signed by A and contributes B.
    // Pass one rejects X and accepts Y, pass two accepts X, pass three adds nothing and ends the
    // loop. Each repetition needs a removed candidate, so the loop is finite.
    while (added)
    {
        added = false;
        auto* node = candidates.GetFirst();
        while (node != nullptr)
        {
            // Fetched before the node may be deleted.
            auto* const next = candidates.GetNext(node);
            OrbRT::CBuffer certificate;
            VerifyResult result;
            if (VerifyCertificateFile(node->m_payload.GetString(), trustedSet, &certificate, &result))
            {
                if (!trustedSet->Add(certificate.GetData(), certificate.GetSize()))
                    return FALSE;
                candidates.Unlink(node);
                OrbRT::CStringList::DeleteNode(node);
                added = true;
            }
            node = next;
        }
    }
    return TRUE;
}

BOOL VerifyInstaller(const wchar_t* installerPath, const BYTE* builtinCertificate, DWORD builtinCertificateSize,
                     const OrbRT::CStringList& certificateFiles, OrbRT::CHandle* fileHolder, BOOL* valid,
                     VerifyResult* result) noexcept
{
    if (valid == nullptr || result == nullptr)
        return FALSE;
    *valid = FALSE;
    // Made anew for each call, so certificates accepted for one installer do not carry over to the
    // next.
    CTrustedSet trustedSet;
    if (!trustedSet.Add(builtinCertificate, builtinCertificateSize) || !GrowTrustedSet(&trustedSet, certificateFiles))
        return FALSE;
    OrbRT::CHandle file;
    if (VerifySignedFile(installerPath, &trustedSet, nullptr, fileHolder != nullptr ? &file : nullptr, result))
    {
        *valid = TRUE;
        // The caller's holder changes only on a valid verdict; after a rejection it keeps what it
        // had.
        if (fileHolder != nullptr)
            fileHolder->Swap(file);
    }
    return TRUE;
}

BOOL BuildInstallerCommandLine(const wchar_t* installerPath, const InstallerLaunchOptions& options,
                               OrbRT::CUnicodeString* commandLine) noexcept
{
    if (installerPath == nullptr || commandLine == nullptr)
        return FALSE;
    OrbRT::CUnicodeString text;
    if (wcschr(installerPath, L' ') != nullptr)
    {
        if (!OrbRT::Format<kMaxQuotedPathChars>(text, L"\"%ls\"", installerPath))
            return FALSE;
    }
    else if (!text.Assign(installerPath))
    {
        return FALSE;
    }
    const bool interactive = options.isViewer && (options.interactive || options.interactiveInstall);
    if (!interactive && !text.Append(kSilentSwitches))
        return FALSE;
    // The names are appended to the full path: C:\t\a.exe logs to C:\t\a.exe.log and
    // C:\t\a.exe_msi.log.
    if (options.createInstallerLogs != 0 &&
        !OrbRT::AppendFormat<kMaxLogSwitchChars>(text, L" /LOG=\"%ls.log\" /lvx*!+ \"%ls_msi.log\"", installerPath,
                                                 installerPath))
        return FALSE;
    commandLine->Swap(text);
    return TRUE;
}

BOOL StartInstaller(const OrbRT::CHandle& verifiedFile, const wchar_t* installerPath,
                    const OrbRT::CUnicodeString& commandLine, BOOL* created, DWORD* error) noexcept
{
    if (created == nullptr || error == nullptr)
        return FALSE;
    *created = FALSE;
    *error = ERROR_INVALID_PARAMETER;
    if (!verifiedFile.IsValid() || installerPath == nullptr || installerPath[0] == L'\0' || commandLine.IsEmpty())
        return FALSE;
    // CreateProcessW may write into the command line; it gets a copy of its own.
    OrbRT::CUnicodeString writable;
    if (!writable.Assign(commandLine))
    {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return FALSE;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // Named as the application, the verified path is the image that starts: a
    // command line alone makes the system search for its program (the
    // executable's directory before the current one, ".exe" appended).
    *created = CreateProcessW(installerPath, writable.GetBuffer(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                              nullptr, &startup, &process);
    *error = GetLastError();
    if (!*created)
        return FALSE;
    // Closing the handles does not end the installer. Both are closed before the results are
    // combined, so a failure of the first does not leave the second open. In that case the
    // function returns FALSE while created stays TRUE, so created is what tells whether the
    // installer runs.
    const BOOL processClosed = CloseHandle(process.hProcess);
    const BOOL threadClosed = CloseHandle(process.hThread);
    return processClosed && threadClosed;
}

}  // namespace ZelUpdater
