// Simulated memory accesses of translated code against the real memory model: the stubs of
// every width, sign and byte order, first accesses that miss and later ones that hit, call sites
// re-targeted when a region needs another stub, accesses that must take the slow path, callback
// regions, probes, memory windows, and the domain checks switched on in running code.
#include "exec_fixture.h"
#include "fake_mem_ext.h"
#include "fake_morphlib.h"

#include "i86/i86_init.h"
#include "i86/jump_link.h"
#include "i86/mem_stubs.h"
#include "i86/mem_tags.h"
#include "i86/mem_windows.h"
#include "i86/statics.h"
#include "i86/stub_cache.h"
#include "memory/watchpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

constexpr int64_t R_ADDR = 0x10, R_V0 = 0x40; // registers R_V0 + 8 * i receive the values

enum : uint32_t {
    LS_ADDR64 = 0x1,
    LS_ALIGN = 0x2,
    LS_PRESERVE = 0x40,
    LS_BE = 0x80,
    LS_SE = 0x100
};

struct Device {
    unsigned reads = 0, writes = 0;
    uint64_t lastWrite = 0;
    std::function<void()> onRead;
} device;

void deviceRead(vmiProcessorP, uint64_t address, uint32_t bytes, void *value, void *, uint64_t,
                bool, uint32_t) {
    device.reads++;
    if (device.onRead)
        device.onRead();
    uint64_t v = 0xA0A0A0A000000000ull | address;
    memcpy(value, &v, bytes);
}

void deviceWrite(vmiProcessorP, uint64_t, uint32_t bytes, const void *value, void *, uint64_t,
                 uint32_t) {
    device.writes++;
    device.lastWrite = 0;
    memcpy(&device.lastWrite, value, bytes);
}

// The memory model's entry points as the stubs call them, noting the stack alignment first.
template <auto Fn> struct Noted;
template <typename R, typename... A, R (*Fn)(A...)> struct Noted<Fn> {
    static R call(A... a) {
        noteCallAlignment();
        return Fn(a...);
    }
};
template <auto Fn> void *noted() { return reinterpret_cast<void *>(&Noted<Fn>::call); }

class MemExec : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        i86Callbacks cb{};
        cb.memRead_B1_AL0 = noted<&memRead_B1_AL0>();
        cb.memRead_B2_AL0 = noted<&memRead_B2_AL0>();
        cb.memRead_B2_AL1 = noted<&memRead_B2_AL1>();
        cb.memRead_B4_AL0 = noted<&memRead_B4_AL0>();
        cb.memRead_B4_AL1 = noted<&memRead_B4_AL1>();
        cb.memRead_B8_AL0 = noted<&memRead_B8_AL0>();
        cb.memRead_B8_AL1 = noted<&memRead_B8_AL1>();
        cb.memWrite_B1_AL0 = noted<&memWrite_B1_AL0>();
        cb.memWrite_B2_AL0 = noted<&memWrite_B2_AL0>();
        cb.memWrite_B2_AL1 = noted<&memWrite_B2_AL1>();
        cb.memWrite_B4_AL0 = noted<&memWrite_B4_AL0>();
        cb.memWrite_B4_AL1 = noted<&memWrite_B4_AL1>();
        cb.memWrite_B8_AL0 = noted<&memWrite_B8_AL0>();
        cb.memWrite_B8_AL1 = noted<&memWrite_B8_AL1>();
        cb.memTryRead_B1_AL0 = noted<&memTryRead_B1_AL0>();
        cb.memTryRead_B4_AL0 = noted<&memTryRead_B4_AL0>();
        cb.memTryWrite_B1_AL0 = noted<&memTryWrite_B1_AL0>();
        cb.memTryWrite_B4_AL0 = noted<&memTryWrite_B4_AL0>();
        cb.memReadRegion_B1 = noted<&memReadRegion_B1>();
        cb.memReadRegion_B2 = noted<&memReadRegion_B2>();
        cb.memReadRegion_B4 = noted<&memReadRegion_B4>();
        cb.memReadRegion_B8 = noted<&memReadRegion_B8>();
        cb.memWriteRegion_B1 = noted<&memWriteRegion_B1>();
        cb.memWriteRegion_B2 = noted<&memWriteRegion_B2>();
        cb.memWriteRegion_B4 = noted<&memWriteRegion_B4>();
        cb.memWriteRegion_B8 = noted<&memWriteRegion_B8>();
        cb.memWindowMiss = noted<&memWindowMiss>();
        cb.memWindowMap = noted<&memWindowMap>();
        initExecCodeGenerator(&cb);
        initExecPrimitives((void *)&memLookupRegionASM, (void *)&memRefreshASIDASM,
                           (void *)&memRefreshStackASM, (void *)&memMapVAToPAASM);
    }

    void SetUp() override {
        fakeMem = FakeMemState();
        device = Device();
        d = memDomainCreate(fakeMemRoot(), "bus", 32, true);
        fakeMem.data = d;
        f.codeDomain = d;
        f.core().dataDomain = d;
        f.defaultRegion = [](memDomain *domain) { return memEmptyRegion(domain); };
        f.nativeAddress = [](memDomain *domain, uint64_t a) {
            return memGetNativeAddress(domain, a);
        };
        ASSERT_TRUE(memDefineMemory(MEM_RAM, 0, 0xffff, MEM_PRIV_RWX, d, "ram"));
    }
    void TearDown() override {
        memDomainDelete(d);
        // Every slow path, callback and mapping call of the stubs kept the ABI's alignment.
        EXPECT_EQ(testMisalignedCalls, 0u);
        testMisalignedCalls = 0;
    }

    ExecFixture f;
    memDomain *d = nullptr;

    uint64_t peek(uint64_t address, unsigned bytes) {
        uint64_t v = 0;
        for (unsigned i = 0; i < bytes; i++)
            v |= (uint64_t)memRead1ByteDomain(d, address + i, MEM_AA_ARTEFACT) << (8 * i);
        return v;
    }
    void poke(uint64_t address, uint64_t value, unsigned bytes) {
        for (unsigned i = 0; i < bytes; i++)
            memWrite1ByteDomain(d, address + i, (uint8_t)(value >> (8 * i)), MEM_AA_ARTEFACT);
    }
    uint64_t counter(memDomainCounter c) { return d->counters[c]; }

    static nmiLoadStoreInfo lsi(int64_t offset, unsigned memBits, unsigned dstBits, uint32_t flags,
                                bool based = true) {
        nmiLoadStoreInfo l{};
        l.offset = offset;
        l.base = based ? reg(R_ADDR) : NMI_NOREG;
        l.domain = fakeMem.data;
        l.flags = flags;
        l.memBits = memBits;
        l.dstBits = dstBits;
        l.addrBits = 32;
        return l;
    }
    static nmiNode *load(NodeList &l, int64_t dst, int64_t offset, unsigned memBits,
                         unsigned dstBits, uint32_t flags = 0) {
        nmiNode *n = l.add(NMI_LOAD_RRC, 0x1000);
        n->u.mem.r = reg(dst);
        n->u.mem.lsi = lsi(offset, memBits, dstBits, flags);
        return n;
    }
    static nmiNode *store(NodeList &l, int64_t value, int64_t offset, unsigned bits,
                          uint32_t flags = 0) {
        nmiNode *n = l.add(NMI_STORE_RRC, 0x1000);
        n->u.mem.r = reg(value);
        n->u.mem.lsi = lsi(offset, bits, bits, flags);
        return n;
    }
    amBlock *block(NodeList &l, uint64_t start = 0x1000) {
        nmiNode *c = nullptr;
        // The count comes first in the block.
        l.nodes().emplace_front();
        c = &l.nodes().front();
        c->type = NMI_COUNTDOWN;
        c->thisPC = start;
        c->u.countdown.count = 1;
        c->next = &l.nodes()[1];
        l.nodes()[1].prev = c;
        nmiNode *r = l.add(NMI_RETURN_I, start + 4);
        r->u.ret.code = 5;
        return f.translate(start, l);
    }
    // A block that sets up a window of 32-bit accesses, for loads and stores unless told.
    amBlock *windowBlock(uint64_t start, int64_t low, int64_t high, uint8_t align = 0,
                         uint8_t nodeFlags = 0, uint8_t use = 3) {
        NodeList l;
        nmiNode *w = l.add(NMI_OPT_MEM_WINDOW, start);
        nmiOpsWindow &o = w->u.window;
        o.base = nmiRegMake(PC_CORE_OFF(windowBase), NMI_INFO_REG | 1ull << NMI_REG_BASEKEY_SHIFT);
        o.addrReg = reg(R_ADDR);
        o.windowBits = 32;
        o.low = low;
        o.high = high;
        o.addrBits = 32;
        o.align = align;
        o.flags = nodeFlags;
        o.windowFlags = use;
        o.domain = d;
        return block(l, start);
    }
    uint64_t host(uint64_t address) { return (uint64_t)(uintptr_t)memGetNativeAddress(d, address); }
    uint64_t value(unsigned i) { return f.at<uint64_t>(R_V0 + 8 * i); }
    // The call site of the i-th memory access of a block (each is LEA R14; CALL).
    uint8_t *callSite(amBlock *b, unsigned i) {
        uint8_t *p = b->nativeCode;
        for (uint8_t *end = p + (b->sizeWord & 0xFFFFF); p + 12 <= end; p++) {
            if ((p[0] & 0xFC) == 0x4C && p[1] == 0x8D && p[2] == 0x35 && p[7] == 0xE8 && !i--)
                return p + 7;
        }
        return nullptr;
    }
};

TEST_F(MemExec, LoadsOfEveryWidthSignAndByteOrder) {
    poke(0x100, 0x8877665544332211ull, 8);
    poke(0x108, 0xF0E0D0C0B0A09080ull, 8);
    f.at<uint32_t>(R_ADDR) = 0x100;
    struct Case {
        int64_t offset;
        unsigned memBits, dstBits;
        uint32_t flags;
        uint64_t expected;
    } cases[] = {
        {8, 8, 32, 0, 0x80},
        {8, 8, 32, LS_SE, 0xFFFFFF80},
        {8, 8, 64, LS_SE, 0xFFFFFFFFFFFFFF80},
        {8, 16, 32, 0, 0x9080},
        {8, 16, 64, LS_SE, 0xFFFFFFFFFFFF9080},
        {12, 32, 64, 0, 0xF0E0D0C0},
        {12, 32, 64, LS_SE, 0xFFFFFFFFF0E0D0C0},
        {0, 64, 64, 0, 0x8877665544332211},
        {0, 16, 32, LS_BE, 0x1122},
        {0, 32, 32, LS_BE, 0x11223344},
        {0, 64, 64, LS_BE, 0x1122334455667788},
        {14, 16, 64, LS_BE | LS_SE, 0xFFFFFFFFFFFFE0F0},
    };
    NodeList l;
    unsigned i = 0;
    for (const Case &c : cases) {
        f.at<uint64_t>(R_V0 + 8 * i) = 0x5A5A5A5A5A5A5A5Aull;
        load(l, R_V0 + 8 * i++, c.offset, c.memBits, c.dstBits, c.flags);
    }
    amBlock *b = block(l);
    uint64_t lookups = counter(MEM_CNT_FAST_LOOKUP);
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    auto check = [&] {
        for (unsigned j = 0; j < i; j++) {
            uint64_t v = value(j);
            if (cases[j].dstBits == 32)
                v &= 0xFFFFFFFF;
            EXPECT_EQ(v, cases[j].expected) << j;
        }
    };
    check();
    // Every call site missed its slot once (it held the empty region): the region lookup found
    // RAM and the slot holds it from then on.
    EXPECT_EQ(counter(MEM_CNT_FAST_LOOKUP), lookups + i);
    uint64_t misses = counter(MEM_CNT_UNCACHED_READ);
    for (unsigned j = 0; j < i; j++)
        f.at<uint64_t>(R_V0 + 8 * j) = 0;
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    check();
    EXPECT_EQ(counter(MEM_CNT_FAST_LOOKUP), lookups + i);
    EXPECT_EQ(counter(MEM_CNT_UNCACHED_READ), misses);
}

TEST_F(MemExec, StoresOfEveryWidthAndConstants) {
    f.at<uint32_t>(R_ADDR) = 0x200;
    f.at<uint64_t>(R_V0) = 0x8877665544332211ull;
    NodeList l;
    store(l, R_V0, 0, 8);
    store(l, R_V0, 0x10, 16);
    store(l, R_V0, 0x20, 32);
    store(l, R_V0, 0x30, 64);
    store(l, R_V0, 0x40, 32, LS_BE);
    store(l, R_V0, 0x50, 16, LS_BE);
    for (auto [offset, bits] : {std::pair<int64_t, unsigned>{0x60, 24}, {0x70, 128}, {0x90, 32}}) {
        nmiNode *c = l.add(NMI_STORE_CRC, 0x1000);
        c->u.mem.c = 0x0123456789ABCDEFll;
        c->u.mem.lsi = lsi(offset, bits, bits, 0);
    }
    // Byte and halfword constants write their width only, whatever the register held around them.
    for (auto [offset, bits, flags] :
         {std::tuple<int64_t, unsigned, uint32_t>{0xA0, 8, 0}, {0xB0, 16, 0}, {0xC0, 16, LS_BE}}) {
        nmiNode *c = l.add(NMI_STORE_CRC, 0x1000);
        c->u.mem.c = 0x0123456789ABCDEFll;
        c->u.mem.lsi = lsi(offset, bits, bits, flags);
    }
    amBlock *b = block(l);
    for (int run = 0; run < 2; run++) {
        poke(0x200, 0, 8);
        for (uint64_t a : {0x2A0u, 0x2B0u, 0x2C0u})
            poke(a, 0x5A5A5A5A5A5A5A5Aull, 8);
        ASSERT_EQ(f.run(b), EXIT_IMM_D0);
        EXPECT_EQ(peek(0x200, 8), 0x11u);
        EXPECT_EQ(peek(0x210, 4), 0x2211u);
        EXPECT_EQ(peek(0x220, 8), 0x44332211u);
        EXPECT_EQ(peek(0x230, 8), 0x8877665544332211ull);
        EXPECT_EQ(peek(0x240, 4), 0x11223344u);
        EXPECT_EQ(peek(0x250, 2), 0x1122u);
        // 24 bits: the low 16 at the address, bits 16-23 after them.
        EXPECT_EQ(peek(0x260, 4), 0xABCDEFu);
        // 128 bits: the 64-bit constant twice.
        EXPECT_EQ(peek(0x270, 8), 0x0123456789ABCDEFull);
        EXPECT_EQ(peek(0x278, 8), 0x0123456789ABCDEFull);
        EXPECT_EQ(peek(0x290, 4), 0x89ABCDEFu);
        EXPECT_EQ(peek(0x2A0, 8), 0x5A5A5A5A5A5A5AEFull);
        EXPECT_EQ(peek(0x2B0, 8), 0x5A5A5A5A5A5ACDEFull);
        EXPECT_EQ(peek(0x2C0, 8), 0x5A5A5A5A5A5AEFCDull);
    }
}

TEST_F(MemExec, MisalignedAndWrappingAccessesTakeTheSlowPath) {
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0xffff0000, 0xffffffff, MEM_PRIV_RWX, d, "top"));
    poke(0xfffffffe, 0x2211, 2);
    poke(0, 0x33, 1);
    poke(0x300, 0xDDCCBBAA, 4);
    f.at<uint32_t>(R_ADDR) = 0xfffffffe;
    NodeList l;
    load(l, R_V0, 1, 16, 32);                    // wraps past the top of the address space
    load(l, R_V0 + 8, 0x302, 32, 32, 0);         // 0xfffffffe + 0x302 = 0x300 after the wrap
    load(l, R_V0 + 16, 0x303, 32, 32, LS_ALIGN); // misaligned, alignment checked
    amBlock *b = block(l);
    for (int run = 1; run <= 3; run++) {
        uint64_t misses = counter(MEM_CNT_UNCACHED_READ);
        fakeMem.faults.clear();
        ASSERT_EQ(f.run(b), EXIT_IMM_D0);
        EXPECT_EQ(value(0) & 0xFFFF, 0x3322u);
        EXPECT_EQ(value(1) & 0xFFFFFFFF, 0xDDCCBBAAu);
        // The aligned access is served by the stub; the wrapping one takes the slow path every
        // time; the misaligned one is refused there before it is counted.
        EXPECT_EQ(counter(MEM_CNT_UNCACHED_READ), misses + 1);
        ASSERT_EQ(fakeMem.faults.size(), 1u);
        EXPECT_EQ(fakeMem.faults[0], 0x301u);
    }
}

// A 64-bit address space: the stubs compare whole addresses, so an address that differs from RAM
// only above bit 31 is not served by the RAM's region, and the wrap check covers 64 bits.
TEST_F(MemExec, SixtyFourBitAddresses) {
    memDomain *wide = memDomainCreate(fakeMemRoot(), "bus64", 64, true);
    fakeMem.data = wide;
    f.core().dataDomain = wide;
    const uint64_t high = 0x100000000ull, top = ~0ull - 0xfff;
    ASSERT_TRUE(memDefineMemory(MEM_RAM, high, high + 0xffff, MEM_PRIV_RWX, wide, "high"));
    ASSERT_TRUE(memDefineMemory(MEM_RAM, top, ~0ull, MEM_PRIV_RWX, wide, "top"));
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0, 0x2fff, MEM_PRIV_RWX, wide, "low"));
    auto put = [&](uint64_t a, uint64_t v) {
        for (unsigned i = 0; i < 8; i++)
            memWrite1ByteDomain(wide, a + i, (uint8_t)(v >> (8 * i)), MEM_AA_ARTEFACT);
    };
    put(high + 0x2000, 0x1111111111111111ull);
    put(0x2000, 0x2222222222222222ull);
    put(~0ull - 7, 0x3333333333333333ull);
    NodeList l;
    for (unsigned i = 0; i < 2; i++) {
        nmiNode *n = load(l, R_V0 + 8 * i, 0, 64, 64, LS_ADDR64);
        n->u.mem.lsi.addrBits = 64;
        n->u.mem.lsi.base = reg(R_ADDR + 8 * i);
    }
    nmiNode *st = store(l, R_V0 + 16, 8, 64, LS_ADDR64);
    st->u.mem.lsi.addrBits = 64;
    st->u.mem.lsi.base = reg(R_ADDR + 8);
    amBlock *b = block(l);
    struct Case {
        uint64_t first, second;
        uint64_t v0, v1;
    } cases[] = {
        {high + 0x2000, high + 0x2000, 0x1111111111111111ull, 0x1111111111111111ull},
        // Same low 32 bits as the first: another region.
        {high + 0x2000, 0x2000, 0x1111111111111111ull, 0x2222222222222222ull},
        {~0ull - 7, 0x2000, 0x3333333333333333ull, 0x2222222222222222ull},
    };
    for (const Case &c : cases) {
        for (int run = 0; run < 2; run++) {
            f.at<uint64_t>(R_ADDR) = c.first;
            f.at<uint64_t>(R_ADDR + 8) = c.second;
            f.at<uint64_t>(R_V0 + 16) = c.v1 ^ run;
            ASSERT_EQ(f.run(b), EXIT_IMM_D0);
            EXPECT_EQ(value(0), c.v0) << std::hex << c.first;
            EXPECT_EQ(value(1), c.v1) << std::hex << c.second;
        }
    }
    // The stores went 8 bytes after the second addresses.
    EXPECT_EQ(memRead1ByteDomain(wide, high + 0x2008, MEM_AA_ARTEFACT), 0x11 ^ 1);
    EXPECT_EQ(memRead1ByteDomain(wide, 0x2008, MEM_AA_ARTEFACT), 0x22 ^ 1);
    // An 8-byte access at the last 4 bytes wraps: the slow path serves it, byte by byte.
    f.at<uint64_t>(R_ADDR) = ~0ull - 3;
    f.at<uint64_t>(R_ADDR + 8) = 0x2000;
    put(0, 0x4444444444444444ull);
    uint64_t misses = wide->counters[MEM_CNT_UNCACHED_READ];
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(value(0), 0x4444444433333333ull);
    EXPECT_EQ(wide->counters[MEM_CNT_UNCACHED_READ] - misses, 1u);
    fakeMem.data = d;
    memDomainDelete(wide);
}

// An atomic read-modify-write as a model writes it: the old value loaded into a temporary, the
// new one stored, then the temporary read again. The temporary outlives the store's stub call.
TEST_F(MemExec, TemporariesSurviveAccesses) {
    const nmiReg old = nmiRegMake(0x60, NMI_INFO_REG | NMI_REG_TEMP);
    const nmiReg sum = nmiRegMake(0x68, NMI_INFO_REG | NMI_REG_TEMP);
    poke(0x400, 40, 8);
    f.at<uint32_t>(R_ADDR) = 0x400;
    f.at<uint64_t>(R_V0 + 8) = 2;
    NodeList l;
    nmiNode *ld = load(l, 0, 0, 64, 64);
    ld->u.mem.r = old;
    nmiNode *add = l.add(NMI_BINOP_RRR, 0x1000);
    add->u.binop.op = NMI_ADD;
    add->u.binop.bits = 64;
    add->u.binop.rd = sum;
    add->u.binop.rs1 = old;
    add->u.binop.rs2 = reg(R_V0 + 8);
    nmiNode *st = store(l, 0, 0, 64);
    st->u.mem.r = sum;
    nmiNode *m = l.add(NMI_MOVE_RR, 0x1000);
    m->u.move = {reg(R_V0), old, 0, 64};
    amBlock *b = block(l);
    for (uint64_t run = 0; run < 2; run++) {
        f.at<uint64_t>(0x60) = 0xdead; // stale memory homes of the temporaries
        f.at<uint64_t>(0x68) = 0xdead;
        ASSERT_EQ(f.run(b), EXIT_IMM_D0);
        EXPECT_EQ(value(0), 40 + 2 * run);
        EXPECT_EQ(peek(0x400, 8), 42 + 2 * run);
    }
}

TEST_F(MemExec, CallbackRegionsRetargetTheCallSite) {
    static uint8_t host[0x1000];
    ASSERT_TRUE(memCreateDeviceNative(0x20000, 0x20fff, MEM_PRIV_RW, d, deviceRead, deviceWrite,
                                      nullptr, host, false, false, "dev"));
    f.at<uint32_t>(R_ADDR) = 0x20000;
    f.at<uint64_t>(R_V0 + 8) = 0x1234;
    NodeList l;
    load(l, R_V0, 0x10, 32, 32);
    store(l, R_V0 + 8, 0x20, 16);
    amBlock *b = block(l);
    uint8_t *readSite = callSite(b, 0);
    ASSERT_TRUE(readSite);
    void *before = i86GetJumpTarget(readSite);
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(value(0) & 0xFFFFFFFF, 0x20010u);
    EXPECT_EQ(device.writes, 1u);
    EXPECT_EQ(device.lastWrite, 0x1234u);
    // The region needs a stub that calls its callbacks.
    void *after = i86GetJumpTarget(readSite);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, i86GetReadCB(f.pd, 32 << 11, I86_MSA_CALLBACK));
    EXPECT_EQ(fakeMem.setCalls, 2u);
    uint64_t misses = counter(MEM_CNT_UNCACHED_READ);
    f.at<uint64_t>(R_V0 + 8) = 0x5678; // a write of the same value is not reported
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(device.reads, 2u);
    EXPECT_EQ(device.writes, 2u);
    EXPECT_EQ(device.lastWrite, 0x5678u);
    EXPECT_EQ(counter(MEM_CNT_UNCACHED_READ), misses); // served by the stub
}

TEST_F(MemExec, RetargetedWhenTheRegionWantsAlignedAccesses) {
    memProtectMemory(d, 0x8000, 0x8fff, MEM_PRIV_RWX | MEM_PRIV_ALIGN_R, MEM_PROTECT_SET, "p");
    poke(0x8004, 0x77, 4);
    f.at<uint32_t>(R_ADDR) = 0x8000;
    NodeList l;
    load(l, R_V0, 4, 32, 32);
    amBlock *b = block(l);
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(value(0) & 0xFFFFFFFF, 0x77u);
    uint8_t *site = callSite(b, 0);
    EXPECT_EQ(i86GetJumpTarget(site), i86GetReadCB(f.pd, 32 << 11, I86_MSA_ALIGN));
    // The aligned stub now hits; a misaligned address goes to the slow path, which refuses it.
    f.at<uint32_t>(R_ADDR) = 0x8001;
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    ASSERT_EQ(fakeMem.faults.size(), 1u);
    EXPECT_EQ(fakeMem.faults[0], 0x8005u);
}

// A load whose access faults leaves its destination as it was, and the model's handler (or a
// device's callback) reads the processor state during the access: a write to the destination
// just before the load must be stored by then, even while the value is held in a host register.
TEST_F(MemExec, WriteBeforeALoadIsStoredBeforeTheAccess) {
    ASSERT_TRUE(memCreateDevice(0x20000, 0x20fff, MEM_PRIV_RW, d, deviceRead, deviceWrite, nullptr,
                                false, false, "dev"));
    const int64_t dst = R_V0, src = R_V0 + 8;
    const uint64_t before = 0x1122334455667788ull;
    enum Write { CONSTANT, COPY, SUM };
    struct Case {
        const char *what;
        Write write;
        uint32_t useClass; // of the write before the load
        bool baseIsDst;    // the load's address comes from its destination
        uint32_t address;  // misaligned: refused; 0x20000 up: a device's callback
        unsigned memBits;
        unsigned bits; // of the write and of the load's destination
        uint32_t flags;
    } cases[] = {
        {"constant, refused", CONSTANT, NMI_CLASS_NEAR, false, 0x301, 32, 64, LS_ALIGN},
        {"copy, refused", COPY, NMI_CLASS_NEAR, false, 0x301, 32, 64, LS_ALIGN},
        {"copy, live, refused", COPY, NMI_CLASS_LIVE, false, 0x301, 32, 64, LS_ALIGN},
        {"sum, 32 bits, refused", SUM, NMI_CLASS_NEAR, false, 0x302, 32, 32, LS_ALIGN},
        {"sum, 64-bit access refused", SUM, NMI_CLASS_NEAR, false, 0x304, 64, 64, LS_ALIGN},
        {"address in the destination, refused", COPY, NMI_CLASS_NEAR, true, 0x301, 32, 64,
         LS_ALIGN},
        {"address in the destination, 32 bits, refused", SUM, NMI_CLASS_NEAR, true, 0x303, 16,
         32, LS_ALIGN},
        {"copy, callback", COPY, NMI_CLASS_NEAR, false, 0x20010, 32, 64, 0},
        {"address in the destination, callback", SUM, NMI_CLASS_NEAR, true, 0x20010, 16, 64, 0},
    };
    uint64_t start = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The value the write leaves: the address itself when the load is based on it.
        uint64_t mask = c.bits == 64 ? ~0ull : 0xFFFFFFFFull;
        uint64_t expected = (c.baseIsDst ? c.address : before) & mask;
        NodeList l;
        nmiReg rd = nmiRegWithClass(reg(dst), c.useClass);
        nmiNode *w = nullptr;
        switch (c.write) {
        case CONSTANT:
            w = l.add(NMI_MOVE_RC, start);
            w->u.move = {rd, NMI_NOREG, (int64_t)expected, c.bits};
            break;
        case COPY:
            w = l.add(NMI_MOVE_RR, start);
            w->u.move = {rd, reg(src), 0, c.bits};
            break;
        case SUM:
            w = l.add(NMI_BINOP_RRC, start);
            w->u.binop.op = NMI_ADD;
            w->u.binop.rd = rd;
            w->u.binop.rs1 = reg(src);
            w->u.binop.c2 = 1;
            w->u.binop.bits = c.bits;
            break;
        }
        nmiNode *ld = load(l, dst, 0, c.memBits, c.bits, c.flags);
        ld->thisPC = start;
        if (c.baseIsDst)
            ld->u.mem.lsi.base = reg(dst);
        else
            f.at<uint64_t>(R_ADDR) = c.address;
        amBlock *b = block(l, start);
        start += 0x100;

        std::vector<uint64_t> seen;
        auto note = [&] { seen.push_back(f.at<uint64_t>(dst) & mask); };
        fakeMem.onFault = note;
        device.onRead = note;
        fakeMem.faults.clear();
        for (int run = 0; run < 2; run++) {
            f.at<uint64_t>(dst) = 0xDEADBEEFDEADBEEFull;
            f.at<uint64_t>(src) = c.write == SUM ? expected - 1 : expected;
            ASSERT_EQ(f.run(b), EXIT_IMM_D0);
        }
        fakeMem.onFault = nullptr;
        device.onRead = nullptr;
        EXPECT_EQ(fakeMem.faults.size(), c.address < 0x20000 ? 2u : 0u);
        EXPECT_EQ(seen, std::vector<uint64_t>(2, expected));
    }
}

TEST_F(MemExec, ProbesHitOrFault) {
    f.at<uint32_t>(R_ADDR) = 0x400;
    NodeList l;
    for (nmiType t : {NMI_TRYLOAD_RC, NMI_TRYSTORE_RC}) {
        nmiNode *n = l.add(t, 0x1000);
        n->u.mem.lsi = lsi(0, 32, 32, 0);
    }
    amBlock *b = block(l);
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_TRUE(fakeMem.faults.empty());
    f.at<uint32_t>(R_ADDR) = 0x50000; // nothing there
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(fakeMem.faults.size(), 2u);
}

TEST_F(MemExec, RegisterPreservingAccessMapsThroughTheWindowRoutine) {
    poke(0x500, 0xCAFEF00D, 4);
    f.at<uint32_t>(R_ADDR) = 0x500;
    f.at<uint64_t>(R_V0 + 8) = 0x99;
    NodeList l;
    load(l, R_V0, 0, 32, 32, LS_PRESERVE);
    store(l, R_V0 + 8, 8, 32, LS_PRESERVE);
    amBlock *b = block(l);
    for (int run = 0; run < 2; run++) {
        ASSERT_EQ(f.run(b), EXIT_IMM_D0);
        EXPECT_EQ(value(0) & 0xFFFFFFFF, 0xCAFEF00Du);
        EXPECT_EQ(peek(0x508, 4), 0x99u);
    }
    EXPECT_EQ(fakeMem.pairSwitches, 0u);
}

TEST_F(MemExec, WindowsMappedAndMissed) {
    ASSERT_TRUE(memCreateDevice(0x20000, 0x20fff, MEM_PRIV_RW, d, deviceRead, deviceWrite, nullptr,
                                false, false, "dev"));
    amBlock *b = windowBlock(0x1000, 0x10, 0x40);
    poke(0x1010, 0x1, 1); // maps the RAM there
    uint64_t host = (uint64_t)(uintptr_t)memGetNativeAddress(d, 0x1010);
    ASSERT_NE(host, 0u);
    f.at<uint32_t>(R_ADDR) = 0x1000;
    f.core().windowBase = 0;
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(f.core().windowBase, host);
    ASSERT_EQ(f.run(b), EXIT_IMM_D0); // the slot now holds the region
    EXPECT_EQ(f.core().windowBase, host);
    EXPECT_EQ(fakeMem.pairSwitches, 0u);

    // A device region cannot be mapped: the block goes to its pair translation.
    f.at<uint32_t>(R_ADDR) = 0x20000;
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(f.core().windowBase, 0u);
    EXPECT_EQ(fakeMem.pairSwitches, 1u);

    // A window that wraps past the top of the address space misses at once.
    f.at<uint32_t>(R_ADDR) = 0xffffffe0;
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(fakeMem.pairSwitches, 2u);

    // The largest window is 4095 bytes.
    windowBlock(0x3000, 0, 4095);
    EXPECT_DEATH(
        {
            dup2(2, 1);
            windowBlock(0x4000, 0, 4096);
        },
        "window size 4096 too large");
}

TEST_F(MemExec, WindowEdges) {
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0xffff0000, 0xffffffff, MEM_PRIV_RWX, d, "top"));
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0x30000, 0x30fff, MEM_PRIV_R, d, "rom"));
    // Host memory backs these addresses once they have been written.
    poke(0xffffffff, 1, 1);
    poke(0x1000, 1, 1);
    poke(0x30000, 1, 1);
    struct Case {
        const char *what;
        int64_t low, high;
        uint8_t align, use;
        uint32_t address;
        bool maps;
    } cases[] = {
        // A one-byte window needs no wrap check, even on the last byte of the space.
        {"one byte at the top", 0, 0, 0, 3, 0xffffffff, true},
        {"wrapping", 0, 1, 0, 3, 0xffffffff, false},
        // The first access lies two bytes before the window's low offset: its alignment counts.
        {"misaligned low, aligned access", 2, 0x20, 2, 3, 0x1000, true},
        {"misaligned low, misaligned access", 2, 0x20, 2, 3, 0x1001, false},
        {"misaligned, unchecked", 2, 0x20, 0, 3, 0x1001, true},
        // Loads and stores need a writable region; loads alone do not.
        {"read-only, loads and stores", 0, 0x10, 0, 3, 0x30000, false},
        {"read-only, loads", 0, 0x10, 0, 1, 0x30000, true},
    };
    uint64_t start = 0x4000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        amBlock *b = windowBlock(start += 0x100, c.low, c.high, c.align, 0, c.use);
        unsigned switches = fakeMem.pairSwitches;
        f.at<uint32_t>(R_ADDR) = c.address;
        for (int run = 0; run < 2; run++) { // the slot misses first, then holds the region
            f.core().windowBase = 0;
            ASSERT_EQ(f.run(b), EXIT_IMM_D0);
            if (c.maps) {
                EXPECT_EQ(f.core().windowBase, host(c.address + c.low));
                EXPECT_EQ(fakeMem.pairSwitches, switches);
            } else {
                EXPECT_EQ(f.core().windowBase, 0u);
                EXPECT_EQ(fakeMem.pairSwitches, switches + run + 1);
            }
        }
    }
}

TEST_F(MemExec, StackWindowsRefreshOnlyBelowTheirRegion) {
    // The stack region runs from its low bound to the top of the address space.
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0xffff0000, 0xffffffff, MEM_PRIV_RWX, d, "stack"));
    for (int64_t size : {0, 16}) {
        SCOPED_TRACE(size);
        amBlock *b = windowBlock(size ? 0x1000 : 0x2000, -16, -16 + size, 0, 2);
        // The slot starts with the empty region: the first run refreshes the stack.
        for (uint32_t sp : {0xfffff010u, 0xffff8010u, 0xffffff10u}) {
            f.at<uint32_t>(R_ADDR) = sp;
            f.core().windowBase = 0;
            ASSERT_EQ(f.run(b), EXIT_IMM_D0);
            EXPECT_NE(f.core().windowBase, 0u);
            EXPECT_EQ(f.core().windowBase, (uint64_t)(uintptr_t)memGetNativeAddress(d, sp - 16))
                << std::hex << sp;
        }
    }
}

// Window sites with entries: built with the inline window check on, the entry the block's site
// owns. The site checks the window's start against its entry inline; only a miss calls the stub,
// whose hit fills the entry.
class WindowEntries : public MemExec {
  protected:
    i86MemTag *entry = nullptr;
    amBlock *windowed(uint64_t start, int64_t low, int64_t high, uint8_t align = 0, uint8_t use = 3) {
        uint8_t was = i86Statics.inlineWindows;
        i86Statics.inlineWindows = 1;
        unsigned first = i86MemTagsInUse();
        amBlock *b = windowBlock(start, low, high, align, 0, use);
        i86Statics.inlineWindows = was;
        EXPECT_EQ(i86MemTagsInUse(), first + 1);
        entry = i86MemTagAt(first);
        return b;
    }
    // The window base the block sets for the start in the address register (0: none, the block
    // went to its pair translation).
    uint64_t windowAt(amBlock *b, uint32_t address) {
        f.at<uint32_t>(R_ADDR) = address;
        f.core().windowBase = 0;
        EXPECT_EQ(f.run(b), EXIT_IMM_D0);
        return f.core().windowBase;
    }
};

// The stub's hit fills the entry with every start of the window's alignment whose whole window
// the region serves for loads and stores; later windows there are served by the entry alone (a
// delta moved by hand redirects them), and an emptied entry sends the site back to the stub.
TEST_F(WindowEntries, FilledByTheStubThenServeTheStarts) {
    poke(0x1010, 1, 1);
    amBlock *b = windowed(0x1000, 0x10, 0x40, 2);
    EXPECT_EQ(entry->count, 0u);
    for (int run = 0; run < 2; run++)
        EXPECT_EQ(windowAt(b, 0x1000), host(0x1010));
    memRegion *r = memFindInRegion(d, 0x1010);
    ASSERT_TRUE(r);
    uint64_t low = std::max(r->readLow, r->writeLow), high = std::min(r->readHigh, r->writeHigh);
    uint64_t first = (low + 3) & ~3ull, last = (high - 0x30) & ~3ull;
    EXPECT_EQ(entry->base, first / 4); // the index of its first unit
    EXPECT_EQ(entry->count, (last - first) / 4 + 1);
    EXPECT_EQ(entry->delta, r->delta);
    EXPECT_TRUE(i86MemTagServes(*entry, last, 4));
    EXPECT_FALSE(i86MemTagServes(*entry, last + 4, 4));
    EXPECT_FALSE(i86MemTagServes(*entry, 0x1012, 4));

    static uint8_t elsewhere[0x100];
    entry->delta = (int64_t)(uintptr_t)elsewhere - 0x1000;
    EXPECT_EQ(windowAt(b, 0x1020), (uint64_t)(uintptr_t)elsewhere + 0x30);
    i86InvalidateMemTags();
    EXPECT_EQ(entry->count, 0u);
    EXPECT_EQ(windowAt(b, 0x1020), host(0x1030));
    EXPECT_EQ(entry->delta, r->delta);
    EXPECT_NE(entry->count, 0u);
    EXPECT_EQ(fakeMem.pairSwitches, 0u);
}

// The starts stop where the window would run past the region's end, past 4 GB, or off the
// window's alignment; a start there goes to the stub, which maps what it can and sends the rest
// to the pair translation. Without an alignment check every byte start counts.
TEST_F(WindowEntries, StartsStopBeforeRegionEndsAndTheTopOfTheSpace) {
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0x11101, 0x118fe, MEM_PRIV_RW, d, "piece"));
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0xffff0000, 0xffffffff, MEM_PRIV_RWX, d, "top"));
    struct Case {
        const char *what;
        uint32_t address;
        uint8_t align;
        unsigned unit;
    } cases[] = {
        {"unaligned region, aligned window", 0x11200, 2, 4},
        {"unaligned region, byte starts", 0x11203, 0, 1},
        {"top of the 32-bit space", 0xffffff00, 2, 4},
    };
    uint64_t start = 0x5000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        poke(c.address, 1, 1);
        amBlock *b = windowed(start += 0x100, 0, 0x1f, c.align);
        for (int run = 0; run < 2; run++)
            EXPECT_EQ(windowAt(b, c.address), host(c.address));
        memRegion *r = memFindInRegion(d, c.address);
        ASSERT_TRUE(r);
        uint64_t high = std::min(std::min(r->readHigh, r->writeHigh), (uint64_t)0xffffffff);
        uint64_t last = (high - 0x1f) & ~(uint64_t)(c.unit - 1);
        EXPECT_TRUE(i86MemTagServes(*entry, last, c.unit));
        EXPECT_FALSE(i86MemTagServes(*entry, last + c.unit, c.unit));
        if (c.unit > 1) {
            EXPECT_FALSE(i86MemTagServes(*entry, last - 2, c.unit));
        }
        // Past the end the window crosses into unmapped space or wraps: never served.
        unsigned switches = fakeMem.pairSwitches;
        EXPECT_EQ(windowAt(b, (uint32_t)(last + c.unit)), 0u);
        EXPECT_EQ(fakeMem.pairSwitches, switches + 1);
        EXPECT_EQ(windowAt(b, (uint32_t)last), host(last));
    }
}

// Whatever changes the memory under a filled entry drops it: a callback, a watchpoint or a
// read-only part inside the window (not at its start) sends the window to the pair translation,
// and host memory mapped over it moves the window there.
TEST_F(WindowEntries, RegionChangesInsideTheWindowDropTheEntry) {
    static uint8_t native[0x100];
    auto onRead = [](vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t) {};
    auto onWatch = [](vmiProcessorP, wpWatchpoint *, uint64_t, uint64_t, uint32_t, void *,
                      void *) { return true; };
    enum Change { CALLBACK, WATCHPOINT, READ_ONLY, NATIVE };
    for (Change change : {CALLBACK, WATCHPOINT, READ_ONLY, NATIVE}) {
        SCOPED_TRACE(change);
        poke(0x600, 1, 1);
        amBlock *b = windowed(0x1000, 0, 0x3f);
        for (int run = 0; run < 3; run++)
            EXPECT_EQ(windowAt(b, 0x600), host(0x600));
        ASSERT_TRUE(i86MemTagServes(*entry, 0x600, 1));
        wpWatchpoint *wp = nullptr;
        switch (change) {
        case CALLBACK:
            ASSERT_TRUE(memAddReadCallback(d, 0x620, 0x623, 0, onRead, nullptr, nullptr, "cb"));
            break;
        case WATCHPOINT:
            wp = memAddReadWatchPoint(d, 0x620, 0x623, onWatch, nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(wp);
            break;
        case READ_ONLY:
            ASSERT_TRUE(memProtectMemory(d, 0x620, 0x62f, MEM_PRIV_R, MEM_PROTECT_SET, "p"));
            break;
        case NATIVE:
            ASSERT_TRUE(memMapNativeMemory(d, 0x600, 0x6ff, MEM_PRIV_RWX, native, "native"));
            break;
        }
        EXPECT_FALSE(i86MemTagServes(*entry, 0x600, 1));
        for (int run = 0; run < 2; run++) {
            unsigned switches = fakeMem.pairSwitches;
            uint64_t base = windowAt(b, 0x600);
            if (change == NATIVE) {
                EXPECT_EQ(base, (uint64_t)(uintptr_t)native);
            } else {
                EXPECT_EQ(base, 0u);
                EXPECT_EQ(fakeMem.pairSwitches, switches + 1);
            }
        }
        if (change != NATIVE) {
            EXPECT_FALSE(i86MemTagServes(*entry, 0x600, 1));
        }
        if (wp)
            wpFree(wp);
        TearDown();
        SetUp();
    }
}

// Switching the domain check on in running code empties the entry. The checking stub fills it
// again in the current domain (entries are emptied whenever a block may run in another domain
// than the one they were filled in), so that the site serves the new domain from its entry.
TEST_F(WindowEntries, DomainChecksRefillTheEntryInTheCurrentDomain) {
    ASSERT_TRUE(i86Statics.inlineDomainCheck);
    poke(0x600, 1, 1);
    amBlock *b = windowed(0x1000, 0, 0x3f);
    for (int run = 0; run < 2; run++)
        EXPECT_EQ(windowAt(b, 0x600), host(0x600));
    ASSERT_NE(entry->count, 0u);
    memDomain *other = memDomainCreate(fakeMemRoot(), "other", 32, true);
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0, 0xffff, MEM_PRIV_RWX, other, "ram2"));
    memWrite1ByteDomain(other, 0x600, 1, MEM_AA_ARTEFACT);
    i86EnableCheckDomain(f.pd, b->nativeCode, b->sizeWord & 0xFFFFF);
    EXPECT_EQ(entry->count, 0u);
    f.core().dataDomain = other;
    fakeMem.data = other;
    uint64_t otherHost = (uint64_t)(uintptr_t)memGetNativeAddress(other, 0x600);
    for (int run = 0; run < 2; run++)
        EXPECT_EQ(windowAt(b, 0x600), otherHost);
    ASSERT_TRUE(i86MemTagServes(*entry, 0x600, 1));
    EXPECT_EQ((uint64_t)(0x600 + entry->delta), otherHost);
    f.core().dataDomain = d;
    fakeMem.data = d;
    memDomainDelete(other);
}

TEST_F(MemExec, DomainChecksSwitchedOnInRunningCode) {
    memDomain *other = memDomainCreate(fakeMemRoot(), "other", 32, true);
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0, 0xffff, MEM_PRIV_RWX, other, "ram2"));
    memWrite4ByteDomain(other, 0x600, 0, 0x0BADC0DE, MEM_AA_ARTEFACT);
    poke(0x600, 0x600D, 4);
    f.at<uint32_t>(R_ADDR) = 0x600;
    NodeList l;
    load(l, R_V0, 0, 32, 32);
    amBlock *b = block(l);
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(value(0) & 0xFFFFFFFF, 0x600Du);
    i86EnableCheckDomain(f.pd, b->nativeCode, b->sizeWord & 0xFFFFF);
    uint8_t *site = callSite(b, 0);
    EXPECT_EQ(i86GetJumpTarget(site), i86GetReadCB(f.pd, 32 << 11 | 0x10, 0));
    // The processor's data domain changes under the running block.
    f.core().dataDomain = other;
    fakeMem.data = other;
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(value(0) & 0xFFFFFFFF, 0x0BADC0DEu);
    f.core().dataDomain = d;
    fakeMem.data = d;
    memDomainDelete(other);
}

TEST_F(MemExec, SitesMovingBetweenRegionsUseTheQuickTable) {
    // Two regions apart: the site's slot holds one, the quick table knows both pages. The load
    // takes the inline path, which tries the table before its stub.
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0x40000, 0x4ffff, MEM_PRIV_RWX, d, "ram1"));
    poke(0x600, 0x1111, 4);
    poke(0x40600, 0x2222, 4);
    uint8_t inlineMemory = i86Statics.inlineMemory;
    i86Statics.inlineMemory = 1;
    NodeList l;
    load(l, R_V0, 0, 32, 32);
    amBlock *b = block(l);
    i86Statics.inlineMemory = inlineMemory;
    auto loadAt = [&](uint32_t address) {
        f.at<uint32_t>(R_ADDR) = address;
        EXPECT_EQ(f.run(b), EXIT_IMM_D0);
        return value(0) & 0xFFFFFFFF;
    };
    EXPECT_EQ(loadAt(0x600), 0x1111u);
    EXPECT_EQ(loadAt(0x40600), 0x2222u);
    auto quick = [&](uint64_t address) -> memRegion *& {
        return d->quickRegions[(address >> MEM_QUICK_SHIFT) & (MEM_QUICK_ENTRIES - 1)];
    };
    quick(0x600) = memFindInRegion(d, 0x600);
    quick(0x40600) = memFindInRegion(d, 0x40600);
    ASSERT_NE(quick(0x600), quick(0x40600));
    uint64_t fast = counter(MEM_CNT_FAST_LOOKUP);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(loadAt(0x600), 0x1111u);
        EXPECT_EQ(loadAt(0x40600), 0x2222u);
    }
    EXPECT_EQ(counter(MEM_CNT_FAST_LOOKUP), fast + 8);

    // With domain checks on, the table of the old domain no longer serves the site: the slot
    // holds the second region, the table the first, and the load must reach the new domain.
    memDomain *other = memDomainCreate(fakeMemRoot(), "other", 32, true);
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0, 0xffff, MEM_PRIV_RWX, other, "ram2"));
    memWrite4ByteDomain(other, 0x600, 0, 0x0BADC0DE, MEM_AA_ARTEFACT);
    i86EnableCheckDomain(f.pd, b->nativeCode, b->sizeWord & 0xFFFFF);
    f.core().dataDomain = other;
    fakeMem.data = other;
    EXPECT_EQ(loadAt(0x600), 0x0BADC0DEu);
    f.core().dataDomain = d;
    fakeMem.data = d;
    memDomainDelete(other);
}

// An inline load whose address is its base register keeps that register cached in the address
// register, and a load while RAX holds a value goes to another register; both hold whether the
// access is made inline (RAM) or by the stub (a device region).
TEST_F(MemExec, InlineLoadsKeepTheirBaseAndEarlierValuesAcrossTheStub) {
    ASSERT_TRUE(memCreateDevice(0x20000, 0x20fff, MEM_PRIV_RW, d, deviceRead, deviceWrite, nullptr,
                                false, false, "dev"));
    const int64_t other = R_V0 + 0x40;
    poke(0x600, 0x1111, 4);
    poke(0x700, 0x2222, 4);
    uint8_t inlineMemory = i86Statics.inlineMemory;
    i86Statics.inlineMemory = 1;
    NodeList l;
    load(l, R_V0, 0, 32, 32);
    load(l, R_V0 + 8, 0, 32, 32)->u.mem.lsi.base = reg(other);
    l.add(NMI_MOVE_RR, 0x1000)->u.move = {reg(R_V0 + 16), reg(R_ADDR), 0, 32};
    l.add(NMI_MOVE_RR, 0x1000)->u.move = {reg(R_V0 + 24), reg(other), 0, 32};
    nmiNode *add = l.add(NMI_BINOP_RRR, 0x1000);
    add->u.binop.op = NMI_ADD;
    add->u.binop.bits = 32;
    add->u.binop.rd = reg(R_V0 + 32);
    add->u.binop.rs1 = reg(R_V0);
    add->u.binop.rs2 = reg(R_V0 + 8);
    amBlock *b = block(l);
    i86Statics.inlineMemory = inlineMemory;
    struct Case {
        uint32_t first, second, v0, v1;
    };
    const Case cases[] = {
        {0x600, 0x700, 0x1111, 0x2222},
        {0x20010, 0x700, 0x20010, 0x2222},
        {0x600, 0x20020, 0x1111, 0x20020},
        {0x20010, 0x20020, 0x20010, 0x20020},
    };
    for (const Case &c : cases) {
        f.at<uint32_t>(R_ADDR) = c.first;
        f.at<uint32_t>(other) = c.second;
        ASSERT_EQ(f.run(b), EXIT_IMM_D0);
        EXPECT_EQ(value(0) & 0xFFFFFFFF, c.v0) << std::hex << c.first;
        EXPECT_EQ(value(1) & 0xFFFFFFFF, c.v1) << std::hex << c.second;
        EXPECT_EQ(value(2) & 0xFFFFFFFF, c.first);
        EXPECT_EQ(value(3) & 0xFFFFFFFF, c.second);
        EXPECT_EQ(value(4) & 0xFFFFFFFF, (c.v0 + c.v1) & 0xFFFFFFFF);
        EXPECT_EQ(f.at<uint32_t>(R_ADDR), c.first);
        EXPECT_EQ(f.at<uint32_t>(other), c.second);
    }
}

TEST_F(MemExec, QuickTableNeverSendsCallbackRegionsToTheInlinePath) {
    // One load and one store site move between RAM and a device page, both in the quick table:
    // every device access must reach its callbacks, and RAM keeps its values.
    ASSERT_TRUE(memCreateDevice(0x20000, 0x20fff, MEM_PRIV_RW, d, deviceRead, deviceWrite, nullptr,
                                false, false, "dev"));
    poke(0x600, 0x1111, 4);
    uint8_t inlineMemory = i86Statics.inlineMemory;
    i86Statics.inlineMemory = 1;
    NodeList l;
    load(l, R_V0, 0, 32, 32);
    store(l, R_V0 + 8, 4, 32);
    amBlock *b = block(l);
    i86Statics.inlineMemory = inlineMemory;
    auto quick = [&](uint64_t address) -> memRegion *& {
        return d->quickRegions[(address >> MEM_QUICK_SHIFT) & (MEM_QUICK_ENTRIES - 1)];
    };
    unsigned reads = device.reads, writes = device.writes;
    for (int i = 0; i < 3; i++) {
        for (uint32_t address : {0x600u, 0x20010u}) {
            f.at<uint32_t>(R_ADDR) = address;
            f.at<uint64_t>(R_V0 + 8) = 0x7000 + i;
            ASSERT_EQ(f.run(b), EXIT_IMM_D0);
            bool dev = address == 0x20010;
            EXPECT_EQ(value(0) & 0xFFFFFFFF, dev ? 0x20010u : 0x1111u) << i;
            if (dev) {
                EXPECT_EQ(device.lastWrite, 0x7000u + i);
            } else {
                EXPECT_EQ(peek(0x604, 4), 0x7000u + i);
            }
        }
        // Both pages are known to the table once the stub has looked them up.
        quick(0x600) = memFindInRegion(d, 0x600);
        quick(0x20010) = memFindInRegion(d, 0x20010);
    }
    EXPECT_EQ(device.reads, reads + 3);
    EXPECT_EQ(device.writes, writes + 3);
}

// Inline loads and stores take their address and a store's value in whatever registers the
// allocator holds them (an offset address in a scratch register, a base register where it is
// cached, a load into its own base register); only the stub call moves them to RBX and RAX. Every
// access lands right and every value cached across it survives, whether it is made inline or by
// the stub (the first run, whose sites start on the empty region, and loads from a device page).
TEST_F(MemExec, InlineAccessesTakeOperandsWhereTheAllocatorHoldsThem) {
    ASSERT_TRUE(memCreateDevice(0x20000, 0x20fff, MEM_PRIV_RW, d, deviceRead, deviceWrite, nullptr,
                                false, false, "dev"));
    const int64_t base2 = R_V0 + 0x40, val = R_V0 + 0x48, byte = R_V0 + 0x50, self = R_V0 + 0x58;
    uint8_t inlineMemory = i86Statics.inlineMemory;
    i86Statics.inlineMemory = 1;
    NodeList l;
    l.add(NMI_MOVE_RR, 0x1000)->u.move = {reg(R_V0 + 0x60), reg(base2), 0, 32};
    l.add(NMI_MOVE_RR, 0x1000)->u.move = {reg(R_V0 + 0x68), reg(val), 0, 32};
    store(l, val, 0, 32)->u.mem.lsi.base = reg(base2);
    load(l, R_V0, 8, 32, 32)->u.mem.lsi.base = reg(base2);
    store(l, val, 12, 32);
    store(l, byte, 3, 8);
    load(l, self, 0, 32, 32)->u.mem.lsi.base = reg(self);
    l.add(NMI_MOVE_RR, 0x1000)->u.move = {reg(R_V0 + 8), reg(val), 0, 32};
    l.add(NMI_MOVE_RR, 0x1000)->u.move = {reg(R_V0 + 16), reg(R_ADDR), 0, 32};
    l.add(NMI_MOVE_RR, 0x1000)->u.move = {reg(R_V0 + 24), reg(base2), 0, 32};
    amBlock *b = block(l);
    i86Statics.inlineMemory = inlineMemory;

    struct Case {
        uint32_t addr, base2, self;
    };
    const Case cases[] = {
        {0x600, 0x900, 0xA00},     {0x600, 0x900, 0xA00},   {0x640, 0x20100, 0x20300},
        {0x680, 0x940, 0xA40},     {0x6C0, 0x20200, 0xA80},
    };
    for (const Case &c : cases) {
        poke(c.base2 + 8, 0x1234, 4);
        poke(c.self, 0x4321, 4);
        f.at<uint32_t>(R_ADDR) = c.addr;
        f.at<uint32_t>(base2) = c.base2;
        f.at<uint32_t>(val) = 0x5566;
        f.at<uint32_t>(byte) = 0x1A7;
        f.at<uint32_t>(self) = c.self;
        ASSERT_EQ(f.run(b), EXIT_IMM_D0);
        bool devBase2 = c.base2 >= 0x20000, devSelf = c.self >= 0x20000;
        EXPECT_EQ(value(0) & 0xFFFFFFFF, devBase2 ? c.base2 + 8 : 0x1234u) << std::hex << c.base2;
        EXPECT_EQ(f.at<uint32_t>(self), devSelf ? c.self : 0x4321u) << std::hex << c.self;
        EXPECT_EQ(value(1) & 0xFFFFFFFF, 0x5566u);
        EXPECT_EQ(value(2) & 0xFFFFFFFF, c.addr);
        EXPECT_EQ(value(3) & 0xFFFFFFFF, c.base2);
        if (!devBase2) {
            EXPECT_EQ(peek(c.base2, 4), 0x5566u);
        }
        EXPECT_EQ(peek(c.addr + 12, 4), 0x5566u);
        EXPECT_EQ(peek(c.addr + 3, 1), 0xA7u);
        EXPECT_EQ(peek(c.addr + 4, 1), 0u);
    }
}

// Watchpoints set on RAM that inline sites already reach from their region caches: the watched
// words reach the notifiers with the values moved, the words beside them stay plain.
TEST_F(MemExec, WatchpointsSetUnderRunningInlineSitesSeeTheirAccesses) {
    uint8_t inlineMemory = i86Statics.inlineMemory;
    i86Statics.inlineMemory = 1;
    NodeList l;
    load(l, R_V0, 0, 32, 32);
    store(l, R_V0 + 8, 4, 32);
    amBlock *b = block(l);
    i86Statics.inlineMemory = inlineMemory;
    static std::vector<std::pair<uint64_t, uint32_t>> seen;
    seen.clear();
    auto run = [&](uint32_t address, uint32_t stored) {
        f.at<uint32_t>(R_ADDR) = address;
        f.at<uint64_t>(R_V0 + 8) = stored;
        EXPECT_EQ(f.run(b), EXIT_IMM_D0);
        EXPECT_EQ(peek(address + 4, 4), stored);
        return (uint32_t)value(0);
    };
    poke(0x800, 0x1111, 4);
    poke(0x900, 0x2222, 4);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(run(0x800, 0x10 + i), 0x1111u);
        EXPECT_EQ(run(0x900, 0x20 + i), 0x2222u);
    }
    memWatchNotifierFn note = [](vmiProcessorP, wpWatchpoint *, uint64_t address, uint64_t,
                                 uint32_t bytes, void *, void *value) {
        uint32_t v = 0;
        memcpy(&v, value, bytes < 4 ? bytes : 4);
        seen.emplace_back(address, v);
        return true; // the access goes on, nothing stops
    };
    wpWatchpoint *reads = memAddReadWatchPoint(d, 0x800, 0x803, note, nullptr, nullptr, nullptr, nullptr);
    wpWatchpoint *writes = memAddWriteWatchPoint(d, 0x804, 0x807, note, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(reads && writes);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(run(0x800, 0x30 + i), 0x1111u);
        EXPECT_EQ(run(0x900, 0x40 + i), 0x2222u);
    }
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {
        {0x800, 0x1111}, {0x804, 0x30}, {0x800, 0x1111}, {0x804, 0x31}};
    EXPECT_EQ(seen, expected);
    wpFree(reads);
    wpFree(writes);
}

// Inline sites with range entries: built with the inline path and its entries on, the entries
// the block's sites own (in site order).
class MemTags : public MemExec {
  protected:
    amBlock *tagged(NodeList &l, std::vector<i86MemTag *> &entries) {
        uint8_t inlineMemory = i86Statics.inlineMemory, tags = i86Statics.memoryTags;
        i86Statics.inlineMemory = 1;
        i86Statics.memoryTags = 1;
        unsigned first = i86MemTagsInUse();
        amBlock *b = block(l);
        i86Statics.inlineMemory = inlineMemory;
        i86Statics.memoryTags = tags;
        entries.clear();
        for (unsigned i = first; i < i86MemTagsInUse(); i++)
            entries.push_back(i86MemTagAt(i));
        return b;
    }
    uint32_t loadAt(amBlock *b, uint32_t address) {
        f.at<uint32_t>(R_ADDR) = address;
        EXPECT_EQ(f.run(b), EXIT_IMM_D0);
        return (uint32_t)value(0);
    }
    // A 32-bit load at the address and a halfword store 8 bytes above it, with their entries.
    amBlock *loadThenStore(std::vector<i86MemTag *> &entries) {
        NodeList l;
        load(l, R_V0, 0, 32, 32);
        store(l, R_V0 + 8, 8, 16);
        amBlock *b = tagged(l, entries);
        EXPECT_EQ(entries.size(), 2u);
        return b;
    }
};

// The first access through the region check fills the entry from the site's region; later ones
// in the range are served through the entry alone (a delta moved by hand redirects them), and an
// emptied entry sends the site back to its region, which fills it again.
TEST_F(MemTags, FilledByTheRegionCheckThenServeTheRange) {
    poke(0x600, 0x1111, 4);
    poke(0x604, 0x2222, 4);
    std::vector<i86MemTag *> e;
    amBlock *b = loadThenStore(e);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]->count, 0u);
    f.at<uint64_t>(R_V0 + 8) = 0xBEEF;
    EXPECT_EQ(loadAt(b, 0x600), 0x1111u); // region check, stub on the first run
    EXPECT_EQ(loadAt(b, 0x600), 0x1111u); // region check, fill
    memRegion *r = memFindInRegion(d, 0x600);
    ASSERT_TRUE(r);
    EXPECT_EQ(e[0]->base, r->readLow / 4); // the index of the first unit
    EXPECT_EQ(e[0]->count, (r->readHigh - 3 - r->readLow) / 4 + 1);
    EXPECT_EQ(e[1]->base, r->writeLow / 2);
    EXPECT_EQ(e[1]->count, (r->writeHigh - 1 - r->writeLow) / 2 + 1);
    for (unsigned i = 0; i < 2; i++)
        EXPECT_EQ(e[i]->delta, (int64_t)host(0)) << i;
    EXPECT_EQ(peek(0x608, 2), 0xBEEFu);
    EXPECT_EQ(loadAt(b, 0x604), 0x2222u);

    static uint32_t elsewhere[4] = {0xA, 0xB, 0xC, 0xD};
    int64_t delta = e[0]->delta;
    e[0]->delta = (int64_t)(uintptr_t)elsewhere - 0x600;
    EXPECT_EQ(loadAt(b, 0x604), 0xBu);
    i86InvalidateMemTags();
    EXPECT_EQ(e[0]->count, 0u);
    EXPECT_EQ(loadAt(b, 0x604), 0x2222u);
    EXPECT_EQ(e[0]->delta, delta);
    EXPECT_NE(e[0]->count, 0u);
}

// A range covers exactly the aligned accesses its region serves whole, whatever the region's
// bounds: accesses at the first and last words are served by the entry, the words just outside
// and misaligned addresses are not (and reach the region check, which faults where nothing is).
TEST_F(MemTags, RangesCoverExactlyTheirRegion) {
    struct Case {
        uint64_t low, high;
        unsigned bytes;
    } cases[] = {
        {0x11101, 0x118fe, 4}, // unaligned bounds both sides
        {0x20000, 0x2ffff, 8}, // aligned
        {0x30003, 0x3000a, 4}, // one aligned word inside
        {0x40000, 0x40000, 1}, // one byte
        {0x50006, 0x50009, 2}, // two halfwords
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.low);
        ASSERT_TRUE(memDefineMemory(MEM_RAM, c.low, c.high, MEM_PRIV_RW, d, "piece"));
        uint64_t aligned = (c.low + c.bytes - 1) & ~(uint64_t)(c.bytes - 1);
        poke(aligned, 0x5A, 1);
        NodeList l;
        load(l, R_V0, 0, c.bytes * 8, 32);
        std::vector<i86MemTag *> e;
        amBlock *b = tagged(l, e);
        for (int run = 0; run < 2; run++)
            EXPECT_EQ(loadAt(b, (uint32_t)aligned) & 0xFF, 0x5Au);
        // RAM is mapped on demand: the region is the part mapped so far.
        memRegion *r = memFindInRegion(d, aligned);
        ASSERT_TRUE(r);
        uint64_t first = (r->readLow + c.bytes - 1) & ~(uint64_t)(c.bytes - 1);
        uint64_t last = (r->readHigh + 1 - c.bytes) & ~(uint64_t)(c.bytes - 1);
        const i86MemTag &t = *e[0];
        EXPECT_TRUE(i86MemTagServes(t, first, c.bytes));
        EXPECT_TRUE(i86MemTagServes(t, last, c.bytes));
        EXPECT_FALSE(i86MemTagServes(t, first - c.bytes, c.bytes));
        EXPECT_FALSE(i86MemTagServes(t, last + c.bytes, c.bytes));
        if (c.bytes > 1) {
            EXPECT_FALSE(i86MemTagServes(t, first + 1, c.bytes));
        }
        poke(last, 0xA5, 1);
        EXPECT_EQ(loadAt(b, (uint32_t)last) & 0xFF, 0xA5u);
        // Outside the defined memory nothing is mapped: the site must fault there, not read
        // through its entry.
        fakeMem.faults.clear();
        uint64_t below = aligned - c.bytes;
        loadAt(b, (uint32_t)below);
        EXPECT_EQ(fakeMem.faults.size(), 1u);
    }
}

// In a domain whose memory sits at the host addresses equal to its simulated ones, a site adds no
// host offset: moving its entry's delta by hand changes nothing. Memory that joins the domain
// elsewhere never enters such a site's entry (its accesses there take the region check, with the
// right values); a site translated after that adds the offset again.
TEST_F(MemTags, SitesOfMemoryAtHostAddressesAddNoOffset) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers map their own shadow over these host addresses";
#endif
    const uint64_t high = 0x80000000;
    memDomain *h = memDomainCreate(fakeMemRoot(), "high", 32, true);
    ASSERT_TRUE(memDefineMemory(MEM_RAM, high, high + 0xffff, MEM_PRIV_RWX, h, "high"));
    memWrite1ByteDomain(h, high + 0x600, 0, MEM_AA_ARTEFACT);
    if (memGetNativeAddress(h, high + 0x600) != reinterpret_cast<void *>(high + 0x600)) {
        memDomainDelete(h);
        GTEST_SKIP() << "the host holds these addresses already";
    }
    // The fixture's domain stands aside for this one (the fixture deletes its own at the end).
    memDomain *bus = d;
    d = fakeMem.data = f.core().dataDomain = h;
    f.atHostAddresses = [](memDomain *domain) { return memDomainAtHostAddresses(domain); };
    poke(high + 0x600, 0x1111, 4);
    poke(high + 0x604, 0x2222, 4);
    std::vector<i86MemTag *> e;
    amBlock *b = loadThenStore(e);
    ASSERT_EQ(e.size(), 2u);
    f.at<uint64_t>(R_V0 + 8) = 0xBEEF;
    EXPECT_EQ(loadAt(b, high + 0x600), 0x1111u); // stub
    EXPECT_EQ(loadAt(b, high + 0x600), 0x1111u); // region check, fill
    ASSERT_NE(e[0]->count, 0u);
    EXPECT_EQ(e[0]->delta, 0);
    EXPECT_EQ(peek(high + 0x608, 2), 0xBEEFu);
    e[0]->delta = 0x1000;
    e[1]->delta = 0x1000;
    f.at<uint64_t>(R_V0 + 8) = 0xCAFE;
    EXPECT_EQ(loadAt(b, high + 0x604), 0x2222u);
    EXPECT_EQ(peek(high + 0x60c, 2), 0xCAFEu);

    // Memory below 2 GB cannot sit at its own addresses.
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0x1000, 0x1fff, MEM_PRIV_RWX, h, "low"));
    poke(0x1000, 0x3333, 4);
    poke(0x1008, 0, 4);
    EXPECT_FALSE(memDomainAtHostAddresses(h));
    f.at<uint64_t>(R_V0 + 8) = 0x4444;
    for (int run = 0; run < 3; run++) {
        EXPECT_EQ(loadAt(b, 0x1000), 0x3333u) << run;
        EXPECT_EQ(e[0]->count, 0u) << run;
        EXPECT_EQ(e[1]->count, 0u) << run;
    }
    EXPECT_EQ(peek(0x1008, 2), 0x4444u);
    EXPECT_EQ(loadAt(b, high + 0x600), 0x1111u);
    EXPECT_NE(e[0]->count, 0u);

    // A site translated now adds the offset, and its entry takes the memory below.
    NodeList l2;
    load(l2, R_V0, 0, 32, 32);
    std::vector<i86MemTag *> e2;
    amBlock *b2 = tagged(l2, e2);
    ASSERT_EQ(e2.size(), 1u);
    for (int run = 0; run < 3; run++)
        EXPECT_EQ(loadAt(b2, 0x1000), 0x3333u) << run;
    EXPECT_NE(e2[0]->count, 0u);
    EXPECT_NE(e2[0]->delta, 0);
    d = fakeMem.data = f.core().dataDomain = bus;
    memDomainDelete(h);
}

// Whatever changes a region after a site filled its entry drops the entry: a callback, a
// watchpoint, a privilege change or host memory mapped over part of the range is seen by the
// next access there, and the rest of the range keeps its values.
TEST_F(MemTags, RegionChangesDropTheEntries) {
    static uint32_t native[0x400];
    static unsigned callbacks;
    auto onRead = [](vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t) { callbacks++; };
    auto onWatch = [](vmiProcessorP, wpWatchpoint *, uint64_t, uint64_t, uint32_t, void *,
                      void *) {
        callbacks++;
        return true; // the access goes on
    };
    enum Change { CALLBACK, WATCHPOINT, PROTECT, NATIVE };
    for (Change change : {CALLBACK, WATCHPOINT, PROTECT, NATIVE}) {
        SCOPED_TRACE(change);
        poke(0x600, 0x1111, 4);
        poke(0x680, 0x8888, 4);
        NodeList l;
        load(l, R_V0, 0, 32, 32);
        std::vector<i86MemTag *> e;
        amBlock *b = tagged(l, e);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(loadAt(b, 0x600), 0x1111u);
            EXPECT_EQ(loadAt(b, 0x680), 0x8888u);
        }
        ASSERT_TRUE(i86MemTagServes(*e[0], 0x680, 4));
        callbacks = 0;
        fakeMem.faults.clear();
        wpWatchpoint *wp = nullptr;
        switch (change) {
        case CALLBACK:
            ASSERT_TRUE(memAddReadCallback(d, 0x680, 0x683, 0, onRead, nullptr, nullptr, "cb"));
            break;
        case WATCHPOINT:
            wp = memAddReadWatchPoint(d, 0x680, 0x683, onWatch, nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(wp);
            break;
        case PROTECT:
            ASSERT_TRUE(memProtectMemory(d, 0x680, 0x6ff, MEM_PRIV_NONE, MEM_PROTECT_SET, "p"));
            break;
        case NATIVE:
            native[0] = 0x4E4E;
            ASSERT_TRUE(memMapNativeMemory(d, 0x680, 0x6ff, MEM_PRIV_RWX, native, "native"));
            break;
        }
        for (int i = 0; i < 2; i++) {
            uint32_t v = loadAt(b, 0x680);
            if (change == PROTECT) {
                EXPECT_EQ(fakeMem.faults.size(), i + 1u);
            } else {
                EXPECT_EQ(v, change == NATIVE ? 0x4E4Eu : 0x8888u);
                EXPECT_TRUE(fakeMem.faults.empty());
            }
            EXPECT_EQ(loadAt(b, 0x600), 0x1111u);
        }
        EXPECT_EQ(callbacks, change == CALLBACK || change == WATCHPOINT ? 2u : 0u);
        if (wp)
            wpFree(wp);
        // A fresh domain for the next change (the fixture's tear-down deletes the last one).
        TearDown();
        SetUp();
    }
}

// An entry never serves a misaligned access (its low bits rotate to the top), nor a 32-bit
// address whose base plus offset ran past 4 GB or below 0 (the sum is made in 64 bits and keeps
// its carry).
TEST_F(MemTags, MisalignedAndWrappingAddressesMissTheRange) {
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0xffff0000, 0xffffffff, MEM_PRIV_RWX, d, "top"));
    poke(0x300, 0xDDCCBBAA, 4);
    poke(0x304, 0x44332211, 4);
    poke(0xfffffffc, 0x0F0F0F0F, 4);
    NodeList l;
    load(l, R_V0, 0x304, 32, 32);
    load(l, R_V0 + 8, 0, 32, 32, LS_ALIGN);
    load(l, R_V0 + 16, -4, 32, 32);
    std::vector<i86MemTag *> e;
    amBlock *b = tagged(l, e);
    ASSERT_EQ(e.size(), 3u);
    for (int i = 0; i < 3; i++)
        loadAt(b, 0x4);
    for (unsigned i = 0; i < 3; i++)
        ASSERT_NE(e[i]->count, 0u) << i;
    // 0xfffffffc + 0x304 = 0x300 after the wrap; 0xfffffffc - 4 stays in the top region.
    fakeMem.faults.clear();
    loadAt(b, 0xfffffffc);
    EXPECT_EQ(value(0) & 0xFFFFFFFF, 0xDDCCBBAAu);
    EXPECT_EQ(value(2) & 0xFFFFFFFF, 0u);
    // 0 - 4 wraps to the top word.
    loadAt(b, 0);
    EXPECT_EQ(value(2) & 0xFFFFFFFF, 0x0F0F0F0Fu);
    EXPECT_TRUE(fakeMem.faults.empty());
    // Misaligned: emulated without the alignment flag, refused with it.
    loadAt(b, 0x302);
    EXPECT_EQ(value(0) & 0xFFFFFFFF, 0u); // 0x606 holds nothing
    ASSERT_EQ(fakeMem.faults.size(), 1u);
    EXPECT_EQ(fakeMem.faults[0], 0x302u);
    poke(0x606, 0x7766, 2);
    poke(0x608, 0x9988, 2);
    loadAt(b, 0x302);
    EXPECT_EQ(value(0) & 0xFFFFFFFF, 0x99887766u);
}

// 64-bit sites with ranges: an offset too wide for a displacement (an address held whole in the
// offset, as constant addresses are) and a base plus offset that wraps past the top of the space.
TEST_F(MemTags, SixtyFourBitSitesWithWideOffsetsAndWraps) {
    memDomain *wide = memDomainCreate(fakeMemRoot(), "bus64", 64, true);
    fakeMem.data = wide;
    f.core().dataDomain = wide;
    const uint64_t high = 0x100000000ull;
    ASSERT_TRUE(memDefineMemory(MEM_RAM, high, high + 0xffff, MEM_PRIV_RWX, wide, "high"));
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0, 0x2fff, MEM_PRIV_RWX, wide, "low"));
    auto put = [&](uint64_t a, uint64_t v) {
        for (unsigned i = 0; i < 8; i++)
            memWrite1ByteDomain(wide, a + i, (uint8_t)(v >> (8 * i)), MEM_AA_ARTEFACT);
    };
    put(high + 0x600, 0x1111111111111111ull);
    put(high + 0x608, 0x2222222222222222ull);
    put(0x10, 0x3333333333333333ull);
    put(high + 0x5f0, 0x4444444444444444ull);
    NodeList l;
    nmiNode *n = load(l, R_V0, (int64_t)high + 0x600, 64, 64, LS_ADDR64);
    n->u.mem.lsi.addrBits = 64;
    n = load(l, R_V0 + 8, 0x20, 64, 64, LS_ADDR64);
    n->u.mem.lsi.addrBits = 64;
    std::vector<i86MemTag *> e;
    amBlock *b = tagged(l, e);
    ASSERT_EQ(e.size(), 2u);
    struct Case {
        uint64_t base, v0, v1;
    } cases[] = {
        {0, 0x1111111111111111ull, 0},
        {8, 0x2222222222222222ull, 0},
        // Both wrap: to high + 0x5f0 and to 0x10.
        {~0ull - 0xf, 0x4444444444444444ull, 0x3333333333333333ull},
    };
    for (int run = 0; run < 3; run++) {
        for (const Case &c : cases) {
            fakeMem.faults.clear();
            f.at<uint64_t>(R_ADDR) = c.base;
            ASSERT_EQ(f.run(b), EXIT_IMM_D0);
            EXPECT_EQ(value(0), c.v0) << std::hex << c.base;
            if (c.v1) {
                EXPECT_EQ(value(1), c.v1) << std::hex << c.base;
            }
            EXPECT_TRUE(fakeMem.faults.empty()) << std::hex << c.base;
        }
    }
    EXPECT_NE(e[0]->count, 0u);
    fakeMem.data = d;
    f.core().dataDomain = d;
    memDomainDelete(wide);
}

// Both forms of the check (a move and a rotate, or one RORX where the host has it) serve exactly
// the aligned addresses of the entry's range: with the entry's delta moved to a buffer of marks,
// a load that the entry serves reads a mark, one that goes to the region reads memory (or
// faults outside it), for the edges of the range, the units just outside, misaligned addresses
// and addresses far below and at the top of the space.
TEST_F(MemTags, BothRotationsServeExactlyTheRange) {
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0x20000, 0x2ffff, MEM_PRIV_RWX, d, "piece"));
    static uint8_t marks[0x10000 + 16];
    std::fill(std::begin(marks), std::end(marks), 0xA5);
    uint8_t saved = i86Statics.rorxChecks;
    for (unsigned unit : {2u, 4u, 8u}) {
        for (uint8_t rorx : {0, 1}) {
            if (rorx && !i86HostHasBMI2())
                continue;
            SCOPED_TRACE(testing::Message() << "unit " << unit << " rorx " << (int)rorx);
            i86Statics.rorxChecks = rorx;
            NodeList l;
            load(l, R_V0, 0, unit * 8, unit == 8 ? 64 : 32);
            std::vector<i86MemTag *> e;
            amBlock *b = tagged(l, e);
            i86Statics.rorxChecks = saved;
            ASSERT_EQ(e.size(), 1u);
            for (int run = 0; run < 2; run++)
                loadAt(b, 0x20100);
            ASSERT_NE(e[0]->count, 0u);
            memRegion *r = memFindInRegion(d, 0x20100);
            ASSERT_TRUE(r);
            uint64_t first = (r->readLow + unit - 1) & ~(uint64_t)(unit - 1);
            uint64_t last = (r->readHigh + 1 - unit) & ~(uint64_t)(unit - 1);
            ASSERT_LE(last - first, sizeof marks - 16);
            e[0]->delta = (int64_t)(uintptr_t)marks - (int64_t)first;
            const uint64_t mask = unit == 8 ? ~0ull : (1ull << (unit * 8)) - 1;
            const uint64_t expectMark = 0xA5A5A5A5A5A5A5A5ull & mask;
            for (uint64_t a : {first, first + unit, last - unit, last, first - unit, last + unit,
                               first + 1, last + 1, first + unit / 2, (uint64_t)0,
                               (uint64_t)0xfffffff8, (uint64_t)0x1fff8}) {
                SCOPED_TRACE(testing::Message() << std::hex << "address " << a);
                bool served = a >= first && a <= last && !(a & (unit - 1));
                fakeMem.faults.clear();
                f.at<uint64_t>(R_V0) = 0;
                loadAt(b, (uint32_t)a);
                uint64_t v = value(0) & mask;
                if (served)
                    EXPECT_EQ(v, expectMark);
                else
                    EXPECT_NE(v, expectMark);
            }
        }
    }
    i86Statics.rorxChecks = saved;
}

// Switching the domain check on in running code drops the entries with the inline paths: the
// site must reach the new domain even though its entry served the old one.
TEST_F(MemTags, DomainChecksDropTheEntries) {
    poke(0x600, 0x600D, 4);
    NodeList l;
    load(l, R_V0, 0, 32, 32);
    std::vector<i86MemTag *> e;
    amBlock *b = tagged(l, e);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(loadAt(b, 0x600), 0x600Du);
    ASSERT_NE(e[0]->count, 0u);
    memDomain *other = memDomainCreate(fakeMemRoot(), "other", 32, true);
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0, 0xffff, MEM_PRIV_RWX, other, "ram2"));
    memWrite4ByteDomain(other, 0x600, 0, 0x0BADC0DE, MEM_AA_ARTEFACT);
    i86EnableCheckDomain(f.pd, b->nativeCode, b->sizeWord & 0xFFFFF);
    f.core().dataDomain = other;
    fakeMem.data = other;
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(loadAt(b, 0x600), 0x0BADC0DEu);
    EXPECT_EQ(e[0]->count, 0u);
    f.core().dataDomain = d;
    fakeMem.data = d;
    memDomainDelete(other);
}

TEST_F(MemExec, StubsAreCachedAndNamed) {
    uint32_t flags = 16 << 11 | LS_BE | LS_SE | LS_ALIGN;
    void *a = i86GetReadCB(f.pd, flags, 0);
    EXPECT_EQ(i86GetReadCB(f.pd, flags, 0), a);
    // Flag bits outside a kind's index do not make another stub.
    EXPECT_EQ(i86GetWriteCB(f.pd, 16 << 11 | LS_SE, 0), i86GetWriteCB(f.pd, 16 << 11, 0));
    EXPECT_NE(i86GetReadCB(f.pd, flags, I86_MSA_MRU), a);
    EXPECT_EQ(getMemAttrByteIndex(8), 0u);
    EXPECT_EQ(getMemAttrByteIndex(24), 0u);
    EXPECT_EQ(getMemAttrByteIndex(64), 3u);
    EXPECT_EQ(getMemAttrByteIndex(1024), 7u);
    EXPECT_NE(std::find(fakeMorphlib.functions.begin(), fakeMorphlib.functions.end(),
                        "i86Read_B2_EB_ALY_SPN_SEY_X64N_AD32"),
              fakeMorphlib.functions.end());
}

} // namespace
