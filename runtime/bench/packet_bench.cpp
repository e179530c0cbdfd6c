// Throughput of the tagged packet reader and writer over a large packet of
// mixed items, against a memcpy of the same bytes measured in the same run.

#include "runtime/PacketReader.h"
#include "runtime/PacketWriter.h"
#include "runtime/SecureBuffer.h"
#include "runtime/UnicodeString.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace OrbRT;

namespace
{

constexpr uint32_t kRecordTag = 0x00000101;
constexpr uint32_t kIdTag = 0x01000001;
constexpr uint32_t kFlagTag = 0x0B000002;
constexpr uint32_t kNameTag = 0x03000003;
constexpr uint32_t kUrlTag = 0x0E000004;
constexpr uint32_t kHashTag = 0x0A000005;
constexpr uint32_t kVersionTag = 0x01000006;
constexpr uint32_t kRecordCount = 20000;
constexpr int kRounds = 20;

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
    return record.WriteU32(kIdTag, index) && record.WriteBool(kFlagTag, index & 1) &&
           record.WriteString(kNameTag, L"ZelUpdater package \u00E9dition") &&
           record.WriteString(kUrlTag, L"https://updates.example.com/packages/setup-4.2.1.exe") &&
           record.WriteBinary(kHashTag, kHash, sizeof(kHash)) && record.WriteU32(kVersionTag, 0x00040201) &&
           record.Finish(value);
}

void AppendBigEndian32(std::vector<BYTE>& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<BYTE>(value >> shift));
}

// The packet: one container item per record.
void AppendContainer(std::vector<BYTE>& packet, const CSecureBuffer& value)
{
    AppendBigEndian32(packet, value.GetSize());
    AppendBigEndian32(packet, kRecordTag);
    packet.insert(packet.end(), value.GetData(), value.GetData() + value.GetSize());
}

bool ReadPacket(const std::vector<BYTE>& packet, uint64_t& checksum)
{
    CPacketReader reader;
    if (!reader.Open(0, packet.data(), static_cast<uint32_t>(packet.size())))
        return false;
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
        if (!(i == 0 ? reader.ReadRequiredContainer(kRecordTag, record)
                     : reader.ReadNextRequiredContainer(kRecordTag, record)) ||
            !record.ReadU32(kIdTag, id) || !record.ReadBool(kFlagTag, flag) ||
            !record.ReadRequiredString(kNameTag, name) || !record.ReadRequiredString(kUrlTag, url) ||
            !record.ReadBinary(kHashTag, hash, found) || !record.ReadU32(kVersionTag, version))
            return false;
        checksum += id + version + static_cast<uint64_t>(flag) + name.GetLength() + url.GetLength() + hash.GetSize();
    }
    return true;
}

}  // namespace

int main()
{
    std::vector<BYTE> packet;
    uint64_t writtenBytes = 0;
    LARGE_INTEGER start = Now();
    for (int round = 0; round < kRounds; ++round)
    {
        for (uint32_t i = 0; i < kRecordCount; ++i)
        {
            CSecureBuffer record;
            if (!WriteRecord(i, record))
            {
                std::printf("writing failed\n");
                return 1;
            }
            writtenBytes += record.GetSize();
            if (round == 0)
                AppendContainer(packet, record);
        }
    }
    const double writeSeconds = Seconds(start, Now());
    const double megabytes = packet.size() / 1e6;

    uint64_t checksum = 0;
    start = Now();
    for (int round = 0; round < kRounds; ++round)
    {
        if (!ReadPacket(packet, checksum))
        {
            std::printf("reading failed\n");
            return 1;
        }
    }
    const double readSeconds = Seconds(start, Now());

    std::vector<BYTE> copy(packet.size());
    start = Now();
    for (int round = 0; round < kRounds; ++round)
    {
        memcpy(copy.data(), packet.data(), packet.size());
        checksum += copy[round % copy.size()];
    }
    const double copySeconds = Seconds(start, Now());

    const double readRate = megabytes * kRounds / readSeconds;
    const double writeRate = writtenBytes / 1e6 / writeSeconds;
    const double copyRate = megabytes * kRounds / copySeconds;
    std::printf("packet: %.2f MB, %u containers of 6 items (numbers, a flag, UTF-16 and UTF-8 text, binary), %d rounds\n",
                megabytes, kRecordCount, kRounds);
    std::printf("reader:  %8.1f MB/s  (%5.2f%% of memcpy)\n", readRate, 100.0 * readRate / copyRate);
    std::printf("writer:  %8.1f MB/s  (%5.2f%% of memcpy)\n", writeRate, 100.0 * writeRate / copyRate);
    std::printf("memcpy:  %8.1f MB/s  (baseline)\n", copyRate);
    std::printf("checksum %llu\n", static_cast<unsigned long long>(checksum));
    return 0;
}
