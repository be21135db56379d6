// Accesses by address and domain: byte order of sized accesses, the N-byte block algorithm with
// its result codes, in-context and debug forms, fetches, strings and top-byte-ignore.

#include <cstring>
#include <string>

#include "mem_test.h"

namespace {

// Each test gets an empty 32-bit domain and defines the memory it needs, which is then mapped by
// the accesses themselves. The accesses return 2, 1 or 0 for all, part or none of the range, and
// failures show up as warnings, fill patterns or calls to the handlers in fakes. A test that sets
// fakes.current to a local processor clears it again before returning.
struct DomainAccess : MemTest {
    memDomain *d = nullptr;
    void SetUp() override {
        MemTest::SetUp();
        d = newDomain();
    }
    // Returns a copy, so a message can be kept and compared after later calls, and turns a missing
    // message into an empty string.
    std::string last() { return iGetLastMessage() ? iGetLastMessage() : ""; }
};

const uint8_t pattern[4] = {0xe4, 0x0d, 0xdc, 0xba}; // 0xbadc0de4 in memory order

TEST_F(DomainAccess, SizedAccessesSwapForBigEndian) {
    ram(d, 0, 0xffff);
    uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // Raw bytes are stored in address order, with no swapping, so the sized reads below show what
    // the byte-order argument alone does.
    ASSERT_EQ(memWriteNByteDomain(d, 0x100, bytes, 8, nullptr, 0x100, MEM_AA_ARTEFACT), 2u);
    EXPECT_EQ(memRead4ByteDomain(d, 0x100, 1, MEM_AA_ARTEFACT), 0x11223344u);
    EXPECT_EQ(memRead4ByteDomain(d, 0x100, 0, MEM_AA_ARTEFACT), 0x44332211u);
    EXPECT_EQ(memRead2ByteDomain(d, 0x100, 1, MEM_AA_ARTEFACT), 0x1122u);
    EXPECT_EQ(memRead8ByteDomain(d, 0x100, 1, MEM_AA_ARTEFACT), 0x1122334455667788ull);
    // A value of 2 gives the little-endian result, so the argument is not treated as a plain zero
    // or non-zero flag.
    EXPECT_EQ(memRead8ByteDomain(d, 0x100, 2, MEM_AA_ARTEFACT), 0x8877665544332211ull);
    EXPECT_EQ(memRead1ByteDomain(d, 0x103, MEM_AA_ARTEFACT), 0x44);
    memWrite4ByteDomain(d, 0x200, 1, 0xa1b2c3d4, MEM_AA_ARTEFACT);
    memWrite2ByteDomain(d, 0x204, 0, 0xe5f6, MEM_AA_ARTEFACT);
    uint8_t back[6];
    memReadNByteDomain(d, 0x200, back, 6, nullptr, 0x200, MEM_AA_ARTEFACT);
    // The big-endian write puts a1 first, and the little-endian 0xe5f6 is stored as f6 e5.
    const uint8_t expected[6] = {0xa1, 0xb2, 0xc3, 0xd4, 0xf6, 0xe5};
    EXPECT_EQ(memcmp(back, expected, 6), 0);
}

// Asking for a processor access has an effect only while a processor is current. Then the
// privileges count, and the write handler can refuse the access.
TEST_F(DomainAccess, ProcessorAccessesNeedAProcessor) {
    ram(d, 0, 0xffff);
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    int refused = 0;
    fakes.wrPriv = [&](memDomain *, uint64_t, uint32_t, void *, uint32_t mode) {
        EXPECT_EQ(mode, MEM_AA_PROCESSOR);
        refused++;
        return false;
    };
    // Without a current processor the access is an artefact one: read-only memory is written.
    memWrite4ByteDomain(d, 0x1000, 0, 0x1234, MEM_AA_PROCESSOR);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(memRead4ByteDomain(d, 0x1000, 0, MEM_AA_ARTEFACT), 0x1234u);
    vmiProcessorS cpu;
    fakes.current = &cpu;
    memWrite4ByteDomain(d, 0x1000, 0, 0x5678, MEM_AA_PROCESSOR);
    EXPECT_EQ(refused, 1);
    // The refused write left the old value in place, and a processor read is allowed by the
    // remaining read privilege.
    EXPECT_EQ(memRead4ByteDomain(d, 0x1000, 0, MEM_AA_PROCESSOR), 0x1234u);
    // The domain's own mode is back as it was.
    EXPECT_EQ(accessMode(d), MEM_AA_PROCESSOR);
    fakes.current = nullptr;
}

// Follows one 32-byte read from 0xff0, where the first 16 bytes are RAM and the rest has no
// memory, first as an artefact and then as a processor access.
TEST_F(DomainAccess, NByteOverAMappedAreaAndAGap) {
    ram(d, 0, 0xfff);
    uint8_t data[16];
    for (int i = 0; i < 16; i++) {
        data[i] = uint8_t(i + 1);
    }
    memWriteNByteDomain(d, 0xff0, data, 16, nullptr, 0xff0, MEM_AA_ARTEFACT);
    uint8_t buffer[32];
    std::string before = last();
    EXPECT_EQ(memReadNByteDomain(d, 0xff0, buffer, 32, nullptr, 0xff0, MEM_AA_ARTEFACT), 1u);
    EXPECT_EQ(memcmp(buffer, data, 16), 0);
    for (int i = 16; i < 32; i++) {
        // The pattern repeats every four bytes: buffer[16] is 0xe4 and buffer[19] is 0xba.
        EXPECT_EQ(buffer[i], pattern[i & 3]) << i;
    }
    EXPECT_EQ(last(), before); // a gap inside the range is not warned about
    // Nothing there at all: the pattern and a warning.
    EXPECT_EQ(memReadNByteDomain(d, 0x2000, buffer, 4, nullptr, 0x2000, MEM_AA_ARTEFACT), 0u);
    EXPECT_EQ(last(), "Warning (MEM_NRT) 4-byte read from address 0x2000 in domain 'bus' failed "
                      "(no target at this address)\n");
    EXPECT_EQ(memcmp(buffer, pattern, 4), 0);
    EXPECT_EQ(memWriteNByteDomain(d, 0x3000, data, 2, nullptr, 0x3000, MEM_AA_ARTEFACT), 0u);
    EXPECT_EQ(last(), "Warning (MEM_NWT) 2-byte write to address 0x3000 in domain 'bus' failed "
                      "(no target at this address)\n");
    // A processor access stops at the privilege exception.
    vmiProcessorS cpu;
    fakes.current = &cpu;
    int refusals = 0;
    // The handler is told about the access as a whole, 32 bytes from 0xff0, and not about the
    // first missing byte at 0x1000.
    fakes.rdPriv = [&](memDomain *, uint64_t a, uint32_t s, void *, uint32_t) {
        EXPECT_EQ(a, 0xff0u);
        EXPECT_EQ(s, 32u);
        refusals++;
        return false;
    };
    // Cleared so that the pattern found afterwards must come from this read and not from the
    // earlier ones.
    memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(memReadNByteDomain(d, 0xff0, buffer, 32, nullptr, 0xff0, MEM_AA_PROCESSOR), 1u);
    EXPECT_EQ(refusals, 1);
    // The refused read shows the pattern even in the half that has memory, although the result is
    // 1. A caller must not take 1 to mean that the first bytes are valid data.
    EXPECT_EQ(buffer[0], pattern[0]);
    fakes.current = nullptr;
    // A probe moves nothing.
    EXPECT_EQ(memReadNByteDomain(d, 0x10, nullptr, 4, nullptr, 0x10, MEM_AA_ARTEFACT), 2u);
}

// An address beyond 32 bits is not wrapped to 0x10, although there is RAM at that address. The
// handler gets the full address, even for an artefact access.
TEST_F(DomainAccess, NByteAboveTheMaskRaisesTheException) {
    ram(d, 0, 0xffffffff);
    uint64_t seen = 0;
    fakes.rdPriv = [&](memDomain *, uint64_t a, uint32_t, void *, uint32_t) {
        seen = a;
        return false;
    };
    uint8_t buffer[4] = {};
    EXPECT_EQ(memReadNByteDomain(d, 0x100000010ull, buffer, 4, nullptr, 0, MEM_AA_ARTEFACT), 0u);
    EXPECT_EQ(seen, 0x100000010ull);
    EXPECT_EQ(memcmp(buffer, pattern, 4), 0);
}

struct writeLog {
    std::vector<uint64_t> addresses;
};

void logWrite(vmiProcessorP, uint64_t address, uint32_t, void *, void *user, uint64_t) {
    static_cast<writeLog *>(user)->addresses.push_back(address);
}

// Four bytes from 0xfffffffe are split into two at the top and two from address 0. Both callbacks
// add to one log, so the log shows the order of the pieces and not just that both took place.
TEST_F(DomainAccess, WrappingNByteAccessDoesTheTopFirst) {
    ram(d, 0, 0xffffffff);
    writeLog log;
    ASSERT_TRUE(memAddWriteCallback(d, 0, 0xffff, 0, logWrite, nullptr, &log, "low"));
    ASSERT_TRUE(memAddWriteCallback(d, 0xffff0000, 0xffffffff, 0, logWrite, nullptr, &log, "top"));
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(memWriteNByteDomain(d, 0xfffffffe, data, 4, nullptr, 0xfffffffe, MEM_AA_ARTEFACT), 2u);
    ASSERT_EQ(log.addresses.size(), 2u);
    EXPECT_EQ(log.addresses[0], 0xfffffffeu);
    EXPECT_EQ(log.addresses[1], 0u);
    // Bytes 1 and 2 went to the top and bytes 3 and 4 to address 0, so the data is not restarted
    // at the wrap.
    EXPECT_EQ(memRead2ByteDomain(d, 0xfffffffe, 0, MEM_AA_ARTEFACT), 0x0201u);
    EXPECT_EQ(memRead2ByteDomain(d, 0, 0, MEM_AA_ARTEFACT), 0x0403u);
    uint8_t back[4];
    EXPECT_EQ(memReadNByteDomain(d, 0xfffffffe, back, 4, nullptr, 0, MEM_AA_ARTEFACT), 2u);
    EXPECT_EQ(memcmp(back, data, 4), 0);
}

// Hands the processor back through the user pointer and checks that it is also the current one
// while the callback runs.
void checkContext(vmiProcessorP processor, uint64_t, uint32_t, void *, void *user, uint64_t) {
    *static_cast<vmiProcessorP *>(user) = processor;
    EXPECT_EQ(fakes.current, processor);
}

TEST_F(DomainAccess, InContextAndDebugAccesses) {
    ram(d, 0, 0xffff);
    vmiProcessorS cpu, other;
    fakes.current = &other;
    vmiProcessorP seen = nullptr;
    ASSERT_TRUE(memAddReadCallback(d, 0x100, 0x1ff, 0, checkContext, nullptr, &seen, "cb"));
    uint32_t value = 0;
    // A different processor is current before this call. The access must run as cpu and then put
    // the old one back, with equal numbers of pushes and pops.
    EXPECT_EQ(memReadNByteDomainInContext(d, 0x100, &value, 4, nullptr, MEM_AA_PROCESSOR, &cpu), 2u);
    EXPECT_EQ(seen, &cpu);
    EXPECT_EQ(fakes.current, &other);
    EXPECT_EQ(fakes.pushes, fakes.pops);
    EXPECT_GT(fakes.pushes, 0u);
    fakes.current = nullptr;

    // A debug read that finds nothing in the first domain reads the fallback, silently.
    memDomain *code = newDomain("code");
    // This address is beyond the RAM of d, which ends at 0xffff, so the value read below can come
    // from the code domain alone.
    ram(code, 0x18000, 0x18fff);
    memWrite4ByteDomain(code, 0x18000, 0, 0xfeedface, MEM_AA_ARTEFACT);
    std::string before = last();
    EXPECT_EQ(memReadNByteDomainDebug(&cpu, code, d, 0x18000, &value, 4), 2u);
    EXPECT_EQ(value, 0xfeedfaceu);
    EXPECT_EQ(last(), before);
    // Warnings are switched off by a flag on the domain during the debug access. If it stayed set,
    // later failures in ordinary accesses would be silent.
    EXPECT_FALSE(d->statusFlags & MEM_STATUS_NO_WARN);
    EXPECT_FALSE(code->statusFlags & MEM_STATUS_NO_WARN);
    // Writes go to the first domain that takes them; one domain given twice warns.
    value = 0x01020304;
    EXPECT_EQ(memWriteNByteDomainDebug(&cpu, code, d, 0x18004, &value, 4), 2u);
    EXPECT_EQ(memRead4ByteDomain(code, 0x18004, 0, MEM_AA_ARTEFACT), 0x01020304u);
    EXPECT_EQ(last(), before);
    EXPECT_EQ(memWriteNByteDomainDebug(&cpu, d, d, 0x9000000, &value, 4), 0u);
    EXPECT_NE(last(), before);
}

TEST_F(DomainAccess, FetchesForTranslation) {
    ram(d, 0, 0xfff);
    memProtectMemory(d, 0, 0xfff, MEM_PRIV_R, MEM_PROTECT_SET, "p"); // no execute right needed
    memWrite4ByteDomain(d, 0x10, 0, 0x00112233, MEM_AA_ARTEFACT);
    EXPECT_EQ(memFetch4Byte(d, 0x10), 0x00112233u);
    EXPECT_EQ(fakes.log.back(), "monitor 0x10 4 0x112233");
    // A fetch where nothing is defined gives 0, and not the fill pattern that data reads give.
    EXPECT_EQ(memFetch1Byte(d, 0x5000), 0u);
    // Across the end of memory: the mapped half and zeros.
    memWrite2ByteDomain(d, 0xffe, 0, 0xabcd, MEM_AA_ARTEFACT);
    EXPECT_EQ(memFetch4Byte(d, 0xffe), 0xabcdu);
    // Memory never written reads the uninitialised pattern.
    ram(d, 0x10000, 0x1ffff);
    // The RAM above has not been accessed yet, so setting the pattern after defining it is early
    // enough. A two-byte fetch gives its low half, 0xbeef.
    memStaticsInst.uninitPattern = 0xdeadbeef;
    EXPECT_EQ(memFetch4Byte(d, 0x10000), 0xdeadbeefu);
    EXPECT_EQ(memFetch8Byte(d, 0x10000), 0xdeadbeefdeadbeefull);
    EXPECT_EQ(memFetch2Byte(d, 0x10000), 0xbeefu);
    memStaticsInst.uninitPattern = 0;
    // Volatile fetches and their checks.
    EXPECT_EQ(memFetchVolatile4(d, 0x10), 0x00112233u);
    // The check compares memory with the value the code was translated from. An equal value
    // changes nothing, and a different one requests a new translation.
    memCheckVolatileFetch2(d, 0x10, 0x2233);
    EXPECT_EQ(fakes.remorphs, 0u);
    memCheckVolatileFetch2(d, 0x10, 0x2234);
    EXPECT_EQ(fakes.remorphs, 1u);
    // The eight bytes are two zeros, then cd ab at 0xffe, then four zeros past the end of memory,
    // which read as 0xabcd0000.
    EXPECT_EQ(memFetchVolatile8(d, 0xffc), 0xabcd0000u);
}

void nothing(vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t) {}

// Records whether the access was a fetch and fills the value with 0x13, so a two-byte fetch gives
// 0x1313.
void deviceRead(vmiProcessorP, uint64_t, uint32_t bytes, void *value, void *user, uint64_t,
                bool fetch, uint32_t) {
    *static_cast<bool *>(user) = fetch;
    memset(value, 0x13, bytes);
}

TEST_F(DomainAccess, FetchTypeOfARange) {
    ram(d, 0, 0xffff);
    EXPECT_EQ(memGetFetchType(d, 0, 0xff), 0u);
    ASSERT_TRUE(memAddFetchCallback(d, 0x100, 0x1ff, 0, nothing, nullptr, nullptr, "f"));
    // It is enough for the callback to cover a part of the range. In the same way 0x1f00 to 0x2000
    // reaches the device by a single byte.
    EXPECT_EQ(memGetFetchType(d, 0, 0x1ff), 1u);
    bool fetchFlag = false;
    memCreateDevice(0x2000, 0x2fff, MEM_PRIV_RWX, d, deviceRead, nullptr, &fetchFlag, false, false,
                    "dev");
    EXPECT_EQ(memGetFetchType(d, 0x1f00, 0x2000), 2u);
    EXPECT_EQ(memFetch2Byte(d, 0x2000), 0x1313u);
    EXPECT_TRUE(fetchFlag);
    static uint8_t host[0x1000];
    EXPECT_TRUE(memMapNativeMemory(d, 0x40000, 0x40fff, MEM_PRIV_RWX, host, "native"));
    // Native memory sets two bits at once, so the result has to be tested by bits and not compared
    // with single values.
    EXPECT_EQ(memGetFetchType(d, 0x40000, 0x40fff), 4u | 8u);
    // A range without memory gives 0 just as plain RAM does, so 0 does not prove that there is
    // anything to fetch.
    EXPECT_EQ(memGetFetchType(d, 0x100000, 0x100fff), 0u);
}

TEST_F(DomainAccess, StringsAreBoundedAndNeverWrap) {
    ram(d, 0, 0xffffffff);
    const char hello[] = "hello";
    memWriteNByteDomain(d, 0x1000, hello, sizeof hello, nullptr, 0x1000, MEM_AA_ARTEFACT);
    // Address 0 is treated as a null pointer, even though RAM is defined there. The call does not
    // use up one of the rotating buffers counted below.
    EXPECT_EQ(memGetString(d, 0), nullptr);
    const char *first = memGetString(d, 0x1000);
    EXPECT_STREQ(first, "hello");
    for (int i = 0; i < 7; i++) {
        EXPECT_NE(memGetString(d, 0x1001), first);
    }
    // There are eight buffers in rotation, so a returned string is valid until eight more strings
    // were fetched, and must be copied to be kept longer.
    EXPECT_EQ(memGetString(d, 0x1002), first); // the ninth call reuses the first buffer
    EXPECT_STREQ(first, "llo");
    // A run of memory without NUL stops at the bound.
    std::vector<uint8_t> run(MEM_STRING_MAX + 100, 'x');
    memWriteNByteDomain(d, 0x100000, run.data(), run.size(), nullptr, 0x100000, MEM_AA_ARTEFACT);
    EXPECT_EQ(strlen(memGetString(d, 0x100000)), MEM_STRING_MAX);
    // Text running into the top of the address space ends there.
    memWriteNByteDomain(d, 0xfffffff0, run.data(), 16, nullptr, 0xfffffff0, MEM_AA_ARTEFACT);
    // More text without a NUL is put at address 0, so a read that wrapped would come out longer
    // than the 16 characters up to the top.
    memWriteNByteDomain(d, 0, run.data(), 16, nullptr, 0, MEM_AA_ARTEFACT);
    EXPECT_EQ(strlen(memGetString(d, 0xfffffff0)), 16u);
    // Memory that must be read byte by byte (here behind a read callback) works too.
    ASSERT_TRUE(memAddReadCallback(d, 0x2000, 0x2fff, 0, nothing, nullptr, nullptr, "cb"));
    // The text crosses into the range with the callback: abcd lies below 0x2000, and efg with its
    // NUL lies behind it.
    memWriteNByteDomain(d, 0x1ffc, "abcdefg", 8, nullptr, 0x1ffc, MEM_AA_ARTEFACT);
    EXPECT_STREQ(memGetString(d, 0x1ffc), "abcdefg");
    memDomain *small = newDomain("small");
    ram(small, 0x100, 0x1ff);
    // Missing memory gives an empty string and not null, which is kept for address 0.
    EXPECT_STREQ(memGetString(small, 0x80), "");
}

// With bit 55 as the highest address bit that counts, bits 56 to 63 are dropped before the lookup,
// so 0x0f00000000001000 reads address 0x1000. The dropped part is kept in addressAdjust.
TEST_F(DomainAccess, TopByteIgnore) {
    memDomain *wide = newDomain("wide", 64);
    EXPECT_TRUE(memDefineMemory(MEM_RAM, 0, 0xffff, MEM_PRIV_RWX, wide, "ram"));
    memWrite4ByteDomain(wide, 0x1000, 0, 0x55aa55aa, MEM_AA_ARTEFACT);
    memSetLoadStoreMask(wide, 55, 1, 2);
    EXPECT_EQ(wide->tbiBit, 55u);
    EXPECT_EQ(memRead4ByteDomain(wide, 0x0f00000000001000ull, 0, MEM_AA_ARTEFACT), 0x55aa55aau);
    EXPECT_EQ(wide->addressAdjust, 0x0f00000000000000ull);
    uint32_t value = 0;
    EXPECT_EQ(memReadNByteDomain(wide, 0x3000000000001000ull, &value, 4, nullptr, 0, MEM_AA_ARTEFACT),
              2u);
    EXPECT_EQ(value, 0x55aa55aau);
    // Two zero arguments turn the feature off. Bit 63 does the same, since no address bits are
    // left above it to ignore.
    memSetLoadStoreMask(wide, 55, 0, 0);
    EXPECT_EQ(wide->tbiBit, 0u);
    memSetLoadStoreMask(wide, 63, 1, 1);
    EXPECT_EQ(wide->tbiBit, 0u);
}

TEST_F(DomainAccess, ObjectFilesByAddressFollowAliases) {
    memDomain *bus = newDomain("bus2");
    ram(bus, 0, 0xffff);
    EXPECT_TRUE(memDefineBridge(bus, d, 0x1000, 0x1fff, 0x8000, nullptr, false, MEM_PRIV_RWX, 0, 0,
                                "bridge"));
    // Just the address of this variable matters, as an identity for the object. Its value is not
    // read here.
    int object;
    *memGetDomainObjFileChain(d) = &object;
    EXPECT_EQ(memGetFirstObjDesc(d), &object);
    // The loader knows the object in the slave domain only.
    fakes.objDesc = [&](memDomain *domain, void *first, uint64_t *address, uint32_t) -> void * {
        // The fake loader answers for one domain, so a query on the bus can succeed only by
        // following the bridge to its other side.
        if (domain != d || first != &object) {
            return nullptr;
        }
        *address = 0x8000;
        return &object;
    };
    uint64_t offset = 0;
    EXPECT_EQ(memGetObjDescByAddr(d, 0x8010, &offset, 0), &object);
    EXPECT_EQ(offset, 0x10u);
    // Bus address 0x1020 appears in d at 0x8020, inside the bridged range, which is how the object
    // is found.
    EXPECT_EQ(memGetObjDescByAddr(bus, 0x1020, &offset, 0), &object);
    EXPECT_EQ(offset, uint64_t(0x1020) - 0x8000);
    EXPECT_EQ(memGetObjDescByAddr(d, 0x100, &offset, 0), nullptr);
    memUndefineBridge(d, 0x8000, 0x8fff, false, 0, 0, "bridge");
}

} // namespace
