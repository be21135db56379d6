// VM pages: bridges into a virtual domain with page sizes, ASIDs, withdrawal and reinstatement,
// flushes by ASID and by address, and the code of a page whose translation changes.

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/message.h"
#include "mem_test.h"

namespace {

class VMPages : public MemTest {
  protected:
    memDomain *physical = nullptr;
    memDomain *virt = nullptr;

    void SetUp() override {
        MemTest::SetUp();
        physical = newDomain("physical", 32);
        ram(physical, 0, 0xffff);
        for (uint64_t page = 0; page < 0x10000; page += 0x1000) {
            memWrite4ByteDomain(physical, page, 0, uint32_t(0xa0000000 | page),
                                MEM_AA_ARTEFACT);
        }
        virt = newDomain("virtual", 32);
    }
    void TearDown() override {
        memStaticsInst.vmOpt = 0;
        MemTest::TearDown();
    }

    bool map(uint64_t va, uint64_t pa, uint64_t size, uint32_t priv, uint64_t asidMask,
             uint64_t asid) {
        return memDefineBridge(physical, virt, pa, pa + size - 1, va, nullptr, true, priv,
                               asidMask, asid, "vm");
    }
    void unmap(uint64_t low, uint64_t high, uint64_t asidMask, uint64_t asid) {
        EXPECT_TRUE(memUndefineBridge(virt, low, high, true, asidMask, asid, "vm"));
    }
    void setASID(uint64_t asid) { memSetASID(virt, &asid); }
    uint32_t priv(uint64_t va) { return memGetDomainPrivileges(virt, va) & MEM_PRIV_RWX; }
    uint32_t read(uint64_t va) {
        return memRead4ByteDomain(virt, va, 0, MEM_AA_ARTEFACT);
    }
};

TEST_F(VMPages, PageSizeIsTheLargestPowerOfTwoDividingLengthAndAddresses) {
    struct Case {
        uint64_t masterLow, length, slaveLow, pageSize;
    } cases[] = {
        {0x1000, 0x3000, 0x5000, 0x1000},
        {0x0, 0x2000, 0x4000, 0x2000},
        {0x4000, 0x4000, 0x0, 0x4000},
    };
    for (const Case &c : cases) {
        memDomain *v = newDomain("v", 32);
        ASSERT_TRUE(memDefineBridge(physical, v, c.masterLow, c.masterLow + c.length - 1,
                                    c.slaveLow, nullptr, true, MEM_PRIV_RWX, 0, 0, "vm"));
        EXPECT_EQ(uint64_t(memGetDomainVMPageSizeM1(v)) + 1, c.pageSize) << c.masterLow;
        EXPECT_EQ(memGetPhysicalDomain(v), physical);
    }
    // The page size only decreases.
    ASSERT_TRUE(map(0x10000, 0x4000, 0x4000, MEM_PRIV_RWX, 0, 0));
    EXPECT_EQ(memGetDomainVMPageSizeM1(virt), 0x3fffu);
    ASSERT_TRUE(map(0x20000, 0x1000, 0x1000, MEM_PRIV_RWX, 0, 0));
    EXPECT_EQ(memGetDomainVMPageSizeM1(virt), 0xfffu);
    ASSERT_TRUE(map(0x40000, 0x8000, 0x8000, MEM_PRIV_RWX, 0, 0));
    EXPECT_EQ(memGetDomainVMPageSizeM1(virt), 0xfffu);
    EXPECT_CONSISTENT(virt);
    EXPECT_CONSISTENT(physical);
}

TEST_F(VMPages, InvalidPagesAreRefused) {
    EXPECT_FALSE(map(0x1001, 0x1001, 1, MEM_PRIV_RWX, 0, 0));
    EXPECT_STREQ(iGetLastMessage(), "Error (MEM_PSTS) vm : page size 1 too small\n");
    memDomain *wide = newDomain("wide", 64);
    memDomain *wideVirtual = newDomain("wideVirtual", 64);
    ram(wide, 0, 0xffff);
    EXPECT_FALSE(memDefineBridge(wide, wideVirtual, 0, ~0ull, 0, nullptr, true, 7, 0, 0, "vm"));
    EXPECT_STREQ(iGetLastMessage(), "Error (MEM_PSTB) vm : page size 0 (0x0) must not exceed "
                                    "4294967296 (0x100000000)\n");
    ASSERT_TRUE(map(0x1000, 0x1000, 0x1000, MEM_PRIV_RWX, 0, 0));
    memDomain *other = newDomain("other", 32);
    EXPECT_FALSE(memDefineBridge(virt, other, 0x1000, 0x1fff, 0, nullptr, true, 7, 0, 0, "vm"));
    EXPECT_STREQ(iGetLastMessage(), "Error (MEM_VVM) vm : attempting to map virtual page to a "
                                    "domain that itself has virtually-mapped pages\n");
    memDomain *second = newDomain("second", 32);
    ram(second, 0, 0xffff);
    EXPECT_FALSE(memDefineBridge(second, virt, 0, 0xfff, 0x8000, nullptr, true, 7, 0, 0, "vm"));
    EXPECT_STREQ(iGetLastMessage(), "Error (MEM_MPD) vm : attempting to map virtual pages in one "
                                    "domain to two different physical domains\n");
    EXPECT_EQ(memFindInRegion(virt, 0x8000), nullptr);
}

TEST_F(VMPages, PagesOfTwoASIDs) {
    ASSERT_TRUE(map(0x1000, 0x8000, 0x1000, MEM_PRIV_RW, 0xff, 1));
    ASSERT_TRUE(map(0x2000, 0x9000, 0x1000, MEM_PRIV_RX, 0xff, 2));
    ASSERT_TRUE(map(0x3000, 0xa000, 0x1000, MEM_PRIV_R, 0, 0)); // global
    setASID(1);
    EXPECT_EQ(priv(0x1000), MEM_PRIV_RW);
    EXPECT_EQ(priv(0x2000), 0u);
    EXPECT_EQ(priv(0x3000), MEM_PRIV_R);
    EXPECT_EQ(read(0x1000), 0xa0008000u);
    EXPECT_EQ(read(0x3000), 0xa000a000u);
    EXPECT_TRUE(memIsAlias(virt, 0x1000));
    EXPECT_FALSE(memIsAlias(virt, 0x2000));
    setASID(2);
    EXPECT_EQ(priv(0x1000), 0u);
    EXPECT_EQ(priv(0x2000), MEM_PRIV_RX);
    EXPECT_EQ(read(0x2000), 0xa0009000u);
    EXPECT_EQ(memGetDomainMappedASID(virt, 0x1000, 0x1fff, 1, "q"), 1u);
    // The same virtual page mapped for the other ASID elsewhere replaces it.
    ASSERT_TRUE(map(0x1000, 0xb000, 0x1000, MEM_PRIV_RW, 0xff, 2));
    EXPECT_EQ(read(0x1000), 0xa000b000u);
    memDomain *to = nullptr;
    memRegion *hint = nullptr;
    EXPECT_EQ(memMapVAToPA(virt, 0x1004, &to, &hint), 0xb004u);
    EXPECT_EQ(to, physical);
    setASID(1);
    EXPECT_EQ(priv(0x1000), 0u);
    // Writes through a page reach the physical memory.
    setASID(2);
    memWrite4ByteDomain(virt, 0x1008, 0, 0x12345678, MEM_AA_ARTEFACT);
    EXPECT_EQ(memRead4ByteDomain(physical, 0xb008, 0, MEM_AA_ARTEFACT),
              0x12345678u);
    EXPECT_CONSISTENT(virt);
    EXPECT_CONSISTENT(physical);
}

TEST_F(VMPages, UnmappedPagesAreWithdrawnAndReinstated) {
    ASSERT_TRUE(map(0x1000, 0x8000, 0x1000, MEM_PRIV_RW, 0xff, 1));
    setASID(1);
    memRegion *page = memFindInRegion(virt, 0x1000);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(priv(0x1000), MEM_PRIV_RW);
    unmap(0x1000, 0x1fff, 0xff, 1);
    EXPECT_EQ(memFindInRegion(virt, 0x1000), page);
    EXPECT_TRUE(isWithdrawn(page));
    EXPECT_EQ(priv(0x1000), 0u);
    EXPECT_EQ(memGetDomainMappedASID(virt, 0x1000, 0x1fff, 1, "q"), 0u);
    // The same translation again reuses the page; new privileges are taken.
    ASSERT_TRUE(map(0x1000, 0x8000, 0x1000, MEM_PRIV_R, 0xff, 1));
    EXPECT_EQ(memFindInRegion(virt, 0x1000), page);
    EXPECT_FALSE(isWithdrawn(page));
    EXPECT_EQ(priv(0x1000), MEM_PRIV_R);
    EXPECT_EQ(read(0x1000), 0xa0008000u);
    // Reinstated for another ASID: inactive under the current one.
    ASSERT_TRUE(map(0x1000, 0x8000, 0x1000, MEM_PRIV_R, 0xff, 3));
    EXPECT_EQ(priv(0x1000), 0u);
    setASID(3);
    EXPECT_EQ(priv(0x1000), MEM_PRIV_R);
    // Deleted instead with CORVANE_NO_OPT_VM bit 0.
    memStaticsInst.vmOpt = 1;
    unmap(0x1000, 0x1fff, 0xff, 3);
    EXPECT_EQ(memFindInRegion(virt, 0x1000), nullptr);
    EXPECT_CONSISTENT(virt);
    EXPECT_CONSISTENT(physical);
}

TEST_F(VMPages, FlushesByASIDAndByAddress) {
    struct Case {
        const char *what;
        uint64_t low, high, mask, asid;
        bool withdrawn[3]; // the pages of ASID 1, ASID 2 and the global one
    } cases[] = {
        {"ASID 1", 0, 0xffffffff, 0xff, 1, {true, false, false}},
        {"ASID 2", 0, 0xffffffff, 0xff, 2, {false, true, false}},
        {"every ASID", 0, 0xffffffff, 0, 0, {true, true, true}},
        {"one address", 0x2000, 0x2fff, 0, 0, {false, true, false}},
        {"an address of another ASID", 0x2000, 0x2fff, 0xff, 1, {false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(map(0x1000, 0x8000, 0x1000, MEM_PRIV_RW, 0xff, 1));
        ASSERT_TRUE(map(0x2000, 0x9000, 0x1000, MEM_PRIV_RW, 0xff, 2));
        ASSERT_TRUE(map(0x3000, 0xa000, 0x1000, MEM_PRIV_RW, 0, 0));
        unmap(c.low, c.high, c.mask, c.asid);
        for (unsigned i = 0; i < 3; i++) {
            memRegion *page = memFindInRegion(virt, 0x1000 * (i + 1));
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(isWithdrawn(page), c.withdrawn[i]) << i;
            EXPECT_EQ(rawPriv(page) == 0, c.withdrawn[i]) << i;
        }
    }
    EXPECT_CONSISTENT(virt);
}

// A fence of one small page inside a large one withdraws only that piece; mapping the large page
// again reinstates it.
TEST_F(VMPages, APieceOfALargePageIsWithdrawnAlone) {
    ASSERT_TRUE(map(0x4000, 0x8000, 0x4000, MEM_PRIV_RW, 0xff, 1));
    setASID(1);
    EXPECT_EQ(read(0x5000), 0xa0009000u); // activates the page
    unmap(0x5000, 0x5fff, 0xff, 1);
    EXPECT_EQ(priv(0x4000), MEM_PRIV_RW);
    EXPECT_EQ(priv(0x5000), 0u);
    EXPECT_EQ(priv(0x6000), MEM_PRIV_RW);
    EXPECT_EQ(read(0x6000), 0xa000a000u);
    ASSERT_TRUE(map(0x4000, 0x8000, 0x4000, MEM_PRIV_RW, 0xff, 1));
    for (uint64_t va = 0x4000; va < 0x8000; va += 0x1000) {
        EXPECT_EQ(priv(va), MEM_PRIV_RW) << va;
        EXPECT_EQ(read(va), 0xa0000000u | (va + 0x4000)) << va;
    }
    // Another ASID takes the pieces over; the current one no longer sees them.
    ASSERT_TRUE(map(0x4000, 0x8000, 0x4000, MEM_PRIV_R, 0xff, 2));
    EXPECT_EQ(priv(0x5000), 0u);
    setASID(2);
    EXPECT_EQ(priv(0x5000), MEM_PRIV_R);
    EXPECT_CONSISTENT(virt);
    EXPECT_CONSISTENT(physical);
}

TEST_F(VMPages, CodeOfAChangedTranslationIsFreed) {
    amDict *dict = fakeDictCreate(virt);
    ASSERT_TRUE(map(0x1000, 0x8000, 0x1000, MEM_PRIV_RX, 0xff, 1));
    setASID(1);
    EXPECT_EQ(priv(0x1000), MEM_PRIV_RX);
    fakeDictAddBlock(dict, 0x1000, 0x100f);
    EXPECT_TRUE(hasCode(memFindInRegion(virt, 0x1000)));
    // Withdrawn and reinstated with the same translation: the code stays.
    unmap(0x1000, 0x1fff, 0xff, 1);
    ASSERT_TRUE(map(0x1000, 0x8000, 0x1000, MEM_PRIV_RX, 0xff, 1));
    EXPECT_EQ(dict->blocks.size(), 1u);
    // Another ASID's page in its place, for other memory: the code goes.
    ASSERT_TRUE(map(0x1000, 0x9000, 0x1000, MEM_PRIV_RX, 0xff, 2));
    EXPECT_TRUE(dict->blocks.empty());
    EXPECT_FALSE(hasCode(memFindInRegion(virt, 0x1000)));
    fakeDictDelete(dict);
    EXPECT_CONSISTENT(virt);
    EXPECT_CONSISTENT(physical);
}

// A page bridged without an MRU set and without breakpoints lets translated code run at its
// physical address: pages of two address spaces that map the same physical code share it. A
// breakpoint in the page keeps its code virtual until the breakpoint goes.
TEST_F(VMPages, PagesWithoutBreakpointsShareCodeByPhysicalAddress) {
    ASSERT_TRUE(map(0x1000, 0x8000, 0x1000, MEM_PRIV_RX, 0xff, 1));
    ASSERT_TRUE(map(0x3000, 0x8000, 0x1000, MEM_PRIV_RX, 0xff, 2));
    for (uint64_t asid : {1, 2}) {
        SCOPED_TRACE(asid);
        setASID(asid);
        uint64_t va = asid == 1 ? 0x1000 : 0x3000;
        uint64_t offset = 0;
        EXPECT_EQ(memGetVMMode(virt, va, va + 0xffc, 1, 0, &offset), 1u);
        EXPECT_EQ(va + offset, 0x8000u);
        uint64_t address = va + 0x10;
        EXPECT_TRUE(memMapVAToPAPhysical(virt, &address));
        EXPECT_EQ(address, 0x8010u);
    }
    // Not across a page, nor on a page without execute permission.
    EXPECT_EQ(memGetVMMode(virt, 0x3ff0, 0x4010, 1, 0, nullptr), 0u);
    ASSERT_TRUE(map(0x6000, 0xa000, 0x1000, MEM_PRIV_RW, 0, 0));
    EXPECT_EQ(memGetVMMode(virt, 0x6000, 0x6003, 1, 0, nullptr), 0u);
    // Unmapped: nothing to map to.
    unmap(0x3000, 0x3fff, 0xff, 2);
    uint64_t address = 0x3000;
    EXPECT_FALSE(memMapVAToPAPhysical(virt, &address));
    EXPECT_EQ(address, 0x3000u);

    amDict *dict = fakeDictCreate(virt);
    dict->breakpoints.push_back({0x5004, 0x5007});
    ASSERT_TRUE(map(0x5000, 0x9000, 0x1000, MEM_PRIV_RX, 0, 0));
    EXPECT_EQ(memGetVMMode(virt, 0x5000, 0x5003, 1, 0, nullptr), 0u);
    dict->breakpoints.clear();
    memModifyBreakpoint(virt, 0x5004, 6);
    EXPECT_EQ(memGetVMMode(virt, 0x5000, 0x5003, 1, 0, nullptr), 1u);
    fakeDictDelete(dict);
    EXPECT_CONSISTENT(virt);
    EXPECT_CONSISTENT(physical);
}

struct cbCall {
    uint64_t address;
    uint64_t va;
    void *user;
};
std::vector<cbCall> cbCalls;

void recordRead(vmiProcessorP, uint64_t address, uint32_t, void *, void *user, uint64_t va) {
    cbCalls.push_back({address, va, user});
}

// A model's callbacks on a range of its virtual domain where no page is mapped yet (a TRAP range
// holding them) stay with the range: the page mapped there later carries them, a withdrawn or
// deleted page keeps them, and a page of another translation takes them over.
TEST_F(VMPages, CallbacksOnAVirtualRangeStayWithItsPages) {
    cbCalls.clear();
    int onVirtual = 0, onPhysical = 0;
    ASSERT_TRUE(memAddReadCallback(virt, 0x1000, 0x1fff, 0, recordRead, nullptr, &onVirtual, "v"));
    ASSERT_TRUE(memAddReadCallback(physical, 0x9000, 0x9fff, 0, recordRead, nullptr, &onPhysical,
                                   "p"));
    ASSERT_TRUE(map(0x1000, 0x8000, 0x1000, MEM_PRIV_RW, 0xff, 1));
    setASID(1);
    EXPECT_EQ(priv(0x1000), MEM_PRIV_RW);
    EXPECT_EQ(read(0x1000), 0xa0008000u);
    ASSERT_EQ(cbCalls.size(), 1u);
    EXPECT_EQ(cbCalls[0].address, 0x1000u);
    EXPECT_EQ(cbCalls[0].user, &onVirtual);
    EXPECT_CONSISTENT(virt);
    EXPECT_CONSISTENT(physical);

    // Withdrawn, then mapped elsewhere: both the virtual range's and the new physical page's
    // callbacks fire, each at its own address.
    unmap(0x1000, 0x1fff, 0xff, 1);
    ASSERT_TRUE(map(0x1000, 0x9000, 0x1000, MEM_PRIV_RW, 0xff, 1));
    cbCalls.clear();
    EXPECT_EQ(read(0x1000), 0xa0009000u);
    ASSERT_EQ(cbCalls.size(), 2u);
    std::sort(cbCalls.begin(), cbCalls.end(),
              [](const cbCall &a, const cbCall &b) { return a.address < b.address; });
    EXPECT_EQ(cbCalls[0].address, 0x1000u);
    EXPECT_EQ(cbCalls[0].user, &onVirtual);
    EXPECT_EQ(cbCalls[1].address, 0x9000u);
    EXPECT_EQ(cbCalls[1].user, &onPhysical);
    EXPECT_CONSISTENT(virt);
    EXPECT_CONSISTENT(physical);

    // A page larger than the range: only its first piece carries the callbacks.
    memStaticsInst.vmOpt = 1;
    unmap(0x1000, 0x1fff, 0xff, 1);
    memRegion *trap = memFindInRegion(virt, 0x1000);
    ASSERT_NE(trap, nullptr);
    EXPECT_TRUE(isTrap(trap));
    memStaticsInst.vmOpt = 0;
    ASSERT_TRUE(map(0x0, 0x8000, 0x4000, MEM_PRIV_R, 0, 0));
    cbCalls.clear();
    EXPECT_EQ(read(0x0), 0xa0008000u);
    EXPECT_EQ(read(0x1000), 0xa0009000u);
    EXPECT_EQ(read(0x2000), 0xa000a000u);
    ASSERT_EQ(cbCalls.size(), 2u);
    EXPECT_EQ(cbCalls[0].address, 0x1000u);
    EXPECT_EQ(cbCalls[1].address, 0x9000u);
    EXPECT_EQ(priv(0x2000), MEM_PRIV_R);
    EXPECT_CONSISTENT(virt);
    EXPECT_CONSISTENT(physical);

    // Removing the callback leaves plain pages.
    ASSERT_TRUE(memRemoveReadCallback(virt, 0x1000, 0x1fff, 0, recordRead, nullptr, &onVirtual,
                                      "v"));
    cbCalls.clear();
    EXPECT_EQ(read(0x1000), 0xa0009000u);
    ASSERT_EQ(cbCalls.size(), 1u);
    EXPECT_EQ(cbCalls[0].user, &onPhysical);
    EXPECT_CONSISTENT(virt);
    EXPECT_CONSISTENT(physical);
}

// A debugger's reads of virtual addresses: mapped pages of the current address space read
// through; addresses without a page, withdrawn pages and pages of another address space read
// the no-access pattern with result 0, without a warning; the model is asked as for an
// artefact access, which it does not map.
TEST_F(VMPages, DebugReadsOfUnmappedVirtualAddresses) {
    ASSERT_TRUE(map(0x1000, 0x8000, 0x1000, MEM_PRIV_RW, 0xff, 1));
    ASSERT_TRUE(map(0x2000, 0x9000, 0x1000, MEM_PRIV_RW, 0xff, 2));
    ASSERT_TRUE(map(0x3000, 0xa000, 0x1000, MEM_PRIV_RW, 0xff, 1));
    unmap(0x3000, 0x3fff, 0xff, 1);
    vmiProcessorS cpu;
    cpu.asid = 1;
    fakes.rdPriv = [&](memDomain *, uint64_t, uint32_t, void *, uint32_t mode) {
        EXPECT_EQ(mode & MEM_AA_PROCESSOR, 0u);
        return false;
    };
    const uint8_t pattern[4] = {0xe4, 0x0d, 0xdc, 0xba};
    std::string before = iGetLastMessage();
    struct Case {
        const char *what;
        uint64_t va;
        uint32_t bytes, result, readable;
    } cases[] = {
        {"mapped", 0x1000, 8, MEM_NBYTE_ALL, 8},
        {"no page", 0x5000, 8, MEM_NBYTE_NONE, 0},
        {"another address space", 0x2000, 8, MEM_NBYTE_NONE, 0},
        {"withdrawn", 0x3000, 8, MEM_NBYTE_NONE, 0},
        {"into another address space", 0x1ffc, 8, MEM_NBYTE_PARTIAL, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t buffer[8];
        memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(memReadNByteDomainDebug(&cpu, nullptr, virt, c.va, buffer, c.bytes), c.result);
        for (uint32_t i = c.readable; i < c.bytes; i++) {
            EXPECT_EQ(buffer[i], pattern[(c.va + i) & 3]) << i;
        }
        // A fetch-mode retry in a second virtual domain gives the same.
        memDomain *code = newDomain("code", 32);
        EXPECT_EQ(memReadNByteDomainDebug(&cpu, code, virt, c.va, buffer, c.bytes), c.result);
    }
    uint32_t word = 0;
    EXPECT_EQ(memReadNByteDomainDebug(&cpu, nullptr, virt, 0x1000, &word, 4), MEM_NBYTE_ALL);
    EXPECT_EQ(word, 0xa0008000u);
    EXPECT_EQ(std::string(iGetLastMessage()), before);
    fakes.rdPriv = nullptr;
    EXPECT_CONSISTENT(virt);
}

} // namespace

namespace {

// Random mapping, unmapping, ASID switches, callbacks on the virtual domain and physical writes,
// checked after every step against a table of the translations: what each virtual page maps
// to, for which ASID and with which privileges, and whether a callback covers it (a callback on
// one page of some memory sees the accesses through every page of that memory).
class VMRandom : public VMPages, public ::testing::WithParamInterface<unsigned> {};

struct pageEntry {
    bool present = false;
    bool withdrawn = false;
    uint64_t pa = 0;
    uint64_t mask = 0;
    uint64_t asid = 0;
    uint32_t priv = 0;
    bool callback = false;
};

unsigned randomCalls;
void countCall(vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t) { randomCalls++; }

TEST_P(VMRandom, MatchesATableOfTranslations) {
    constexpr unsigned PAGES = 16;
    std::mt19937_64 rng(GetParam());
    // Odd seeds delete unmapped pages instead of withdrawing them.
    bool deleting = GetParam() & 1;
    memStaticsInst.vmOpt = deleting ? 1 : 0;
    auto pick = [&](uint64_t n) { return rng() % n; };
    pageEntry table[PAGES];
    uint64_t current = 0;
    vmiProcessorS cpu;
    std::string history;
    for (unsigned step = 0; step < 400; step++) {
        unsigned first = unsigned(pick(PAGES));
        unsigned count = pick(4) ? 1 : 2;
        if (count == 2) {
            first &= ~1u;
        }
        switch (pick(6)) {
        case 0:
        case 1: {
            uint64_t pa = pick(PAGES / count) * count * 0x1000;
            bool global = pick(4) == 0;
            uint64_t mask = global ? 0 : 0xff;
            uint64_t asid = global ? 0 : 1 + pick(3);
            uint32_t priv = uint32_t(1 + pick(7));
            history += "map " + std::to_string(first) + "+" + std::to_string(count) + " pa " +
                       std::to_string(pa >> 12) + " asid " + std::to_string(asid) + "\n";
            ASSERT_TRUE(map(first * 0x1000, pa, count * 0x1000, priv, mask, asid));
            for (unsigned i = 0; i < count; i++) {
                pageEntry &e = table[first + i];
                e.present = true;
                e.withdrawn = false;
                e.pa = pa + i * 0x1000;
                e.mask = mask;
                e.asid = asid;
                e.priv = priv;
            }
            break;
        }
        case 2: {
            bool all = pick(2) == 0;
            uint64_t mask = all ? 0 : 0xff;
            uint64_t asid = all ? 0 : pick(4);
            history += "unmap " + std::to_string(first) + "+" + std::to_string(count) + "\n";
            unmap(first * 0x1000, (first + count) * 0x1000 - 1, mask, asid);
            for (unsigned i = 0; i < count; i++) {
                pageEntry &e = table[first + i];
                if (e.present && (deleting || !e.withdrawn) && (e.asid & mask) == asid) {
                    e.withdrawn = true;
                    e.present = e.present && !deleting;
                }
            }
            break;
        }
        case 3:
            current = pick(4);
            history += "asid " + std::to_string(current) + "\n";
            setASID(current);
            break;
        case 4: {
            bool add = pick(2) == 0;
            uint64_t low = first * 0x1000, high = (first + count) * 0x1000 - 1;
            history += std::string(add ? "add " : "remove ") + std::to_string(first) + "+" +
                       std::to_string(count) + "\n";
            if (add) {
                ASSERT_TRUE(memAddReadCallback(virt, low, high, 0, countCall, nullptr, nullptr,
                                               "r"));
            } else {
                ASSERT_TRUE(memRemoveReadCallback(virt, low, high, 0, countCall, nullptr,
                                                  nullptr, "r"));
            }
            for (unsigned i = 0; i < count; i++) {
                table[first + i].callback = add;
            }
            break;
        }
        default: {
            uint64_t pa = pick(PAGES) * 0x1000 + pick(0x400) * 4;
            history += "write\n";
            memWrite4ByteDomain(physical, pa, 0, uint32_t(rng()), MEM_AA_ARTEFACT);
            break;
        }
        }
        SCOPED_TRACE(history);
        ASSERT_EQ(memCheckDomain(virt), "");
        ASSERT_EQ(memCheckDomain(physical), "");
        cpu.asid = current;
        for (unsigned i = 0; i < PAGES; i++) {
            SCOPED_TRACE(i);
            const pageEntry &e = table[i];
            bool visible = e.present && !e.withdrawn && (!e.mask || e.asid == (current & e.mask));
            uint64_t va = i * 0x1000 + 0x10;
            EXPECT_EQ(priv(va), visible ? e.priv : 0u);
            uint32_t word = 0;
            uint32_t stored = memRead4ByteDomain(physical, e.pa + 0x10, 0, MEM_AA_ARTEFACT);
            randomCalls = 0;
            uint32_t result = memReadNByteDomainDebug(&cpu, nullptr, virt, va, &word, 4);
            if (visible) {
                EXPECT_EQ(result, MEM_NBYTE_ALL);
                EXPECT_EQ(word, stored);
                // A callback on any page of the same memory sees the access.
                unsigned expected = 0;
                for (const pageEntry &other : table) {
                    expected += other.present && other.callback && other.pa == e.pa;
                }
                EXPECT_EQ(randomCalls, expected);
            } else {
                EXPECT_EQ(result, MEM_NBYTE_NONE);
            }
        }
        if (HasFatalFailure() || HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, VMRandom, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

} // namespace
