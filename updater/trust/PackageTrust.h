#pragma once

#include "updater/trust/TrustedSet.h"
#include "updater/trust/VerifyResult.h"

#include "runtime/Buffer.h"
#include "runtime/Handle.h"

#include <windows.h>
#include <wincrypt.h>

namespace ZelUpdater
{

// Checks that a file carries a valid Authenticode signature with a legacy time
// stamp and exactly one signer. With a trusted set the signer's certificate must
// be one of it; without one, any signer the system's policy accepts passes. With
// a file holder the file is opened before any check, shared for reading only, so
// nothing can change it between the checks and its use; it moves into the holder
// on success. The signer's DER encoding goes to signerCertificate when one is given.
[[nodiscard]] BOOL VerifySignedFile(const wchar_t* path, const CTrustedSet* trustedSet,
                                    OrbRT::CBuffer* signerCertificate, OrbRT::CHandle* fileHolder,
                                    VerifyResult* result) noexcept;

// The signer's counter-signature must carry a signing time strictly inside the
// signer certificate's validity. A counter-signature that does not decode fails
// without recording an error.
[[nodiscard]] BOOL CheckTimestamp(const CMSG_SIGNER_INFO& signerInfo, PCCERT_CONTEXT signerCertificate,
                                  VerifyResult* result) noexcept;

// A certificate file is a program signed by a trusted certificate that carries,
// as resource 202/1, a second signed program; the certificate that signs the
// inner program is what the file contributes (DER, into certificate).
[[nodiscard]] BOOL VerifyCertificateFile(const wchar_t* path, const CTrustedSet* trustedSet,
                                         OrbRT::CBuffer* certificate, VerifyResult* result) noexcept;

}  // namespace ZelUpdater
