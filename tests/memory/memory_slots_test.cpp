// The model-facing memory slots served by adapters: host access to a range, callbacks that
// receive their domain, the load/store mask and the domain dump.
#include <cstring>
#include <vector>

#include "mem_test.h"
#include "vmi/ext/memory_slots.h"

namespace {

// Checked while compiling, so a slot left without an adapter stops the build before a test can
// call its fn.
static_assert(vmiBound<VMI_SLOT_getReadNByteSrc>::bound && vmiBound<VMI_SLOT_getWriteNByteDst>::bound);
static_assert(vmiBound<VMI_SLOT_addReadCallback>::bound && vmiBound<VMI_SLOT_removeReadCallback>::bound);
static_assert(vmiBound<VMI_SLOT_addWriteCallback>::bound &&
              vmiBound<VMI_SLOT_removeWriteCallback>::bound);
static_assert(vmiBound<VMI_SLOT_addFetchCallback>::bound &&
              vmiBound<VMI_SLOT_removeFetchCallback>::bound);
static_assert(vmiBound<VMI_SLOT_setLoadStoreMask>::bound && vmiBound<VMI_SLOT_debugDomain>::bound);

using MemorySlots = MemTest;

// One delivery to watch, kept so that a test can check the arguments after the access is over.
struct seen {
    memDomainP domain;
    Addr address;
    Uns32 bytes;
    Uns32 value;
    int tag;
};
std::vector<seen> calls;

// Copies at most four bytes into a zeroed word, so a shorter access leaves the remaining bytes
// zero. userData must point to an int that is still alive when the callback runs, as its value
// becomes the tag.
void watch(vmiProcessorP, memDomainP domain, Addr address, Uns32 bytes, const void *value,
           void *userData, Addr) {
    Uns32 v = 0;
    memcpy(&v, value, bytes < 4 ? bytes : 4);
    calls.push_back({domain, address, bytes, v, *static_cast<int *>(userData)});
}

TEST_F(MemorySlots, CallbacksReceiveTheirDomainAndCanBeRemoved) {
    calls.clear();
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    // Static, so the addresses handed over as user data stay valid as long as a callback may be
    // registered.
    static int one = 1, two = 2;
    auto add = vmiBound<VMI_SLOT_addWriteCallback>::fn;
    auto remove = vmiBound<VMI_SLOT_removeWriteCallback>::fn;
    add(d, nullptr, 0x100, 0x1ff, watch, &one);
    // The two ranges share 0x180 to 0x1ff, so a write at 0x180 has to reach both callbacks.
    add(d, nullptr, 0x180, 0x2ff, watch, &two);
    Uns32 value = 0x12345678;
    memWriteNByteDomain(d, 0x180, &value, 4, nullptr, 0x180, MEM_AA_ARTEFACT);
    ASSERT_EQ(calls.size(), 2u);
    for (const seen &s : calls) {
        EXPECT_EQ(s.domain, d);
        EXPECT_EQ(s.address, 0x180u);
        EXPECT_EQ(s.bytes, 4u);
        EXPECT_EQ(s.value, value);
    }
    calls.clear();
    remove(d, nullptr, 0x100, 0x1ff, watch, &one);
    memWriteNByteDomain(d, 0x180, &value, 4, nullptr, 0x180, MEM_AA_ARTEFACT);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tag, 2);
    calls.clear();
    remove(d, nullptr, 0x180, 0x2ff, watch, &two);
    memWriteNByteDomain(d, 0x180, &value, 4, nullptr, 0x180, MEM_AA_ARTEFACT);
    EXPECT_TRUE(calls.empty());
    // Removing the last callback over the address must also clear the region's flag, not just
    // silence the calls.
    EXPECT_FALSE(memFindInRegion(d, 0x180)->attrs & MR_WRITE_CB);
}

TEST_F(MemorySlots, HostAccessToARangeOneRegionServes) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    auto src = vmiBound<VMI_SLOT_getReadNByteSrc>::fn;
    auto dst = vmiBound<VMI_SLOT_getWriteNByteDst>::fn;
    EXPECT_EQ(src(d, 0x1000, 16, 0), nullptr); // not mapped yet
    // Touching one address maps its whole host page, here 0x1000 to 0x1fff. Sixteen bytes from
    // 0x1ff0 end exactly at 0x1fff and are served, while sixteen from 0x1ff8 end at 0x2007 and are
    // not.
    touch(d, 0x1000, 0x1000);
    EXPECT_EQ(src(d, 0x1000, 16, 0), memGetNativeAddress(d, 0x1000));
    EXPECT_EQ(dst(d, 0x1ff0, 16, 0), memGetNativeAddress(d, 0x1ff0));
    EXPECT_EQ(dst(d, 0x1ff8, 16, 0), nullptr); // runs past the mapped window
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    // With read permission alone the write pointer is refused, yet the read pointer for the same
    // address is still given.
    EXPECT_EQ(dst(d, 0x1000, 4, 0), nullptr);
    EXPECT_NE(src(d, 0x1000, 4, 0), nullptr);
    EXPECT_EQ(src(newDomain("empty"), 0, 4, 0), nullptr);
}

TEST_F(MemorySlots, LoadStoreMaskBecomesTopByteIgnore) {
    memDomain *d = newDomain("wide", 64);
    auto set = vmiBound<VMI_SLOT_setLoadStoreMask>::fn;
    set(d, 0x00ffffffffffffffull);
    // The mask keeps bits 0 to 55, so bit 55 is the highest one that counts and the 0xab in the
    // top byte drops out.
    EXPECT_EQ(d->tbiBit, 55u);
    EXPECT_EQ(applyTBI(d, 0xab00000000001234ull), 0x1234u);
    set(d, ~0ull);
    EXPECT_EQ(d->tbiBit, 0u);
    set(d, 0xff00);
    // The low eight bits of 0xff00 are clear, so its run of ones does not start at bit 0.
    EXPECT_STREQ(iGetLastMessage(),
                 "Error (MEM_LSM) vmirtSetLoadStoreMask : load/store mask 0xff00 is not a run of "
                 "low address bits\n");
}

} // namespace
