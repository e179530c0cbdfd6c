/*
 * Runs the updater's own installer verification and turns the outcome into one line of text. The
 * built-in certificate and the given certificate files form the set of accepted signers. A
 * rejection is reported with its stage, code and a readable reason; after an acceptance the signer
 * is read in a second pass, to name it and to tell which source it matches.
 */
#include "InstallerCheck.h"

#include "SavedState.h"

#include "updater/trust/BuiltinCertificate.h"
#include "updater/trust/InstallerLaunch.h"
#include "updater/trust/PackageTrust.h"
#include "updater/trust/ScopedHandle.h"

#include "runtime/Buffer.h"
#include "runtime/StringList.h"

#include <wincrypt.h>

#include <cstdio>
#include <cstring>

namespace ZelHost
{
namespace
{

using ZelUpdater::VerifyResult;

// Takes the encoded certificate and returns its simple display name, or an empty string if the
// encoding cannot be parsed. Names longer than the 256-character buffer, terminator included, are
// cut.
std::wstring SignerName(const OrbRT::CBuffer& encoding)
{
    ZelUpdater::CCertContext certificate;
    certificate.Reset(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, encoding.GetData(),
                                                   encoding.GetSize()));
    if (!certificate.IsSet())
        return std::wstring();
    wchar_t name[256] = {};
    CertGetNameStringW(certificate.Get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    return name;
}

// Covers rule numbers only, which are not system error codes; an unknown rule gives an empty text.
const wchar_t* RuleText(DWORD rule)
{
    switch (rule)
    {
    case VerifyResult::kRuleResourceEmpty:
        return L"the certificate file carries no program";
    case VerifyResult::kRuleResourceMismatch:
        return L"the certificate file's program changed on its way to disk";
    case VerifyResult::kRuleNoSignature:
        return L"no signature";
    case VerifyResult::kRuleSignerNotTrusted:
        return L"the signer is none of the pinned certificates";
    case VerifyResult::kRuleNoCounterSignature:
        return L"no time stamp";
    case VerifyResult::kRuleNoSigningTime:
        return L"the time stamp holds no signing time";
    case VerifyResult::kRuleSigningTimeOutsideValidity:
        return L"time-stamped outside the signer certificate's validity";
    case VerifyResult::kRuleSeveralSigners:
        return L"more than one signer";
    }
    return L"";
}

// The system's own text of an error, without its line break. Wine has no
// texts for the trust results, so the common ones are given here as Windows
// words them.
std::wstring SystemText(DWORD code)
{
    wchar_t text[512] = {};
    // Inserts are ignored because no arguments are passed for placeholders such as %1. On failure
    // the length is 0, so the message is empty and the fixed texts below are tried.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, text, 512, nullptr);
    std::wstring message(text, length);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    if (!message.empty())
        return message;
    // The trust constants are signed HRESULT values, so the unsigned code is cast back to match
    // them.
    switch (static_cast<HRESULT>(code))
    {
    case TRUST_E_BAD_DIGEST:
        return L"The digital signature of the object did not verify.";
    case TRUST_E_NOSIGNATURE:
        return L"No signature was present in the subject.";
    case CERT_E_EXPIRED:
        return L"A required certificate is not within its validity period.";
    }
    return message;
}

// The same code field has two meanings: at the rule stage it is a rule number, at other stages a
// system error. The stage therefore decides which text lookup is used.
std::string Rejection(const VerifyResult& result)
{
    char code[16];
    snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result.GetCode()));
    const std::wstring reason =
        result.GetStage() == VerifyResult::kStageRule ? RuleText(result.GetCode()) : SystemText(result.GetCode());
    return "rejected stage=" + std::to_string(result.GetStage()) + " code=" + code + " reason=" + Word(reason);
}

}  // namespace

// The return value says whether the check could be carried out, not whether the installer passed.
// A rejected installer returns true with a line starting "rejected"; on false the line is left as
// it was.
bool DescribeInstallerCheck(const std::wstring& installer, const std::vector<std::wstring>& certificateFiles,
                            std::string& line)
{
    OrbRT::CBuffer builtin;
    OrbRT::CStringList files;
    if (!ZelUpdater::CopyBuiltinCertificate(&builtin))
        return false;
    for (const std::wstring& file : certificateFiles)
    {
        if (!files.Add(file.c_str()))
            return false;
    }
    BOOL valid = FALSE;
    VerifyResult result;
    // Two answers come back: the call's own success, and in valid the verdict on the file.
    if (!ZelUpdater::VerifyInstaller(installer.c_str(), builtin.GetData(), builtin.GetSize(), files, nullptr, &valid,
                                     &result))
        return false;
    if (!valid)
    {
        line = Rejection(result);
        return true;
    }
    // Accepted: the signer passed every rule; read it once more to name it.
    OrbRT::CBuffer signer;
    VerifyResult signerResult;
    if (!ZelUpdater::VerifySignedFile(installer.c_str(), nullptr, &signer, nullptr, &signerResult))
        return false;
    // Sizes are compared first so that memcmp cannot read past a shorter signer. The whole
    // encodings must match, not just the names.
    const bool builtinSigner =
        signer.GetSize() == builtin.GetSize() && memcmp(signer.GetData(), builtin.GetData(), builtin.GetSize()) == 0;
    // The time stamp text is fixed because this point is reached only after acceptance. A signer
    // that is not the built-in one is put down to the certificate files by elimination.
    line = "accepted signer=" + Word(SignerName(signer)) + " timestamp=valid pinned=" +
           (builtinSigner ? "built-in" : "certificate-file");
    return true;
}

}  // namespace ZelHost
