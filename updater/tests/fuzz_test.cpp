/*
 * Feeds truncated, altered and random packets to an in-process engine and checks that none of them
 * starts a download. The first test gives each broken initialisation packet an engine of its own
 * and frees it only if Initialize accepted the packet. The second keeps one engine, initialised
 * from a good packet, and pushes broken update packets at it. Both judge the outcome by the start
 * count of the fake downloader, which has to be loaded before the first engine exists.
 */
#include "EngineTestSupport.h"
#include "HostThreads.h"
#include "TestEnvironment.h"

#include "updater/ZelUpdater.h"

#include "runtime/RefPtr.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ZelUpdater
{
namespace
{

// Each test seeds its own generator with this value, so a failing packet comes back on the next
// run, whichever tests run.
constexpr uint32_t kSeed = 20261217;
constexpr int kMutatedPackets = 150;
constexpr int kRandomPackets = 300;
constexpr uint32_t kMaxRandomLength = 96;

OrbRT::TRefPtr<CZelUpdater> NewEngine()
{
    return OrbRT::TRefPtr<CZelUpdater>(
        new CZelUpdater(&ZelHost::StartThreadInApartment, UpdaterTests::ScriptedEnvironment()));
}

// Bytes drawn with fixed-width arithmetic, the same on both ABIs.
ZelHost::Bytes RandomBytes(std::mt19937& random, uint32_t length)
{
    ZelHost::Bytes bytes(length);
    for (BYTE& byte : bytes)
        byte = static_cast<BYTE>(random() & 0xFF);
    return bytes;
}

class PacketFuzzTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(UpdaterTests::EnsureEngineProductInstalled()); }

    UpdaterTests::TestHostKey m_key{HKEY_CURRENT_USER};
    UpdaterTests::FakeDownloaderLibrary m_downloader;
};

TEST_F(PacketFuzzTest, BrokenInitialisationPacketsNeverCrashOrDownload)
{
    ASSERT_TRUE(m_downloader.IsLoaded());
    ZelHost::InitFields fields = UpdaterTests::InitFieldsFor(m_key, L"1.0");
    // The proxy fields make the packet longer, so the cuts and changed bytes below can land in
    // them too.
    fields.hasProxy = true;
    fields.proxy = {L"proxy.example", 8080, L"user", L"secret", true};
    const ZelHost::Bytes valid = UpdaterTests::InitPacket(fields);
    ASSERT_FALSE(valid.empty());

    std::vector<ZelHost::Bytes> packets;
    // Lengths 1, 4, 7 and so on, all below the full size, so no complete packet gets in here.
    for (size_t length = 1; length < valid.size(); length += 3)
        packets.emplace_back(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length));
    std::mt19937 random(kSeed);
    for (int i = 0; i < kMutatedPackets; ++i)
    {
        ZelHost::Bytes mutated = valid;
        const uint32_t flips = 1 + (random() & 3);
        // The mask is an even number from 0 to 254 plus one, hence odd and never zero: 0x00 gives
        // 1, 0xFE gives 255. A single flip therefore always changes its byte.
        for (uint32_t flip = 0; flip < flips; ++flip)
            mutated[random() % static_cast<uint32_t>(mutated.size())] ^= static_cast<BYTE>(1 + (random() & 0xFE));
        packets.push_back(mutated);
    }
    for (const ZelHost::Bytes& packet : packets)
    {
        OrbRT::TRefPtr<CZelUpdater> engine = NewEngine();
        // Either answer is fine, since a changed byte may still leave a readable packet; only a
        // success owes a Free.
        if (engine->Initialize(1, 2, packet.data(), static_cast<DWORD>(packet.size())))
        {
            EXPECT_TRUE(engine->Free(1, 2));
        }
    }
    EXPECT_EQ(0, m_downloader.Calls().start);
}

TEST_F(PacketFuzzTest, BrokenUpdatePacketsNeverCrashOrDownload)
{
    ASSERT_TRUE(m_downloader.IsLoaded());
    OrbRT::TRefPtr<CZelUpdater> engine = NewEngine();
    const ZelHost::Bytes init = UpdaterTests::InitPacket(UpdaterTests::InitFieldsFor(m_key, L"1.0"));
    ASSERT_TRUE(engine->Initialize(1, 2, init.data(), static_cast<DWORD>(init.size())));

    const ZelHost::Bytes valid =
        UpdaterTests::UpdatePacket(L"2.0", L"http://host/setup.exe", 100, {L"http://host/a.cer", L""});
    // Stops one byte short of the full packet, which would be a real offer of 2.0 and start a
    // download of its own.
    for (size_t length = 1; length < valid.size(); ++length)
    {
        for (const DWORD type : {17u, 21u})
            (void)engine->OnPacket(1, 2, type, valid.data(), static_cast<DWORD>(length));
    }
    std::mt19937 random(kSeed);
    for (int i = 0; i < kRandomPackets; ++i)
    {
        const ZelHost::Bytes packet = RandomBytes(random, 1 + random() % kMaxRandomLength);
        (void)engine->OnPacket(1, 2, 17, packet.data(), static_cast<DWORD>(packet.size()));
    }

    // The queue handles offers in order: once the valid one is downloaded, all
    // broken ones before it have been handled.
    const ZelHost::Bytes last = UpdaterTests::UpdatePacket(L"9.9", L"http://host/setup.exe", 100, {});
    ASSERT_TRUE(engine->OnPacket(1, 2, 21, last.data(), static_cast<DWORD>(last.size())));
    ASSERT_TRUE(UpdaterTests::WaitFor([&] { return m_downloader.Calls().start >= 1; }));
    // A second start would mean that a broken packet had passed as an offer. The job name ties the
    // one start to 9.9, the version only the last packet carries.
    EXPECT_EQ(1, m_downloader.Calls().start);
    EXPECT_STREQ(L"Vantor 9.9", m_downloader.Calls().jobName);
    EXPECT_TRUE(engine->Free(1, 2));
}

}  // namespace
}  // namespace ZelUpdater
