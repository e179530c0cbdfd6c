#include "updater/trust/BuiltinCertificate.h"

#include "trust_fixtures.h"

#include <gtest/gtest.h>

namespace ZelUpdater
{
namespace
{

// The test build trusts the test PKI's publisher, nothing else.
TEST(BuiltinCertificateTest, IsThePublisherOfTheTestPki)
{
    OrbRT::CBuffer certificate;
    ASSERT_TRUE(CopyBuiltinCertificate(&certificate));
    EXPECT_EQ(ReadFixture(L"publisher.der"), Bytes(certificate));
    EXPECT_NE(ReadFixture(L"second.der"), Bytes(certificate));
}

}  // namespace
}  // namespace ZelUpdater
