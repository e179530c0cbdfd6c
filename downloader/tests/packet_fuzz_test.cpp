/*
 * Feeds damaged packets to CPacketReader and ProxySettings and checks that each read either fails
 * or gives a value that survives being written and read again. Seed packets are built with
 * CPacketWriter, PatchContainers turns some of their binary items into containers, Mutate damages
 * a copy, GuardedInput places it against uncommitted memory, and a Checker reads it. The generated
 * seeds draw from one random source and each input's mutations from another made of the seed and
 * the input's number. An input number therefore names the same bytes only while the seeds are
 * built with the same draws in the same order.
 */
#include "downloader/ProxySettings.h"

#include "runtime/PacketReader.h"
#include "runtime/PacketWriter.h"
#include "runtime/SecureBuffer.h"
#include "runtime/UnicodeString.h"

#include <gtest/gtest.h>
#include <wincrypt.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Downloader
{
namespace
{

using OrbRT::CPacketReader;
using OrbRT::CPacketWriter;
using OrbRT::CSecureBuffer;
using OrbRT::CUnicodeString;
using Bytes = std::vector<uint8_t>;

// Changing this changes the generated seeds and the mutations, so input numbers from earlier runs
// no longer name the same bytes.
constexpr uint32_t kSeed = 20261217;

// A number below bound from 32 random bits. Drawn this way rather than through
// a standard distribution so that a seed gives the same inputs with every
// standard library and on both pointer sizes.
uint32_t RandomBelow(std::mt19937& random, uint32_t bound)
{
    // Scales by multiplying and keeping the upper half: the draw 0x80000000 with bound 6 gives 3.
    // The product needs 64 bits, and the result stays below bound because the draw is below 2^32.
    // A bound of 0 gives 0, which is no valid index into an empty buffer.
    return static_cast<uint32_t>((static_cast<uint64_t>(static_cast<uint32_t>(random())) * bound) >> 32);
}

std::string ToHex(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const uint8_t byte : bytes)
    {
        // High half first, so 0x3A becomes "3A" and the dump reads in memory order.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}
constexpr int kInputCount = 120000;
// Shared by PatchContainers and Walk: a box patched at depth 3 has its contents at depth 4, the
// last depth that Walk still reads.
constexpr int kMaxDepth = 4;
// Writing a password draws random bytes, which is slow under Wine: only so
// many parsed descriptors with a credential are written again in full.
constexpr long kMaxCredentialRewrites = 400;

// Tags of the generated packets: one of each kind, the proxy record's fields,
// and containers.
constexpr uint32_t kNumberTag = 0x01000010;
constexpr uint32_t kFlagTag = 0x0B000020;
constexpr uint32_t kTextTag = 0x03000030;
constexpr uint32_t kUtf8Tag = 0x0E000040;
// Carries both plain blobs and whole nested packets. PatchContainers tells them apart by length
// alone, so a plain blob must stay at five bytes or fewer.
constexpr uint32_t kBlobTag = 0x0A000050;
constexpr uint32_t kSecretTag = 0x08000060;
// The upper three bytes are zero, which PatchContainers relies on when it writes this tag. It is
// also the container tag that the write-back checks use.
constexpr uint32_t kBoxTag = 0x00000070;
// Walk asks every container for each of these, so an item whose tag is missing here is never read,
// even when a seed holds it.
constexpr uint32_t kTags[] = {kNumberTag,       kFlagTag,         kTextTag,          kUtf8Tag,
                              kBlobTag,         kSecretTag,       kBoxTag,           kProxyRecordTag,
                              kProxyAddressTag, kProxyPortTag,    kProxyUsernameTag, kProxyPasswordTag,
                              kProxyEnabledTag};

// Places each input at the very end of committed memory, followed by a page
// that is reserved but not committed: a read past the input faults at once.
class GuardedInput
{
public:
    explicit GuardedInput(size_t maxSize)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_page = info.dwPageSize;
        // Rounds up to whole pages, since memory is committed by the page: 5000 bytes with
        // 4096-byte pages become 8192.
        m_committed = (maxSize + m_page - 1) / m_page * m_page;
        // Reserves one page more than is committed below. Holding that page reserved keeps any
        // other allocation from landing there and making an overrun readable.
        m_base = static_cast<uint8_t*>(VirtualAlloc(nullptr, m_committed + m_page, MEM_RESERVE, PAGE_NOACCESS));
        if (m_base != nullptr && VirtualAlloc(m_base, m_committed, MEM_COMMIT, PAGE_READWRITE) == nullptr)
        {
            // MEM_RELEASE takes the base address and a size of 0. The null base then tells IsValid
            // about the failure, as the constructor reports it in no other way.
            VirtualFree(m_base, 0, MEM_RELEASE);
            m_base = nullptr;
        }
    }
    ~GuardedInput()
    {
        if (m_base != nullptr)
            VirtualFree(m_base, 0, MEM_RELEASE);
    }
    bool IsValid() const { return m_base != nullptr; }
    size_t Capacity() const { return m_committed; }

    // Every input uses the same region, so the returned pointer is good only until the next call.
    // The input must not exceed Capacity(), or its start would lie before the region.
    const uint8_t* Place(const Bytes& input)
    {
        // With 8192 bytes committed, an input of 100 bytes starts at offset 8092 and its end meets
        // the reserved page. An empty input yields the address of that page itself, so reading
        // even one byte of it faults.
        uint8_t* const start = m_base + m_committed - input.size();
        if (!input.empty())
            memcpy(start, input.data(), input.size());
        return start;
    }

private:
    size_t m_page = 0;
    size_t m_committed = 0;
    uint8_t* m_base = nullptr;
};

// Holds a reference to the random source, which must outlive it. The source is shared with its
// owner, so adding or reordering draws changes all the later ones.
class PacketGenerator
{
public:
    explicit PacketGenerator(std::mt19937& random) : m_random(random) {}

    uint32_t Below(uint32_t bound) { return RandomBelow(m_random, bound); }

    // A well-formed container value of mixed items.
    bool Write(CPacketWriter& writer, int depth)
    {
        // One to six items, so a generated container is never empty.
        const uint32_t count = 1 + Below(6);
        for (uint32_t i = 0; i < count; ++i)
        {
            bool ok = true;
            // The eighth choice, a nested packet, exists only at depths 0 and 1. This ends the
            // recursion: at most two levels lie below the outermost one.
            switch (Below(depth < 2 ? 8 : 7))
            {
            case 0:
                // A third of the draws give 65536, the first value that does not fit in 16 bits.
                // The others range up to 69999, so they fall on both sides of that limit.
                ok = writer.WriteU32(kNumberTag, Below(3) == 0 ? 0x10000 : Below(70000));
                break;
            case 1:
                // Passes 0, 1 or 2. The 2 is a true value other than TRUE, while Walk accepts only
                // TRUE or FALSE when reading.
                ok = writer.WriteBool(kFlagTag, Below(3));
                break;
            case 2:
                ok = writer.WriteString(kTextTag, Text().c_str());
                break;
            case 3:
            {
                // An empty text has no UTF-8 form.
                const std::wstring text = Text();
                ok = writer.WriteString(text.empty() ? kTextTag : kUtf8Tag, text.c_str());
                break;
            }
            case 4:
            {
                const uint8_t blob[5] = {1, 2, 3, 4, 5};
                // One to five bytes, below the length from which PatchContainers takes a blob for
                // a nested packet.
                ok = writer.WriteBinary(kBlobTag, blob, 1 + Below(5));
                break;
            }
            case 5:
            case 6:
            {
                // The added letter keeps the text from being empty, so there are always bytes to
                // mask.
                const std::wstring text = Text() + L'x';
                // Below(2) decides whether the terminating zero is masked too: three characters
                // give 6 or 8 bytes, and 12 or 16 once masked. The reader thus meets secrets with
                // and without a terminator.
                const Bytes masked = Mask(text.c_str(), (text.size() + Below(2)) * 2);
                ok = writer.WriteBinary(kSecretTag, masked.data(), static_cast<uint32_t>(masked.size()));
                break;
            }
            default:
            {
                // The nested packet is finished on its own and stored as a binary item. Its tag
                // stays kBlobTag until PatchContainers runs over the outermost packet.
                CPacketWriter inner;
                inner.Open(kBoxTag, FALSE);
                CSecureBuffer value;
                ok = Write(inner, depth + 1) && inner.Finish(value) &&
                     writer.WriteBinary(kBlobTag, value.GetData(), value.GetSize());
                break;
            }
            }
            if (!ok)
                return false;
        }
        return true;
    }

    // The scrambled form of a text, masked with bytes of this generator rather
    // than the system's random source, so that every run feeds the same inputs.
    Bytes Mask(const wchar_t* text, size_t size)
    {
        // The first half holds the text XORed with the mask and the second half the mask itself. A
        // text byte 0x78 with mask byte 0x5A is stored as 0x22, and 0x5A follows size bytes later.
        // The size counts bytes, not characters.
        Bytes masked(2 * size);
        for (size_t i = 0; i < size; ++i)
        {
            masked[size + i] = static_cast<uint8_t>(Below(256));
            masked[i] = reinterpret_cast<const uint8_t*>(text)[i] ^ masked[size + i];
        }
        return masked;
    }

    std::wstring Text()
    {
        // The last two units are the halves of one surrogate pair but are drawn separately, so a
        // text can hold a lone half.
        static const wchar_t kAlphabet[] = L"aZ09 .:\u00E9\u4E2D\xD83D\xDE00";
        std::wstring text;
        const uint32_t length = Below(8);
        for (uint32_t i = 0; i < length; ++i)
            text += kAlphabet[Below(static_cast<uint32_t>(wcslen(kAlphabet)))];
        return text;
    }

private:
    std::mt19937& m_random;
};

Bytes ToBytes(const CSecureBuffer& buffer)
{
    return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

// Containers are written as binary items first and their tag patched to a
// container tag afterwards, so that generated packets nest.
void PatchContainers(Bytes& packet, size_t begin, size_t end, int depth)
{
    size_t position = begin;
    // An item starts with 8 bytes, a length and a tag. The subtraction cannot wrap, because the
    // length check below keeps position from passing end.
    while (end - position >= 8)
    {
        // Both fields are big-endian: the bytes 00 00 01 02 make a length of 258.
        const uint32_t length = (uint32_t{packet[position]} << 24) | (uint32_t{packet[position + 1]} << 16) |
                                (uint32_t{packet[position + 2]} << 8) | packet[position + 3];
        // Compares with the space left after the header instead of adding to position, so a huge
        // length cannot wrap round and pass.
        if (length == 0 || length > end - position - 8)
            return;
        const uint32_t tag = (uint32_t{packet[position + 4]} << 24) | (uint32_t{packet[position + 5]} << 16) |
                             (uint32_t{packet[position + 6]} << 8) | packet[position + 7];
        // More than five bytes means a nested packet or an embedded descriptor, never one of the
        // generator's plain blobs.
        if (tag == kBlobTag && length > 5 && depth < kMaxDepth)
        {
            // Overwrites the tag in place. No size changes, so the lengths of this item and of the
            // containers around it stay right.
            packet[position + 4] = 0;
            packet[position + 5] = 0;
            packet[position + 6] = 0;
            packet[position + 7] = static_cast<uint8_t>(kBoxTag);
            PatchContainers(packet, position + 8, position + 8 + length, depth + 1);
        }
        position += 8 + length;
    }
}

// Made anew for each input, while credentialRewrites refers to a count kept across all inputs. A
// failed ASSERT leaves only the method it stands in, and its caller carries on, so the test must
// look for failures after Walk and CheckDescriptor.
struct Checker
{
    const uint8_t* inputBegin;
    const uint8_t* inputEnd;
    long& credentialRewrites;
    // Counts reads during Walk and parsed descriptors in CheckDescriptor. The test sets it back to
    // zero between the two.
    long successes = 0;

    // Holds only for a reader that looks straight into the guarded input, so it also shows that
    // nested readers work on the input and not on a copy.
    bool Inside(const CPacketReader& reader) const
    {
        return reader.GetBuffer() >= inputBegin && reader.GetBuffer() + reader.GetLength() <= inputEnd;
    }

    // Every read either fails cleanly or yields a value that reads back the
    // same after writing it again.
    void Walk(CPacketReader& reader, int depth)
    {
        // Mutations can nest containers deeper than the seeds do; this bounds the recursion.
        if (depth > kMaxDepth)
            return;
        ASSERT_TRUE(Inside(reader));
        for (const uint32_t tag : kTags)
        {
            // The first item of a tag is read with the plain method and up to two more with the
            // ReadNext one, so duplicated items are reached too. The first miss ends the search
            // for that tag.
            for (int occurrence = 0; occurrence < 3; ++occurrence)
            {
                const bool first = occurrence == 0;
                bool any = false;
                switch (OrbRT::GetPacketItemType(tag))
                {
                case OrbRT::kItemU32:
                {
                    uint32_t value = 0;
                    if ((first ? reader.ReadU32(tag, value) : reader.ReadNextU32(tag, value)) != FALSE)
                    {
                        any = true;
                        CheckU32(tag, value);
                    }
                    break;
                }
                case OrbRT::kItemBool:
                {
                    // Starts at a value that is neither TRUE nor FALSE, so a read that reports
                    // success without storing anything fails the assertion below.
                    BOOL value = 7;
                    if ((first ? reader.ReadBool(tag, value) : reader.ReadNextBool(tag, value)) != FALSE)
                    {
                        any = true;
                        ASSERT_TRUE(value == TRUE || value == FALSE);
                    }
                    break;
                }
                case OrbRT::kItemUtf16Text:
                case OrbRT::kItemUtf8Text:
                {
                    CUnicodeString text;
                    BOOL found = FALSE;
                    // The call can succeed with found left FALSE, and then there is no text to
                    // check and nothing to count.
                    if ((first ? reader.ReadString(tag, text, found) : reader.ReadNextString(tag, text, found)) &&
                        found)
                    {
                        any = true;
                        CheckString(tag, text);
                    }
                    break;
                }
                case OrbRT::kItemScrambled:
                case OrbRT::kItemBinary:
                {
                    CSecureBuffer value;
                    BOOL found = FALSE;
                    if ((first ? reader.ReadBinary(tag, value, found) : reader.ReadNextBinary(tag, value, found)) !=
                        FALSE)
                    {
                        any = true;
                        CheckBinary(tag, value);
                    }
                    CSecureBuffer text;
                    // Tried on plain binary items as well as scrambled ones, and not counted as a
                    // success. What it yields must be whole UTF-16 units ending in a zero unit;
                    // the OR of the last two bytes is 0 only if both are. The size check comes
                    // first because the indexes need two bytes.
                    if (first && reader.ReadScrambledString(tag, text))
                    {
                        ASSERT_GE(text.GetSize(), 2u);
                        ASSERT_EQ(0u, text.GetSize() % 2);
                        ASSERT_EQ(0, text.GetData()[text.GetSize() - 1] | text.GetData()[text.GetSize() - 2]);
                    }
                    break;
                }
                default:
                {
                    CPacketReader inner;
                    BOOL found = FALSE;
                    if ((first ? reader.ReadContainer(tag, inner, found)
                               : reader.ReadNextContainer(tag, inner, found)) &&
                        found)
                    {
                        any = true;
                        ASSERT_TRUE(Inside(inner));
                        ASSERT_EQ(tag, inner.GetContainerTag());
                        // The nested walk uses a reader of its own, so the ReadNext calls here go
                        // on with the outer one.
                        Walk(inner, depth + 1);
                    }
                    break;
                }
                }
                if (!any)
                    break;
                ++successes;
            }
        }
    }

    // Writes the value alone into a new packet and reads it back by the same tag. CheckString and
    // CheckBinary work the same way.
    void CheckU32(uint32_t tag, uint32_t value)
    {
        CPacketWriter writer;
        writer.Open(kBoxTag, FALSE);
        CSecureBuffer written;
        ASSERT_TRUE(writer.WriteU32(tag, value) && writer.Finish(written));
        CPacketReader reader;
        uint32_t again = 0;
        ASSERT_TRUE(reader.Open(kBoxTag, written.GetData(), written.GetSize()) && reader.ReadU32(tag, again));
        ASSERT_EQ(value, again);
    }

    void CheckString(uint32_t tag, const CUnicodeString& text)
    {
        // An empty text has no UTF-8 form; it writes as UTF-16 instead.
        const uint32_t writeTag = text.IsEmpty() ? kTextTag : tag;
        CPacketWriter writer;
        writer.Open(kBoxTag, FALSE);
        CSecureBuffer written;
        ASSERT_TRUE(writer.WriteString(writeTag, text.GetString()) && writer.Finish(written));
        CPacketReader reader;
        CUnicodeString again;
        ASSERT_TRUE(reader.Open(kBoxTag, written.GetData(), written.GetSize()) &&
                    reader.ReadRequiredString(writeTag, again));
        // UTF-8 decoding replaces invalid sequences; the replacement must then be stable.
        ASSERT_EQ(std::wstring(text.GetString()), std::wstring(again.GetString()));
    }

    void CheckBinary(uint32_t tag, const CSecureBuffer& value)
    {
        ASSERT_TRUE(value.IsSet());
        CPacketWriter writer;
        writer.Open(kBoxTag, FALSE);
        CSecureBuffer written;
        ASSERT_TRUE(writer.WriteBinary(tag, value.GetData(), value.GetSize()) && writer.Finish(written));
        CPacketReader reader;
        CSecureBuffer again;
        BOOL found = FALSE;
        ASSERT_TRUE(reader.Open(kBoxTag, written.GetData(), written.GetSize()) &&
                    reader.ReadBinary(tag, again, found));
        ASSERT_TRUE(ToBytes(value) == ToBytes(again));
    }

    // A parsed descriptor re-encodes to one that parses to the same record;
    // a failed parse leaves the record as it was.
    void CheckDescriptor(const uint8_t* bytes, uint32_t size)
    {
        ProxySettings proxy;
        // Marker values: a parse that fails after storing a host or port shows up because these
        // have changed.
        ASSERT_TRUE(proxy.SetHost(L"before"));
        proxy.SetPort(1);
        if (!proxy.FromDescriptor(bytes, size))
        {
            ASSERT_STREQ(L"before", proxy.GetHost().GetString());
            ASSERT_EQ(1, proxy.GetPort());
            return;
        }
        ++successes;
        const CSecureBuffer& credential = proxy.GetCredential();
        if (credential.IsSet())
        {
            ASSERT_EQ(0u, credential.GetSize() % 2);
            ASSERT_EQ(0, credential.GetData()[credential.GetSize() - 1] | credential.GetData()[credential.GetSize() - 2]);
            // Past the limit the credential's form has still been checked, but the record is not
            // written again. Records without a credential never use up the limit.
            if (credentialRewrites >= kMaxCredentialRewrites)
                return;
            ++credentialRewrites;
        }
        CSecureBuffer descriptor;
        // Predicts whether ToDescriptor must succeed: the record is usable, and a user name, if
        // there is one, comes with a credential. The comparison fails both for a wrong refusal and
        // for an encoding that should have been refused.
        const bool writable =
            proxy.IsUsable() && (proxy.GetUser().IsEmpty() || proxy.GetCredential().IsSet());
        ASSERT_EQ(writable, proxy.ToDescriptor(descriptor) != FALSE);
        if (!writable)
            return;
        ProxySettings again;
        ASSERT_TRUE(again.FromDescriptor(descriptor.GetData(), descriptor.GetSize()));
        ASSERT_EQ(std::wstring(proxy.GetHost().GetString()), std::wstring(again.GetHost().GetString()));
        ASSERT_EQ(proxy.GetPort(), again.GetPort());
        ASSERT_EQ(std::wstring(proxy.GetUser().GetString()), std::wstring(again.GetUser().GetString()));
        ASSERT_EQ(proxy.IsEnabled(), again.IsEnabled());
        // Without a user name the credentials are not compared.
        if (!proxy.GetUser().IsEmpty())
        {
            ASSERT_TRUE(ToBytes(proxy.GetCredential()) == ToBytes(again.GetCredential()));
        }
    }
};

// Damages a copy in 1 to maxRounds rounds and leaves the seed as it is. It stops early once the
// input is empty, since the cases below index into it.
Bytes Mutate(const Bytes& seed, size_t maxRounds, std::mt19937& random)
{
    auto below = [&random](size_t bound) -> size_t { return RandomBelow(random, static_cast<uint32_t>(bound)); };
    Bytes input = seed;
    const size_t rounds = 1 + below(maxRounds);
    for (size_t round = 0; round < rounds && !input.empty(); ++round)
    {
        switch (below(6))
        {
        case 0:  // flip bits
            input[below(input.size())] ^= static_cast<uint8_t>(1u << below(8));
            break;
        case 1:  // a random byte
            input[below(input.size())] = static_cast<uint8_t>(below(256));
            break;
        case 2:  // a length field with a value near an edge
        {
            // 0xFFFFFFF8 is the length that wraps to 0 in 32 bits when the 8 header bytes are
            // added.
            static const uint32_t kEdges[] = {0, 1, 2, 3, 4, 7, 8, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF};
            const size_t position = below(input.size());
            uint32_t value = kEdges[below(sizeof(kEdges) / sizeof(kEdges[0]))];
            // Half the time the value lies near the number of bytes left. At position 20 of 100 it
            // is 69 to 80, around the 72 that an item filling the rest would have. Close to the
            // end it can wrap: 5 left minus 9 gives 0xFFFFFFFC.
            if (below(2) == 0)
                value = static_cast<uint32_t>(input.size() - position) - static_cast<uint32_t>(below(12));
            for (size_t i = 0; i < 4 && position + i < input.size(); ++i)
                input[position + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
            break;
        }
        case 3:  // truncate
            // The added 1 allows the full size too, so the result ranges from empty to unchanged.
            input.resize(below(input.size() + 1));
            break;
        case 4:  // duplicate a slice
        {
            const size_t from = below(input.size());
            const size_t length = 1 + below(std::min<size_t>(24, input.size() - from));
            // Copied out first, because a vector must not be given a range of its own elements to
            // insert.
            const Bytes slice(input.begin() + from, input.begin() + from + length);
            input.insert(input.begin() + below(input.size() + 1), slice.begin(), slice.end());
            break;
        }
        default:  // drop a slice
        {
            const size_t from = below(input.size());
            input.erase(input.begin() + from, input.begin() + from + 1 + below(std::min<size_t>(8, input.size() - from)));
            break;
        }
        }
    }
    return input;
}

TEST(PacketFuzzTest, MutatedPacketsAndDescriptorsFailCleanlyOrReadConsistently)
{
    std::mt19937 random(kSeed);
    PacketGenerator generator(random);
    // Keeps the random source's provider loaded between the many writes of a password.
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    // An ASSERT returns from the test at once; the deleter releases the provider on those paths as
    // well. HCRYPTPROV is an integer, hence the casts to a pointer and back.
    const std::unique_ptr<void, void (*)(void*)> releaseProvider(
        reinterpret_cast<void*>(provider), [](void* held) { CryptReleaseContext(reinterpret_cast<HCRYPTPROV>(held), 0); });

    // Seeds: proxy descriptors with and without credentials, and nested packets
    // of every kind of item, some holding a proxy record.
    std::vector<Bytes> seeds;
    // Written field by field as ToDescriptor does, with the generator's mask.
    const wchar_t* const users[] = {L"", L"user", L"\u00FCser", L""};
    const wchar_t password[] = L"fuzz-secret";
    for (const wchar_t* user : users)
    {
        CPacketWriter writer;
        writer.Open(kProxyRecordTag, TRUE);
        ASSERT_TRUE(writer.WriteString(kProxyAddressTag, L"proxy.example"));
        // The number of seeds so far serves as an index: the ports run from 8080 to 8083, and the
        // enabled flag below alternates, starting with true.
        ASSERT_TRUE(writer.WriteU32(kProxyPortTag, static_cast<uint32_t>(8080 + seeds.size())));
        if (user[0] != L'\0')
        {
            // sizeof counts the terminating zero: 12 units are 24 bytes, and 48 once masked.
            const Bytes masked = generator.Mask(password, sizeof(password));
            ASSERT_TRUE(writer.WriteString(kProxyUsernameTag, user));
            ASSERT_TRUE(writer.WriteBinary(kProxyPasswordTag, masked.data(), static_cast<uint32_t>(masked.size())));
        }
        ASSERT_TRUE(writer.WriteBool(kProxyEnabledTag, seeds.size() % 2 == 0));
        CSecureBuffer descriptor;
        ASSERT_TRUE(writer.Finish(descriptor));
        seeds.push_back(ToBytes(descriptor));
    }
    // Marks the border in seeds: descriptors lie before it and generated packets after it.
    const size_t descriptorSeeds = seeds.size();
    for (int i = 0; i < 24; ++i)
    {
        CPacketWriter writer;
        writer.Open(kBoxTag, FALSE);
        CSecureBuffer packet;
        ASSERT_TRUE(generator.Write(writer, 0));
        // Packets 0, 4, 8, 12, 16 and 20 embed descriptors 0, 1, 2, 0, 1 and 2. Each is longer
        // than five bytes, so PatchContainers makes a container of it.
        if (i % 4 == 0)
        {
            ASSERT_TRUE(writer.WriteBinary(kBlobTag, seeds[i % 3].data(), static_cast<uint32_t>(seeds[i % 3].size())));
        }
        ASSERT_TRUE(writer.Finish(packet));
        Bytes bytes = ToBytes(packet);
        PatchContainers(bytes, 0, bytes.size(), 0);
        seeds.push_back(bytes);
    }

    size_t largest = 0;
    for (const Bytes& seed : seeds)
        largest = std::max(largest, seed.size());
    // A round adds at most 24 bytes, so four rounds add no more than 96, which this size has room
    // for.
    GuardedInput guarded(4 * largest + 64);
    ASSERT_TRUE(guarded.IsValid());

    const auto started = std::chrono::steady_clock::now();
    long readSuccesses = 0;
    long descriptorSuccesses = 0;
    long credentialRewrites = 0;
    int fedInputs = 0;
    for (int i = 0; i < kInputCount; ++i)
    {
        // Half the inputs are mutated descriptors, mutated more gently so
        // that many still parse.
        const bool descriptorSeed = i % 2 == 0;
        // Halving i first lets each half run through all its seeds; with i itself, even numbers
        // would reach only descriptors 0 and 2. Input 10 takes descriptor 1, and input 11 takes
        // seed 4 + 5 = 9.
        const size_t seed = descriptorSeed ? static_cast<size_t>(i / 2) % descriptorSeeds
                                           : descriptorSeeds + static_cast<size_t>(i / 2) % (seeds.size() - descriptorSeeds);
        // Each input has a random source of its own, so that one input can be
        // made again from its number alone.
        std::seed_seq inputSeed{kSeed, static_cast<uint32_t>(i)};
        std::mt19937 inputRandom(inputSeed);
        Bytes input = Mutate(seeds[seed], descriptorSeed ? 2 : 4, inputRandom);
        if (input.size() > guarded.Capacity())
            input.resize(guarded.Capacity());
        SCOPED_TRACE(testing::Message() << "input " << i << " (seed " << kSeed << ")");
        const auto reportReplay = [&] {
            std::printf("[  REPLAY  ] input %d, mutated from seed packet %u: %s\n", i, static_cast<unsigned>(seed),
                        ToHex(input).c_str());
        };
        const uint8_t* const bytes = guarded.Place(input);
        const uint32_t size = static_cast<uint32_t>(input.size());
        Checker checker{bytes, bytes + size, credentialRewrites};
        CPacketReader reader;
        // An input that Open refuses still goes to CheckDescriptor below.
        if (reader.Open(0, bytes, size))
        {
            checker.Walk(reader, 0);
            if (HasFatalFailure())
            {
                reportReplay();
                return;
            }
        }
        readSuccesses += checker.successes;
        // Keeps the reads just counted out of the descriptor total.
        checker.successes = 0;
        checker.CheckDescriptor(bytes, size);
        if (HasFailure())
        {
            reportReplay();
            return;
        }
        descriptorSuccesses += checker.successes;
        ++fedInputs;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("inputs", fedInputs);
    std::printf("[          ] %d inputs in %.2f s: %ld successful reads, %ld parsed descriptors\n", fedInputs,
                seconds, readSuccesses, descriptorSuccesses);
    EXPECT_EQ(kInputCount, fedInputs);
    // The mutations must leave enough intact for the checks above to run.
    EXPECT_GT(readSuccesses, kInputCount);
    // More than 6000 inputs must parse as descriptors, or the re-encoding checks have hardly run.
    EXPECT_GT(descriptorSuccesses, kInputCount / 20);
    // CheckDescriptor stops counting at the limit, so equality means that the limit was reached.
    EXPECT_EQ(kMaxCredentialRewrites, credentialRewrites);
}

}  // namespace
}  // namespace Downloader
