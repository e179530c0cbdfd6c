// Throughput of the tagged packet reader and writer over a large packet of
// mixed items, against a memcpy of the same bytes measured in the same rounds.

#include "runtime/PacketReader.h"
#include "runtime/PacketWriter.h"
#include "runtime/SecureBuffer.h"
#include "runtime/UnicodeString.h"
#include "runtime/bench/Spread.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace OrbRT;

namespace
{

// WriteRecord and ReadPacket share these tags, and ReadPacket asks for the items in the order they
// were written, so a change to either has to be made in both.
constexpr uint32_t kRecordTag = 0x00000101;
constexpr uint32_t kIdTag = 0x01000001;
constexpr uint32_t kFlagTag = 0x0B000002;
constexpr uint32_t kNameTag = 0x03000003;
constexpr uint32_t kUrlTag = 0x0E000004;
constexpr uint32_t kHashTag = 0x0A000005;
constexpr uint32_t kVersionTag = 0x01000006;
constexpr uint32_t kRecordCount = 20000;
constexpr int kRounds = 20;

// Both readings are counter ticks; dividing their difference by the ticks per second gives
// seconds.
double Seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

// One record's value: numbers, a flag, two texts and a binary hash.
bool WriteRecord(uint32_t index, CSecureBuffer& value)
{
    static const uint8_t kHash[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    CPacketWriter record;
    record.Open(kRecordTag, FALSE);
    // The chain stops at the first item that fails, and Finish, which delivers the bytes to value,
    // runs only when every write succeeded. The flag alternates between records: 0 for even
    // indexes, 1 for odd ones.
    return record.WriteU32(kIdTag, index) && record.WriteBool(kFlagTag, index & 1) &&
           record.WriteString(kNameTag, L"ZelUpdater package \u00E9dition") &&
           record.WriteString(kUrlTag, L"https://updates.example.com/packages/setup-4.2.1.exe") &&
           record.WriteBinary(kHashTag, kHash, sizeof(kHash)) && record.WriteU32(kVersionTag, 0x00040201) &&
           record.Finish(value);
}

void AppendBigEndian32(std::vector<BYTE>& bytes, uint32_t value)
{
    // The shift is signed so that the loop can end at -8; an unsigned one would wrap and go on.
    // The value 0x00000101 is appended as 00 00 01 01.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<BYTE>(value >> shift));
}

// The packet: one container item per record.
void AppendContainer(std::vector<BYTE>& packet, const CSecureBuffer& value)
{
    // The size counts the value only, without the 8 bytes of size and tag before it: a value of
    // 200 bytes adds 208 to the packet.
    AppendBigEndian32(packet, value.GetSize());
    AppendBigEndian32(packet, kRecordTag);
    packet.insert(packet.end(), value.GetData(), value.GetData() + value.GetSize());
}

bool ReadPacket(const std::vector<BYTE>& packet, uint64_t& checksum)
{
    CPacketReader reader;
    if (!reader.Open(0, packet.data(), static_cast<uint32_t>(packet.size())))
        return false;
    // Declared outside the loop, so the same reader, strings and buffer are reused for every
    // record.
    CPacketReader record;
    CUnicodeString name;
    CUnicodeString url;
    CSecureBuffer hash;
    for (uint32_t i = 0; i < kRecordCount; ++i)
    {
        uint32_t id = 0;
        uint32_t version = 0;
        BOOL flag = FALSE;
        BOOL found = FALSE;
        // All containers carry the same tag, so the first is looked up by it and each later one is
        // asked for as the next with that tag.
        if (!(i == 0 ? reader.ReadRequiredContainer(kRecordTag, record)
                     : reader.ReadNextRequiredContainer(kRecordTag, record)) ||
            !record.ReadU32(kIdTag, id) || !record.ReadBool(kFlagTag, flag) ||
            !record.ReadRequiredString(kNameTag, name) || !record.ReadRequiredString(kUrlTag, url) ||
            !record.ReadBinary(kHashTag, hash, found) || !record.ReadU32(kVersionTag, version))
            return false;
        // Every value read flows into the checksum, which main prints, so the optimizer cannot
        // drop the reads as unused.
        checksum += id + version + static_cast<uint64_t>(flag) + name.GetLength() + url.GetLength() + hash.GetSize();
    }
    return true;
}

// The bytes of every record that WriteRecord writes, per second.
bool MeasureWriting(double& rate)
{
    uint64_t bytes = 0;
    // The timed span includes creating and destroying a buffer for each record, but not the
    // container headers, which are added only in main.
    const LARGE_INTEGER start = Now();
    for (uint32_t i = 0; i < kRecordCount; ++i)
    {
        CSecureBuffer record;
        if (!WriteRecord(i, record))
            return false;
        bytes += record.GetSize();
    }
    // Megabytes are 10^6 bytes: 5,000,000 bytes in 0.05 s give 100 MB/s. Now runs after the loop,
    // so it marks the end of the work.
    rate = bytes / 1e6 / Seconds(start, Now());
    return true;
}

bool MeasureReading(const std::vector<BYTE>& packet, uint64_t& checksum, double& rate)
{
    const LARGE_INTEGER start = Now();
    if (!ReadPacket(packet, checksum))
        return false;
    // Unlike the writer's figure, this one counts the container headers, since the reader goes
    // through them too.
    rate = packet.size() / 1e6 / Seconds(start, Now());
    return true;
}

// One copy of the packet takes a fraction of a millisecond: several make a
// figure that the timer resolves.
double MeasureCopying(const std::vector<BYTE>& packet, std::vector<BYTE>& copy, uint64_t& checksum)
{
    constexpr int kCopies = 10;
    const LARGE_INTEGER start = Now();
    for (int i = 0; i < kCopies; ++i)
    {
        memcpy(copy.data(), packet.data(), packet.size());
        // Reading a byte of each copy gives the optimizer a reason to keep the memcpy. The
        // position moves by 4099 per copy (0, 4099, 8198 and so on), and the remainder keeps it
        // inside the buffer.
        checksum += copy[(static_cast<size_t>(i) * 4099) % copy.size()];
    }
    return packet.size() * kCopies / 1e6 / Seconds(start, Now());
}

}  // namespace

int main()
{
    // Built once, before any timing, so every round reads and copies the same bytes.
    std::vector<BYTE> packet;
    for (uint32_t i = 0; i < kRecordCount; ++i)
    {
        CSecureBuffer record;
        if (!WriteRecord(i, record))
        {
            std::printf("writing failed\n");
            return 1;
        }
        AppendContainer(packet, record);
    }
    // Allocated and zeroed up front, which keeps that cost out of the measured copies.
    std::vector<BYTE> copy(packet.size());

    std::vector<double> writeRates, readRates, copyRates, writeShares, readShares;
    uint64_t checksum = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        double writeRate = 0;
        double readRate = 0;
        double copyRate = 0;
        // Each side goes first, second and third in turn, so that none is
        // always the one measured on caches that another warmed.
        for (int step = 0; step < 3; ++step)
        {
            // Round 0 runs the sides in the order 0, 1, 2, round 1 in the order 1, 2, 0 and round
            // 2 in the order 2, 0, 1; then the pattern repeats.
            const int side = (round + step) % 3;
            if (side == 0 && !MeasureWriting(writeRate))
            {
                std::printf("writing failed\n");
                return 1;
            }
            if (side == 1 && !MeasureReading(packet, checksum, readRate))
            {
                std::printf("reading failed\n");
                return 1;
            }
            if (side == 2)
                copyRate = MeasureCopying(packet, copy, checksum);
        }
        writeRates.push_back(writeRate);
        readRates.push_back(readRate);
        copyRates.push_back(copyRate);
        // Divided by the copy rate of the same round, so a slowdown that lasts the whole round
        // affects both sides of the ratio. 500 MB/s against 10000 gives 5 percent. The inner loop
        // has run all three sides by now, so copyRate is set.
        writeShares.push_back(100.0 * writeRate / copyRate);
        readShares.push_back(100.0 * readRate / copyRate);
    }

    const auto print = [](const char* name, const std::vector<double>& rates, const std::vector<double>* shares) {
        // SpreadOf sorts its own copy, so the recorded rates stay in round order. With 20 rounds
        // the median is the mean of the 10th and 11th sorted values.
        const Spread rate = SpreadOf(rates);
        std::printf("%-7s MB/s min/median/max %8.1f/%8.1f/%8.1f", name, rate.min, rate.median, rate.max);
        // memcpy is the reference itself and passes no shares, so its line ends after the rates.
        if (shares != nullptr)
        {
            const Spread share = SpreadOf(*shares);
            std::printf(", %% of memcpy per round %5.2f/%5.2f/%5.2f", share.min, share.median, share.max);
        }
        std::printf("\n");
    };
    std::printf("packet: %.2f MB, %u containers of 6 items (numbers, a flag, UTF-16 and UTF-8 text, binary), %d rounds\n",
                packet.size() / 1e6, kRecordCount, kRounds);
    print("reader", readRates, &readShares);
    print("writer", writeRates, &writeShares);
    print("memcpy", copyRates, nullptr);
    // The sum depends only on the packet and the numbers of rounds and copies, so runs of an
    // unchanged benchmark print the same value.
    std::printf("checksum %llu\n", static_cast<unsigned long long>(checksum));
    return 0;
}
