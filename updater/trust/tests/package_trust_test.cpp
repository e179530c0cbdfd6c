/*
 * Checks signed programs against a set of trusted certificates, and certificate files that can
 * enlarge that set. VerifySignedFile applies the system's signature policy first and the signer
 * rules after it, and on success can hand out the signer's certificate and a handle that keeps the
 * file unchanged. VerifyCertificateFile does the same for an outer program and then for the
 * program inside it, whose signer it returns. It does not extend the set itself: the caller adds
 * the certificate. Each test starts with the publisher alone trusted.
 */
#include "updater/trust/PackageTrust.h"

#include "trust_fixtures.h"

#include <gtest/gtest.h>

#include <wintrust.h>

#include <string>
#include <vector>

namespace ZelUpdater
{
namespace
{

constexpr DWORD kStageSystem = VerifyResult::kStageSystem;
constexpr DWORD kStageRule = VerifyResult::kStageRule;

// An empty encoding means that a fixture could not be read, and is stopped here before it reaches
// the set. A failed ASSERT ends this helper only.
void AddCertificate(CTrustedSet* set, const std::vector<BYTE>& encoding)
{
    ASSERT_FALSE(encoding.empty());
    ASSERT_TRUE(set->Add(encoding.data(), static_cast<DWORD>(encoding.size())));
}

class PackageTrustTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_publisher = ReadFixture(L"publisher.der");
        m_second = ReadFixture(L"second.der");
        AddCertificate(&m_trusted, m_publisher);
    }

    std::vector<BYTE> m_publisher;
    // Loaded but left out of the trusted set, so that tests can show the second publisher being
    // refused first and accepted later.
    std::vector<BYTE> m_second;
    CTrustedSet m_trusted;
};

TEST_F(PackageTrustTest, VerifySignedFileReportsEachBrokenRule)
{
    struct Case
    {
        const wchar_t* file;
        bool ok;
        DWORD stage;
        DWORD code;
    };
    const Case cases[] = {
        {L"installer_good.exe", true, 0, 0},
        // The policy check comes before any signer rule.
        {L"installer_unsigned.exe", false, kStageSystem, static_cast<DWORD>(TRUST_E_NOSIGNATURE)},
        {L"installer_tampered.exe", false, kStageSystem, static_cast<DWORD>(TRUST_E_BAD_DIGEST)},
        {L"installer_no_timestamp.exe", false, kStageRule, VerifyResult::kRuleNoCounterSignature},
        {L"installer_no_signing_time.exe", false, kStageRule, VerifyResult::kRuleNoSigningTime},
        {L"installer_expired.exe", false, kStageRule, VerifyResult::kRuleSigningTimeOutsideValidity},
        {L"installer_second.exe", false, kStageRule, VerifyResult::kRuleSignerNotTrusted},
        {L"no_such_installer.exe", false, kStageSystem, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "file " << std::string(c.file, c.file + wcslen(c.file)));
        // Fresh outputs for each case: a signer or handle left from the good installer would hide
        // what a refusal leaves behind, which must be an empty buffer and an invalid handle.
        VerifyResult result;
        OrbRT::CBuffer signer;
        OrbRT::CHandle holder;
        EXPECT_EQ(c.ok, VerifySignedFile(FixturePath(c.file).c_str(), &m_trusted, &signer, &holder, &result) != FALSE);
        EXPECT_EQ(c.stage, result.GetStage());
        EXPECT_EQ(c.code, result.GetCode());
        EXPECT_EQ(c.ok, holder.IsValid());
        EXPECT_EQ(c.ok ? m_publisher : std::vector<BYTE>(), Bytes(signer));
    }
}

// A null set drops only the question of who signed. The second publisher's installer, refused in
// the table above for its signer alone, passes here and has its signer reported, while a missing
// time stamp is still an error.
TEST_F(PackageTrustTest, WithoutTrustedSetAnySignerWithTimeStampPasses)
{
    VerifyResult result;
    OrbRT::CBuffer signer;
    ASSERT_TRUE(VerifySignedFile(FixturePath(L"installer_second.exe").c_str(), nullptr, &signer, nullptr, &result));
    EXPECT_EQ(0u, result.ToUInt64());
    EXPECT_EQ(m_second, Bytes(signer));

    EXPECT_FALSE(
        VerifySignedFile(FixturePath(L"installer_no_timestamp.exe").c_str(), nullptr, nullptr, nullptr, &result));
    EXPECT_EQ(VerifyResult::kRuleNoCounterSignature, result.GetCode());
    // A null path and a null result are both refused with FALSE; the other three pointers are
    // optional.
    EXPECT_FALSE(VerifySignedFile(nullptr, nullptr, nullptr, nullptr, &result));
    EXPECT_FALSE(VerifySignedFile(FixturePath(L"installer_good.exe").c_str(), nullptr, nullptr, nullptr, nullptr));
}

// Only a whole, equal encoding matches: a certificate cut short by one byte or
// longer by one byte is a different certificate.
TEST_F(PackageTrustTest, TrustedSetMatchesWholeEncodingsOnly)
{
    CTrustedSet set;
    AddCertificate(&set, m_second);
    // These two differ from the real certificate by one byte at the end, so comparing only the
    // shorter length would wrongly match one of them.
    AddCertificate(&set, std::vector<BYTE>(m_publisher.begin(), m_publisher.end() - 1));
    std::vector<BYTE> longer = m_publisher;
    longer.push_back(0);
    AddCertificate(&set, longer);

    const std::wstring good = FixturePath(L"installer_good.exe");
    VerifyResult result;
    EXPECT_FALSE(VerifySignedFile(good.c_str(), &set, nullptr, nullptr, &result));
    // The stage is in the upper 32 bits and the code in the lower: 4 is the rule stage and 3 the
    // untrusted signer.
    EXPECT_EQ(0x0000000400000003ull, result.ToUInt64());

    AddCertificate(&set, m_publisher);
    // Clears the refusal just recorded, so that the zero expected next belongs to the new check.
    result.Clear();
    EXPECT_TRUE(VerifySignedFile(good.c_str(), &set, nullptr, nullptr, &result));
    EXPECT_EQ(0u, result.ToUInt64());
}

// The held file is open for reading with read sharing only: no other process
// may write or delete it until the holder lets go. A file that someone else has
// open for writing is not checked at all.
TEST_F(PackageTrustTest, HeldFileCannotBeChangedByAnotherProcess)
{
    CPrivateTempDirectory temp;
    const std::wstring copy = temp.Path() + L"held installer.exe";
    ASSERT_TRUE(CopyFileW(FixturePath(L"installer_good.exe").c_str(), copy.c_str(), FALSE));
    // The probe's exit code is the Windows error of its attempt, or 0 when it succeeds. The copy's
    // name has a space, so each path is quoted.
    const std::wstring probe = L"\"" + FixturePath(L"zel_file_access_probe.exe") + L"\" ";

    OrbRT::CHandle holder;
    VerifyResult result;
    ASSERT_TRUE(VerifySignedFile(copy.c_str(), &m_trusted, nullptr, &holder, &result));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, RunProgram(probe + L"write \"" + copy + L"\""));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, RunProgram(probe + L"delete \"" + copy + L"\""));

    {
        // This open shares reading and writing, so it would tolerate the holder's read access. The
        // refusal comes from the holder, which does not share writing.
        OrbRT::CHandle writer(CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_FALSE(writer.IsValid());
    }
    holder.Close();

    OrbRT::CHandle writer(CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.IsValid());
    OrbRT::CHandle second;
    // The writer does share reading, but the check opens the file without sharing writing, which
    // conflicts with the access already granted. The result is stage 2, the system stage, with
    // code 0x20, which is 32, ERROR_SHARING_VIOLATION.
    EXPECT_FALSE(VerifySignedFile(copy.c_str(), &m_trusted, nullptr, &second, &result));
    EXPECT_EQ(0x0000000200000020ull, result.ToUInt64());
    EXPECT_FALSE(second.IsValid());
    // Must precede the last probe, because this handle does not share deletion either.
    writer.Close();

    EXPECT_EQ(0, RunProgram(probe + L"delete \"" + copy + L"\""));
}

// A certificate file signed by the publisher makes the second publisher's
// installer acceptable; its temporary program is gone afterwards.
TEST_F(PackageTrustTest, CertificateFileContributesTheInnerSigner)
{
    CPrivateTempDirectory temp;
    const std::wstring installer = FixturePath(L"installer_second.exe");
    VerifyResult result;
    EXPECT_FALSE(VerifySignedFile(installer.c_str(), &m_trusted, nullptr, nullptr, &result));
    EXPECT_EQ(VerifyResult::kRuleSignerNotTrusted, result.GetCode());

    OrbRT::CBuffer certificate;
    result.Clear();
    // The outer signature is the publisher's and is trusted, while the inner program's signer is
    // the one being introduced. It therefore comes back as a result and is not itself looked up in
    // the set.
    ASSERT_TRUE(VerifyCertificateFile(FixturePath(L"certificate_file_second.exe").c_str(), &m_trusted, &certificate,
                                      &result));
    EXPECT_EQ(0u, result.ToUInt64());
    EXPECT_EQ(m_second, Bytes(certificate));
    EXPECT_TRUE(temp.Files().empty());

    ASSERT_TRUE(m_trusted.Add(certificate.GetData(), certificate.GetSize()));
    EXPECT_TRUE(VerifySignedFile(installer.c_str(), &m_trusted, nullptr, nullptr, &result));
    EXPECT_EQ(0u, result.ToUInt64());
}

TEST_F(PackageTrustTest, RejectedCertificateFilesLeaveNoTemporaryProgram)
{
    struct Case
    {
        const wchar_t* file;
        DWORD stage;
        DWORD code;
    };
    const Case cases[] = {
        // No resources at all: the failure of FindResourceW, before any temporary program exists.
        {L"installer_good.exe", kStageSystem, ERROR_RESOURCE_DATA_NOT_FOUND},
        // Signed by a certificate that is not trusted (yet).
        {L"certificate_file_second.exe", kStageRule, VerifyResult::kRuleSignerNotTrusted},
        {L"certificate_file_empty.exe", kStageRule, VerifyResult::kRuleResourceEmpty},
        // The inner program is checked and fails the policy.
        {L"certificate_file_unsigned.exe", kStageSystem, static_cast<DWORD>(TRUST_E_NOSIGNATURE)},
    };
    // The second publisher's certificate file is signed by the first publisher, so a set that
    // holds only the second makes its outer signer unknown. The other files are checked with the
    // publisher trusted, which lets them pass that rule and fail at a later step.
    CTrustedSet secondOnly;
    AddCertificate(&secondOnly, m_second);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "file " << std::string(c.file, c.file + wcslen(c.file)));
        // A new directory for each case ties a leftover file to the case that left it.
        CPrivateTempDirectory temp;
        const CTrustedSet& set = c.code == VerifyResult::kRuleSignerNotTrusted ? secondOnly : m_trusted;
        VerifyResult result;
        OrbRT::CBuffer certificate;
        // Four bytes of old content make the size of 0 below meaningful: a failed check must empty
        // the buffer, not just leave it alone.
        ASSERT_TRUE(certificate.Allocate(4));
        EXPECT_FALSE(VerifyCertificateFile(FixturePath(c.file).c_str(), &set, &certificate, &result));
        EXPECT_EQ(c.stage, result.GetStage());
        EXPECT_EQ(c.code, result.GetCode());
        EXPECT_EQ(0u, certificate.GetSize());
        // Matters most for the unsigned inner program, which has to be unpacked before it can be
        // checked and must be removed after the refusal.
        EXPECT_TRUE(temp.Files().empty());
    }
}

}  // namespace
}  // namespace ZelUpdater
