#pragma once

#include "updater/trust/PackageTrust.h"
#include "updater/trust/TrustedSet.h"
#include "updater/trust/VerifyResult.h"

#include "runtime/Handle.h"
#include "runtime/StringList.h"
#include "runtime/UnicodeString.h"

#include <windows.h>

namespace ZelUpdater
{

// Grows the trusted set from certificate files in passes: a file that a pass
// accepts against the set as it then is adds its certificate and is not looked
// at again; passes repeat until one adds nothing, so a file signed by a
// certificate that another file contributes is accepted whatever their order.
// Files that never pass are ignored. Fails only when memory runs out.
[[nodiscard]] BOOL GrowTrustedSet(CTrustedSet* trustedSet, const OrbRT::CStringList& certificateFiles) noexcept;

// Checks a downloaded installer against the built-in certificate and whatever the
// certificate files add to it. The result is whether the check could run; valid
// gives its verdict and result the reason of a rejection. On success with a
// file holder, the installer stays open, shared for reading only, in the holder.
[[nodiscard]] BOOL VerifyInstaller(const wchar_t* installerPath, const BYTE* builtinCertificate,
                                   DWORD builtinCertificateSize, const OrbRT::CStringList& certificateFiles,
                                   OrbRT::CHandle* fileHolder, BOOL* valid, VerifyResult* result) noexcept;

struct InstallerLaunchOptions
{
    BOOL isViewer;
    // The user asked for the installation himself.
    BOOL interactive;
    // The fixed setting that makes every installation of a Viewer interactive.
    BOOL interactiveInstall;
    // Non-zero asks the installer for its own log and an MSI log beside itself.
    DWORD createInstallerLogs;
};

// The installer's command line: the path (quoted when it holds a space), the
// silent switches unless a Viewer installs interactively (a Server always
// installs silently), and the log switches when they are asked for.
[[nodiscard]] BOOL BuildInstallerCommandLine(const wchar_t* installerPath, const InstallerLaunchOptions& options,
                                             OrbRT::CUnicodeString* commandLine) noexcept;

// Starts the installer without a window and without waiting for it. The caller
// holds verifiedFile, the installer that VerifyInstaller opened by
// installerPath in the same operation, until this returns; the process is
// created from installerPath itself, so the file that runs is the file that was
// checked. created receives whether the process was created, error the system
// error of the creation. Fails when no held file or path is given, when the
// process could not be created or when its handles cannot be closed.
[[nodiscard]] BOOL StartInstaller(const OrbRT::CHandle& verifiedFile, const wchar_t* installerPath,
                                  const OrbRT::CUnicodeString& commandLine, BOOL* created, DWORD* error) noexcept;

}  // namespace ZelUpdater
