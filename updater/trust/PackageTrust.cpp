/*
 * Checks the embedded signature of a program file and obtains certificates from signed files that
 * carry another program as a resource. VerifySignedFile goes through the system's policy, the
 * number of signers, CheckTimestamp and the trusted set, and stops at the first that fails.
 * VerifyCertificateFile uses it twice: on the outer file against the set, then on the carried
 * program without a set, to learn who signed that one. The path-based system calls reopen the file
 * by name, so handles that share reading only are held open to keep its content the same between
 * steps.
 */
#include "updater/trust/PackageTrust.h"

#include "updater/trust/ScopedHandle.h"

#include "runtime/SystemFunctions.h"
#include "runtime/UnicodeString.h"

#include <softpub.h>
#include <wintrust.h>

#include <cstring>

namespace ZelUpdater
{
namespace
{

// CryptoAPI takes the certificate and the message encoding combined in one value.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Type and name under which a certificate file carries its inner program; both are integer
// identifiers, hence MAKEINTRESOURCEW.
constexpr WORD kCertificateResourceType = 202;
constexpr WORD kCertificateResourceId = 1;

// WinVerifyTrust with the updater's policy: no user interface, revocation for
// the whole chain except the root. The state is released again at once.
LONG CheckTrustPolicy(const wchar_t* path) noexcept
{
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path;

    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // WinVerifyTrust takes INVALID_HANDLE_VALUE to mean that there is no interactive user.
    const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG status = WinVerifyTrust(noWindow, &action, &data);
    // The closing call must get the same data, because the first call stored the handle of its
    // state there. Its return value is not used, so status remains the verdict.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(noWindow, &action, &data);
    return status;
}

// The first signer's information of a signed message, in a block of its own.
BOOL ReadSignerInfo(HCRYPTMSG message, OrbRT::CBuffer* block) noexcept
{
    // The first call only asks for the size. The structure read by the second contains pointers
    // into the same block, so the block has to outlive every use of the signer information.
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size))
        return FALSE;
    if (!block->Allocate(size) || !CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, block->GetData(), &size))
        return FALSE;
    // The caller views the block as a CMSG_SIGNER_INFO, so a shorter one would be read past its
    // end. The error is set by hand because the caller records GetLastError.
    if (size < sizeof(CMSG_SIGNER_INFO))
    {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyBytes(const void* data, DWORD size, OrbRT::CBuffer* target) noexcept
{
    // Filled aside and swapped in at the end, so a failed allocation leaves target unchanged.
    OrbRT::CBuffer copy;
    if (!copy.Allocate(size))
        return FALSE;
    memcpy(copy.GetData(), data, size);
    target->Swap(copy);
    return TRUE;
}

uint64_t ToUInt64(const FILETIME& time) noexcept
{
    // Makes the two halves comparable as one number: high 1 and low 5 give 4294967301.
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The first value of an attribute decoded as structType into a block of its own.
BOOL DecodeAttribute(const CRYPT_ATTRIBUTE& attribute, const char* structType, OrbRT::CBuffer* block) noexcept
{
    // Only the first value counts; an attribute without one is a failure.
    if (attribute.cValue == 0 || attribute.rgValue == nullptr)
        return FALSE;
    const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
    DWORD size = 0;
    if (!CryptDecodeObject(kEncoding, structType, value.pbData, value.cbData, 0, nullptr, &size))
        return FALSE;
    return block->Allocate(size) &&
           CryptDecodeObject(kEncoding, structType, value.pbData, value.cbData, 0, block->GetData(), &size);
}

// Gives the first match or null. The pointer leads into the caller's array and is valid only as
// long as that is.
const CRYPT_ATTRIBUTE* FindAttribute(const CRYPT_ATTRIBUTES& attributes, const char* objectId) noexcept
{
    for (DWORD i = 0; i < attributes.cAttr; ++i)
    {
        if (attributes.rgAttr[i].pszObjId != nullptr && strcmp(attributes.rgAttr[i].pszObjId, objectId) == 0)
            return &attributes.rgAttr[i];
    }
    return nullptr;
}

// Reads the certificate resource out of a program loaded as data only, so none
// of its code runs.
BOOL ReadCertificateResource(const wchar_t* path, OrbRT::CBuffer* bytes, VerifyResult* result) noexcept
{
    CModuleHandle module;
    module.Reset(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE));
    if (!module.IsSet())
    {
        result->RecordLastError();
        return FALSE;
    }
    const HRSRC resource = FindResourceW(module.Get(), MAKEINTRESOURCEW(kCertificateResourceId),
                                         MAKEINTRESOURCEW(kCertificateResourceType));
    // After a failed search LoadResource is not called, so the error recorded below is still that
    // of FindResourceW.
    const HGLOBAL loaded = resource != nullptr ? LoadResource(module.Get(), resource) : nullptr;
    if (loaded == nullptr)
    {
        result->RecordLastError();
        return FALSE;
    }
    // This memory belongs to the loaded module and is valid only while it stays loaded, which is
    // why the bytes are copied out.
    const void* data = LockResource(loaded);
    const DWORD size = SizeofResource(module.Get(), resource);
    if (data == nullptr || size == 0)
    {
        result->RecordRule(VerifyResult::kRuleResourceEmpty);
        return FALSE;
    }
    if (!CopyBytes(data, size, bytes))
    {
        result->Record(VerifyResult::kStageInternal, VerifyResult::kResourceNotCopied);
        return FALSE;
    }
    return TRUE;
}

// A program file of the temporary directory that is deleted, closed first, when
// the check that made it ends.
class CTemporaryProgram
{
public:
    CTemporaryProgram() noexcept = default;
    ~CTemporaryProgram()
    {
        // The handle does not share deletion, so DeleteFileW would fail while it is open.
        m_file.Close();
        if (!m_path.IsEmpty())
        {
            // The destructor runs while a failed check returns; restoring the code keeps the
            // deletion from replacing the error that the caller may want to read.
            const DWORD lastError = GetLastError();
            DeleteFileW(m_path.GetString());
            SetLastError(lastError);
        }
    }
    // A copy would delete the same file a second time.
    CTemporaryProgram(const CTemporaryProgram&) = delete;
    CTemporaryProgram& operator=(const CTemporaryProgram&) = delete;

    // A fresh, empty file "<temporary name>.exe" (or "... (n).exe" when taken).
    BOOL Reserve() noexcept
    {
        OrbRT::CUnicodeString name;
        if (!OrbRT::GetTempFileName(&name, L"", nullptr, 0))
            return FALSE;
        // GetTempFileNameW created the file without the extension; only the name is wanted.
        if (!DeleteFileW(name.GetString()) || !name.Append(L".exe"))
            return FALSE;
        // Once m_path is set, the destructor has a file to delete.
        return OrbRT::CreateUniqueFile(name.GetString(), &m_path);
    }

    // Writes bytes and reads them back through a second, read-only opening that
    // stays open (shared for reading only) until the program is deleted.
    BOOL WriteAndReadBack(const OrbRT::CBuffer& bytes, VerifyResult* result) noexcept
    {
        {
            // This handle has to close at the end of the inner block: the opening below shares
            // reading only and would fail while a handle with write access exists.
            OrbRT::CHandle file(CreateFileW(m_path.GetString(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file.IsValid() || !WriteAll(file.GetHandle(), bytes) || !FlushFileBuffers(file.GetHandle()))
            {
                result->RecordLastError();
                return FALSE;
            }
        }
        // Between the two openings another process could change the file, so its content is
        // compared only after this handle keeps writers out.
        OrbRT::CHandle file(CreateFileW(m_path.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        OrbRT::CBuffer readBack;
        DWORD readLength = 0;
        if (!file.IsValid() || !ReadAll(file.GetHandle(), &readBack, &readLength))
        {
            result->RecordLastError();
            return FALSE;
        }
        m_file.Swap(file);
        // The lengths are compared first, so memcmp runs only over bytes that both buffers have.
        if (readLength != bytes.GetSize() || memcmp(readBack.GetData(), bytes.GetData(), readLength) != 0)
        {
            result->RecordRule(VerifyResult::kRuleResourceMismatch);
            return FALSE;
        }
        return TRUE;
    }

    const wchar_t* GetPath() const noexcept { return m_path.GetString(); }

private:
    static BOOL WriteAll(HANDLE file, const OrbRT::CBuffer& bytes) noexcept
    {
        DWORD done = 0;
        // WriteFile may report fewer bytes than asked for, so the loop goes on from where the last
        // call stopped.
        while (done < bytes.GetSize())
        {
            DWORD written = 0;
            if (!WriteFile(file, bytes.GetData() + done, bytes.GetSize() - done, &written, nullptr))
                return FALSE;
            done += written;
        }
        return TRUE;
    }

    // Reads up to one byte more than the file had, so that a file grown meanwhile shows as different.
    static BOOL ReadAll(HANDLE file, OrbRT::CBuffer* buffer, DWORD* length) noexcept
    {
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(file, &size))
            return FALSE;
        // A size of 4294967295 is refused as well, because the extra byte below would wrap the
        // capacity to 0.
        if (size.QuadPart >= MAXDWORD)
        {
            SetLastError(ERROR_FILE_TOO_LARGE);
            return FALSE;
        }
        // For a file of 100 bytes the capacity is 101: the loop reads 100, then gets 0 and stops
        // with a length of 100. Had the file grown, the length would be 101 and the comparison of
        // lengths would fail.
        const DWORD capacity = static_cast<DWORD>(size.QuadPart) + 1;
        if (!buffer->Allocate(capacity))
            return FALSE;
        DWORD done = 0;
        while (done < capacity)
        {
            DWORD read = 0;
            if (!ReadFile(file, buffer->GetData() + done, capacity - done, &read, nullptr))
                return FALSE;
            // A successful read of 0 bytes is the end of the file.
            if (read == 0)
                break;
            done += read;
        }
        *length = done;
        return TRUE;
    }

    OrbRT::CUnicodeString m_path;
    OrbRT::CHandle m_file;
};

}  // namespace

BOOL VerifySignedFile(const wchar_t* path, const CTrustedSet* trustedSet, OrbRT::CBuffer* signerCertificate,
                      OrbRT::CHandle* fileHolder, VerifyResult* result) noexcept
{
    if (result == nullptr || path == nullptr)
        return FALSE;

    OrbRT::CHandle file;
    // Opened before the first check, so that nobody can write to or delete the file while the
    // calls below open it again by its path. Without a holder the file is not held, and keeping it
    // unchanged is up to the caller.
    if (fileHolder != nullptr)
    {
        OrbRT::CHandle opened(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!opened.IsValid())
        {
            result->RecordLastError();
            return FALSE;
        }
        file.Swap(opened);
    }

    // WinVerifyTrust returns its status directly, with 0 for success, so the status is recorded
    // instead of GetLastError.
    const LONG policyStatus = CheckTrustPolicy(path);
    if (policyStatus != 0)
    {
        result->Record(VerifyResult::kStageSystem, static_cast<DWORD>(policyStatus));
        return FALSE;
    }
    result->Clear();

    CCertStore store;
    CCryptMsg message;
    // Asks only for a signature embedded in the file. The store receives the certificates that
    // came with it, and the message is the source of the signer information below.
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, store.Receive(),
                          message.Receive(), nullptr))
    {
        result->RecordRule(VerifyResult::kRuleNoSignature);
        return FALSE;
    }

    DWORD signerCount = 0;
    DWORD countSize = sizeof(signerCount);
    if (!CryptMsgGetParam(message.Get(), CMSG_SIGNER_COUNT_PARAM, 0, &signerCount, &countSize))
    {
        result->RecordLastError();
        return FALSE;
    }
    if (signerCount == 0)
    {
        result->RecordRule(VerifyResult::kRuleNoSignature);
        return FALSE;
    }
    // The code below reads the signer at index 0 only, so a second signer would go unchecked.
    if (signerCount > 1)
    {
        result->RecordRule(VerifyResult::kRuleSeveralSigners);
        return FALSE;
    }

    OrbRT::CBuffer signerInfoBlock;
    if (!ReadSignerInfo(message.Get(), &signerInfoBlock))
    {
        result->RecordLastError();
        return FALSE;
    }
    const auto& signerInfo = *reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfoBlock.GetData());

    // CERT_FIND_SUBJECT_CERT looks a certificate up by issuer and serial number, so the other
    // fields stay zero. Both blobs point into signerInfoBlock.
    CERT_INFO subject = {};
    subject.Issuer = signerInfo.Issuer;
    subject.SerialNumber = signerInfo.SerialNumber;
    CCertContext signer;
    signer.Reset(CertFindCertificateInStore(store.Get(), kEncoding, 0, CERT_FIND_SUBJECT_CERT, &subject, nullptr));
    if (!signer.IsSet())
    {
        result->RecordLastError();
        return FALSE;
    }

    if (!CheckTimestamp(signerInfo, signer.Get(), result))
        return FALSE;

    const BYTE* const encoding = signer.Get()->pbCertEncoded;
    const DWORD encodingSize = signer.Get()->cbCertEncoded;
    // The set is asked for the whole encoded certificate, not for a name. A null set skips this
    // step, which VerifyCertificateFile uses for the inner program.
    if (trustedSet != nullptr && !trustedSet->Contains(encoding, encodingSize))
    {
        result->RecordRule(VerifyResult::kRuleSignerNotTrusted);
        return FALSE;
    }

    if (signerCertificate != nullptr && !CopyBytes(encoding, encodingSize, signerCertificate))
        return FALSE;

    // Handed over only after all checks have passed; on an earlier return the local handle closes
    // the file.
    if (fileHolder != nullptr)
        fileHolder->Swap(file);
    result->Clear();
    return TRUE;
}

// Follows the signer's countersignature to its signing time and compares that with the validity
// period of the signer's certificate. The current time plays no part here, so a certificate that
// has expired since the signing still passes this step.
BOOL CheckTimestamp(const CMSG_SIGNER_INFO& signerInfo, PCCERT_CONTEXT signerCertificate,
                    VerifyResult* result) noexcept
{
    if (result == nullptr || signerCertificate == nullptr || signerCertificate->pCertInfo == nullptr)
        return FALSE;

    // A countersignature is added after the signing, so it stands among the unauthenticated
    // attributes. A timestamp stored under another identifier, as RFC 3161 tokens are, counts as
    // none.
    const CRYPT_ATTRIBUTE* counterSignature = FindAttribute(signerInfo.UnauthAttrs, szOID_RSA_counterSign);
    if (counterSignature == nullptr)
    {
        result->RecordRule(VerifyResult::kRuleNoCounterSignature);
        return FALSE;
    }
    OrbRT::CBuffer counterSignerBlock;
    if (!DecodeAttribute(*counterSignature, PKCS7_SIGNER_INFO, &counterSignerBlock))
        return FALSE;
    const auto& counterSigner = *reinterpret_cast<const CMSG_SIGNER_INFO*>(counterSignerBlock.GetData());

    // Taken from the authenticated attributes, which the countersigner's own signature covers.
    const CRYPT_ATTRIBUTE* signingTimeAttribute = FindAttribute(counterSigner.AuthAttrs, szOID_RSA_signingTime);
    FILETIME signingTime = {};
    DWORD signingTimeSize = sizeof(signingTime);
    if (signingTimeAttribute == nullptr || signingTimeAttribute->cValue == 0 ||
        !CryptDecodeObject(kEncoding, szOID_RSA_signingTime, signingTimeAttribute->rgValue[0].pbData,
                           signingTimeAttribute->rgValue[0].cbData, 0, &signingTime, &signingTimeSize))
    {
        result->RecordRule(VerifyResult::kRuleNoSigningTime);
        return FALSE;
    }

    const uint64_t time = ToUInt64(signingTime);
    const CERT_INFO& validity = *signerCertificate->pCertInfo;
    // Both limits are excluded: with a validity from 1000 to 2000, the times 1001 and 1999 pass
    // while 1000 and 2000 are refused.
    if (time <= ToUInt64(validity.NotBefore) || time >= ToUInt64(validity.NotAfter))
    {
        result->RecordRule(VerifyResult::kRuleSigningTimeOutsideValidity);
        return FALSE;
    }

    result->Clear();
    return TRUE;
}

// The outer signature must come from a signer in the set; the certificate handed out is that of
// the inner program's signer. This is how a signer in the set vouches for a new one, and
// GrowTrustedSet adds the result.
BOOL VerifyCertificateFile(const wchar_t* path, const CTrustedSet* trustedSet, OrbRT::CBuffer* certificate,
                           VerifyResult* result) noexcept
{
    if (path == nullptr || trustedSet == nullptr || certificate == nullptr || result == nullptr)
        return FALSE;
    // Emptied first, so a failed check does not leave an earlier certificate in the buffer.
    certificate->Free();

    // Held until the function returns, so the resource is read from the same content whose
    // signature was checked.
    OrbRT::CHandle heldFile;
    if (!VerifySignedFile(path, trustedSet, nullptr, &heldFile, result))
        return FALSE;

    OrbRT::CBuffer innerProgram;
    if (!ReadCertificateResource(path, &innerProgram, result))
        return FALSE;

    // The signature checks take a path, so the inner program needs a file of its own for as long
    // as this function runs.
    CTemporaryProgram temporary;
    if (!temporary.Reserve())
    {
        result->RecordLastError();
        return FALSE;
    }
    if (!temporary.WriteAndReadBack(innerProgram, result))
        return FALSE;

    // No set is given because the inner signer is the one about to be introduced and need not be
    // in it yet. No holder is needed either, as temporary keeps the file open itself.
    if (!VerifySignedFile(temporary.GetPath(), nullptr, certificate, nullptr, result))
        return FALSE;
    result->Clear();
    return TRUE;
}

}  // namespace ZelUpdater
