/*
 * Drives CheckTimestamp with signer information assembled in memory instead of a signed file.
 * CounterSigner encodes one counter-signature, Check wraps a list of them as unauthenticated
 * attributes and makes the call, and the tests compare both the return value and the packed error
 * record. The signing times are derived from the validity of the fixture certificate, so the cases
 * hold whatever dates it carries.
 */
#include "updater/trust/PackageTrust.h"

#include "trust_fixtures.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

#include <vector>

namespace ZelUpdater
{
namespace
{

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Signing times are encoded to the second.
constexpr uint64_t kSecond = 10000000;

// Calls the encoder twice, first for the size and then for the bytes. An empty vector means
// failure, which the tests assert against before they use an encoding.
std::vector<BYTE> Encode(const char* structType, const void* value)
{
    DWORD size = 0;
    if (!CryptEncodeObject(kEncoding, structType, value, nullptr, &size))
        return {};
    std::vector<BYTE> encoded(size);
    if (!CryptEncodeObject(kEncoding, structType, value, encoded.data(), &size))
        return {};
    // The first call may report more than the second one writes, so the vector is cut to the final
    // size.
    encoded.resize(size);
    return encoded;
}

// Joins the two halves into one count of 100-nanosecond units, so that times can be added and
// compared as plain integers.
uint64_t ToUInt64(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME ToFileTime(uint64_t time)
{
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(time);
    fileTime.dwHighDateTime = static_cast<DWORD>(time >> 32);
    return fileTime;
}

// Signer information built by hand around the publisher's certificate, with the
// counter-signatures a test asks for.
class CheckTimestampTest : public ::testing::Test
{
protected:
    // A fatal failure here skips the test body, so the tests can use m_certificate without
    // checking it.
    void SetUp() override
    {
        const std::vector<BYTE> publisher = ReadFixture(L"publisher.der");
        ASSERT_FALSE(publisher.empty());
        m_certificate = CertCreateCertificateContext(kEncoding, publisher.data(), static_cast<DWORD>(publisher.size()));
        ASSERT_NE(nullptr, m_certificate);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no context to free.
        if (m_certificate != nullptr)
            CertFreeCertificateContext(m_certificate);
    }

    // The encoding of a counter-signer, with a signing time when one is given.
    std::vector<BYTE> CounterSigner(const FILETIME* signingTime)
    {
        // The structures below hold only pointers, so this buffer, the blob and the signature must
        // live until the final Encode. It is declared outside the if block for that reason.
        std::vector<BYTE> time;
        CRYPT_ATTR_BLOB timeBlob = {};
        CRYPT_ATTRIBUTE timeAttribute = {const_cast<char*>(szOID_RSA_signingTime), 1, &timeBlob};
        CMSG_SIGNER_INFO counter = {};
        counter.dwVersion = 1;
        // Issuer and serial number are borrowed from the certificate context, not copied.
        counter.Issuer = m_certificate->pCertInfo->Issuer;
        counter.SerialNumber = m_certificate->pCertInfo->SerialNumber;
        counter.HashAlgorithm.pszObjId = const_cast<char*>(szOID_NIST_sha256);
        counter.HashEncryptionAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_RSA);
        BYTE signature[16] = {1, 2, 3};
        counter.EncryptedHash.cbData = sizeof(signature);
        counter.EncryptedHash.pbData = signature;
        // Without a time the authenticated attributes stay empty, which gives a counter-signature
        // that decodes but has no signing time.
        if (signingTime != nullptr)
        {
            time = Encode(szOID_RSA_signingTime, signingTime);
            timeBlob.cbData = static_cast<DWORD>(time.size());
            timeBlob.pbData = time.data();
            counter.AuthAttrs.cAttr = 1;
            counter.AuthAttrs.rgAttr = &timeAttribute;
        }
        return Encode(PKCS7_SIGNER_INFO, &counter);
    }

    // Checks signer information whose unauthenticated attributes are
    // counter-signatures with the given encodings, in order.
    BOOL Check(const std::vector<std::vector<BYTE>>& counterSignatures, VerifyResult* result)
    {
        // Both vectors get their full size up front, because each attribute keeps the address of
        // its blob and a later reallocation would leave it dangling.
        std::vector<CRYPT_ATTR_BLOB> blobs(counterSignatures.size());
        std::vector<CRYPT_ATTRIBUTE> attributes(counterSignatures.size());
        for (size_t i = 0; i < counterSignatures.size(); ++i)
        {
            blobs[i].cbData = static_cast<DWORD>(counterSignatures[i].size());
            blobs[i].pbData = const_cast<BYTE*>(counterSignatures[i].data());
            attributes[i] = {const_cast<char*>(szOID_RSA_counterSign), 1, &blobs[i]};
        }
        // Everything but the unauthenticated attributes stays zero; an empty list gives an
        // attribute count of 0.
        CMSG_SIGNER_INFO signer = {};
        signer.UnauthAttrs.cAttr = static_cast<DWORD>(attributes.size());
        signer.UnauthAttrs.rgAttr = attributes.data();
        return CheckTimestamp(signer, m_certificate, result);
    }

    // Owned by the fixture: created in SetUp and freed in TearDown.
    PCCERT_CONTEXT m_certificate = nullptr;
};

TEST_F(CheckTimestampTest, SigningTimeMustLieStrictlyInsideTheValidity)
{
    const uint64_t notBefore = ToUInt64(m_certificate->pCertInfo->NotBefore);
    const uint64_t notAfter = ToUInt64(m_certificate->pCertInfo->NotAfter);
    struct Case
    {
        uint64_t time;
        bool ok;
    };
    // One second is the smallest step an encoded signing time can show, so these are the nearest
    // values on either side of each limit. The limits themselves must fail.
    const Case cases[] = {
        {notBefore - kSecond, false}, {notBefore, false},         {notBefore + kSecond, true},
        {notAfter - kSecond, true},   {notAfter, false},          {notAfter + kSecond, false},
    };
    for (const Case& c : cases)
    {
        // The subtraction is unsigned and wraps for the first case; the cast to a signed type
        // turns it back into -10000000, which prints as -1.
        SCOPED_TRACE(testing::Message() << "seconds after NotBefore: "
                                        << (static_cast<int64_t>(c.time - notBefore) / static_cast<int64_t>(kSecond)));
        const FILETIME time = ToFileTime(c.time);
        const std::vector<BYTE> counterSigner = CounterSigner(&time);
        ASSERT_FALSE(counterSigner.empty());
        VerifyResult result;
        EXPECT_EQ(c.ok, Check({counterSigner}, &result) != FALSE);
        // The failing value is stage 4, a broken rule, with code 6,
        // kRuleSigningTimeOutsideValidity. Success must leave the record at 0.
        EXPECT_EQ(c.ok ? 0ull : 0x0000000400000006ull, result.ToUInt64());
    }
}

// Each pair puts the deciding entry first and one with the opposite outcome second, so a search
// that went on past the first entry would change the result.
TEST_F(CheckTimestampTest, OnlyTheFirstCounterSignatureCounts)
{
    const FILETIME inside = ToFileTime(ToUInt64(m_certificate->pCertInfo->NotBefore) + kSecond);
    const std::vector<BYTE> good = CounterSigner(&inside);
    const std::vector<BYTE> withoutTime = CounterSigner(nullptr);
    const std::vector<BYTE> garbage = {0x30, 0x03, 0x02, 0x01};
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(withoutTime.empty());

    VerifyResult result;
    EXPECT_FALSE(Check({}, &result));
    // Code 4 is kRuleNoCounterSignature: there was no attribute to look at.
    EXPECT_EQ(0x0000000400000004ull, result.ToUInt64());

    // Needed because the record keeps its first error; without it the next check would still show
    // code 4.
    result.Clear();
    EXPECT_FALSE(Check({withoutTime, good}, &result));
    // Code 5 is kRuleNoSigningTime; the good entry behind it does not help.
    EXPECT_EQ(0x0000000400000005ull, result.ToUInt64());

    // A counter-signature that does not decode fails without a recorded error.
    result.Clear();
    EXPECT_FALSE(Check({garbage, good}, &result));
    EXPECT_EQ(0u, result.ToUInt64());

    // The record is still 0 from the check above, so no Clear is needed, and the undecodable
    // second entry must not turn success into failure.
    EXPECT_TRUE(Check({good, garbage}, &result));
    EXPECT_EQ(0u, result.ToUInt64());
}

}  // namespace
}  // namespace ZelUpdater
