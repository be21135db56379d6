// Per-region routines: devices, alignment checks, device exceptions, MRU steps, callback lists,
// re-targeting of call sites, and ASID activation.

#include <cstring>

#include "common/hash_table.h"
#include "mem_test.h"

namespace {

using RegionAccess = MemTest;

// Holds the arguments of the latest device callback. The members are declared in the order in
// which logRead fills them by position, so a member added or moved here must be moved in its
// braces too.
struct deviceLog {
    vmiProcessorP context;
    uint64_t address, full;
    uint32_t bytes, mode;
    bool fetch;
};
// One slot only: each callback overwrites it, so a test must check it before the next device read.
deviceLog lastRead;

// Read callback for both devices. It notes its arguments and fills the destination with 0x5a, so a
// test can tell that the data really came from the callback.
void logRead(vmiProcessorP context, uint64_t address, uint32_t bytes, void *value, void *,
             uint64_t full, bool fetch, uint32_t mode) {
    lastRead = {context, address, full, bytes, mode, fetch};
    memset(value, 0x5a, bytes);
}

// Devices "a" and "b" differ in one flag of memCreateDevice. Without it the callback gets the
// current processor directly; with it the callback gets that processor's deviceContext, and the
// switch is seen as one push and one pop.
TEST_F(RegionAccess, DeviceCallsRunInTheProcessorContext) {
    memDomain *d = newDomain();
    vmiProcessorS cpu, handle;
    cpu.deviceContext = &handle;
    memCreateDevice(0x1000, 0x1fff, MEM_PRIV_RWX, d, logRead, nullptr, nullptr, false, false, "a");
    memCreateDevice(0x2000, 0x2fff, MEM_PRIV_RWX, d, logRead, nullptr, nullptr, true, false, "b");
    uint8_t buffer[4];
    fakes.current = &cpu;
    // The adjustment shows only in the full address: 0x1004 + 0x100000000 = 0x100001004, while the
    // plain address stays 0x1004.
    d->deviceAddressAdjust = 0x100000000ull;
    // The old access field is cleared before the new one is ORed in, otherwise bits of both would
    // mix. The callback then receives this access kind as its mode.
    d->modeFlags = (d->modeFlags & ~MEM_MODE_ACCESS_MASK) | (MEM_AA_PROCESSOR << MEM_MODE_ACCESS_SHIFT);
    doDeviceRead(memFindInRegion(d, 0x1004), 0x1004, 4, buffer);
    EXPECT_EQ(lastRead.context, &cpu);
    EXPECT_EQ(lastRead.address, 0x1004u);
    EXPECT_EQ(lastRead.full, 0x100001004ull);
    EXPECT_EQ(lastRead.mode, MEM_AA_PROCESSOR);
    EXPECT_EQ(buffer[0], 0x5a);
    EXPECT_EQ(fakes.pushes, 0u);
    doDeviceRead(memFindInRegion(d, 0x2000), 0x2000, 4, buffer);
    EXPECT_EQ(lastRead.context, &handle);
    EXPECT_EQ(fakes.pushes, 1u);
    EXPECT_EQ(fakes.pops, 1u);
    // An artefact access gets no context handle.
    d->modeFlags &= ~MEM_MODE_ACCESS_MASK;
    doDeviceRead(memFindInRegion(d, 0x2000), 0x2000, 4, buffer);
    EXPECT_EQ(lastRead.context, nullptr);
    // cpu lives on this test's stack, so the global fake must let go of it before the test
    // returns.
    fakes.current = nullptr;
}

// Alignment is checked first, and the handler runs only for a misaligned address. Its result is
// packed: the low byte is the size to snap the address to, the next byte the number of bits to
// rotate the value by, and 0 refuses the access.
TEST_F(RegionAccess, ProcessorRequestedAlignment) {
    memDomain *d = newDomain();
    vmiProcessorS cpu;
    fakes.current = &cpu;
    int calls = 0;
    fakes.wrAlign = [&](memDomain *, uint64_t, uint32_t, void *, uint32_t) {
        calls++;
        // Snap to 4 bytes and rotate by 8 bits. Below, 0x1002 becomes 0x1000, and 0x11223344
        // rotated left by 8 within its 32 bits becomes 0x22334411.
        return uint32_t(4 | (8 << 8));
    };
    uint64_t address = 0x1000, value = 0x11223344;
    EXPECT_TRUE(checkWriteAlignPS(d, &address, &value, 4));
    EXPECT_EQ(calls, 0); // aligned: no exception
    address = 0x1002;
    EXPECT_TRUE(checkWriteAlignPS(d, &address, &value, 4));
    EXPECT_EQ(address, 0x1000u);
    EXPECT_EQ(value, 0x22334411u);
    // A refused misaligned read leaves the no-access pattern.
    fakes.rdAlign = [](memDomain *, uint64_t, uint32_t, void *, uint32_t) { return 0u; };
    // 99 is a value the check would not produce itself, so the 0 expected after the refusal proves
    // that rotation was written.
    uint32_t rotation = 99, buffer = 0;
    address = 0x1001;
    EXPECT_FALSE(checkReadAlignPS(d, &address, &rotation, &buffer, 4));
    EXPECT_EQ(buffer, 0xbadc0de4u);
    EXPECT_EQ(rotation, 0u);
    // A snap whose handler redirected the processor stops the access.
    fakes.rdAlign = [&](memDomain *, uint64_t, uint32_t, void *, uint32_t) {
        // The returned 4 alone would snap 0x1001 to 0x1000 and let the read go on; the redirected
        // program counter overrides it.
        cpu.pcSet = true;
        return uint32_t(4);
    };
    address = 0x1001;
    EXPECT_FALSE(checkReadAlignPS(d, &address, &rotation, &buffer, 4));
    fakes.current = nullptr;
    // The rotation stays within the given width: at 16 bits the top bit of 0x8001 wraps to bit 0,
    // giving 0x0003. In the 64-bit case below no set bit reaches the top, so it acts as a plain
    // shift.
    EXPECT_EQ(rotateLeft(0x8001, 1, 16), 0x0003u);
    EXPECT_EQ(rotateLeft(0x80000000ffull, 8, 64), 0x80000000ff00ull);
}

TEST_F(RegionAccess, RegionImposedChecks) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    memProtectMemory(d, 0, 0xfff, MEM_PRIV_RWX | MEM_PRIV_ALIGN_R | 0x20, MEM_PROTECT_SET, "p");
    // The region is looked up after the protection change, because that change can split a region
    // or move it to another record.
    memRegion *r = memFindInRegion(d, 0);
    int alignCalls = 0, deviceCalls = 0;
    fakes.rdAlign = [&](memDomain *, uint64_t, uint32_t, void *, uint32_t) {
        alignCalls++;
        return 0u;
    };
    fakes.rdDevice = [&](memDomain *, uint64_t a, uint32_t, void *, uint32_t) {
        deviceCalls++;
        // Only address 0x10 is let through, so the same handler serves for both the granted and
        // the refused read.
        return a == 0x10u;
    };
    uint32_t buffer;
    EXPECT_TRUE(regionReadAlignMS(r, 0x10, &buffer, 4, 0));
    EXPECT_EQ(alignCalls, 0);
    EXPECT_TRUE(regionReadAlignMS(r, 0x11, &buffer, 4, 0)); // exception returned 0: go on
    EXPECT_EQ(alignCalls, 1);
    // The flag turns the region's alignment check off for this access: the address is still
    // misaligned, but the count stays at 1.
    EXPECT_TRUE(regionReadAlignMS(r, 0x11, &buffer, 4, MEM_AF_NO_REGION_ALIGN));
    EXPECT_EQ(alignCalls, 1);
    EXPECT_TRUE(regionReadUser(r, 0x10, &buffer, 4, 0)); // class 0 meets no mask
    EXPECT_EQ(deviceCalls, 0);
    EXPECT_TRUE(regionReadUser(r, 0x10, &buffer, 4, 1 << MEM_AF_DEVX_SHIFT));
    EXPECT_FALSE(regionReadUser(r, 0x14, &buffer, 4, 1 << MEM_AF_DEVX_SHIFT));
    EXPECT_EQ(buffer, 0xbadc0de4u);
    // Class 2 is not among those the page checks, so the handler isn't asked. It would have
    // refused 0x14, and the count stays at 2 from the two class 1 reads.
    EXPECT_TRUE(regionReadUser(r, 0x14, &buffer, 4, 2 << MEM_AF_DEVX_SHIFT));
    EXPECT_EQ(deviceCalls, 2);
}

// Lists with equal contents share one memCB, so they can be compared by pointer. A separate copy
// of the array finds the same list, while its first entry alone makes a different one.
TEST_F(RegionAccess, CallbackListsAreInterned) {
    memDomain *d = newDomain();
    // The small pointer values only tell the entries apart; nothing in this test calls or
    // dereferences them.
    memCBEntry entries[2] = {{0, (void *)1, nullptr, (void *)2}, {~uint64_t(0), (void *)3, nullptr, nullptr}};
    memCBEntry copy[2];
    memcpy(copy, entries, sizeof copy);
    memCB *a = getUserCBList(fakes.root.accounts.callbacks, d->cbListTable, entries, 2);
    memCB *b = getUserCBList(fakes.root.accounts.callbacks, d->cbListTable, copy, 2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->count, 2u);
    memCB *one = getUserCBList(fakes.root.accounts.callbacks, d->cbListTable, entries, 1);
    EXPECT_NE(one, a);
    EXPECT_TRUE(findUserCB(a, &entries[1]));
    EXPECT_FALSE(findUserCB(one, &entries[1]));
    memCB *empty = getUserCBList(fakes.root.accounts.callbacks, d->cbListTable, nullptr, 0);
    EXPECT_EQ(empty->count, 0u);
    // An empty list is a real list with count 0, not null, and it is stored under key 0.
    EXPECT_EQ(hash64GetValue(hash64Find(d->cbListTable, 0)) != nullptr, true);

    uint32_t hash = 0, rotation = 1;
    // The value is folded in 32-bit halves, low half first, each rotated left by the current
    // rotation, which then steps by one. Both halves are 1 here, so they land on bits 1 and 2 and
    // the rotation ends at 3.
    updateKeyUns64(&hash, &rotation, 0x0000000100000001ull);
    EXPECT_EQ(hash, (1u << 1) ^ (1u << 2));
    EXPECT_EQ(rotation, 3u);
    // At the end of the range the rotation goes from 31 to 1 and skips 0. The low half lands on
    // bit 31, the zero high half adds nothing, and its step takes the rotation on to 2.
    rotation = 31;
    hash = 0;
    updateKeyUns64(&hash, &rotation, 1);
    EXPECT_EQ(hash, 1u << 31);
    EXPECT_EQ(rotation, 2u); // 31 then wraps to 1
}

TEST_F(RegionAccess, MRUStep) {
    memDomain *d = newDomain();
    memRegion *r = ram(d, 0, 0xfff);
    uint32_t state = 0;
    // The set pairs the transition table for touching way 2 of 4 with a pointer to the state, so
    // updateMRU changes the local variable and way 2 comes to the front.
    memMRUSet set = {memGetMRUStateTable(4, 2), &state};
    r->mruSet = &set;
    updateMRU(r);
    EXPECT_EQ(memGetNthStateIndex(4, state, 0), 2u);
    // The region outlives this local set, so the pointer must be cleared before the set goes out
    // of scope.
    r->mruSet = nullptr;
}

// Moving an access from one region to another re-targets the call site only if the two differ in
// the class that matters for that kind of access. A change of privileges alone leaves the call as
// it is.
TEST_F(RegionAccess, RetargetingOnlyOnAClassChange) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    memProtectMemory(d, 0x8000, 0x8fff, MEM_PRIV_RW, MEM_PROTECT_SET, "p");
    memProtectMemory(d, 0x9000, 0x9fff, MEM_PRIV_RWX | MEM_PRIV_ALIGN_R, MEM_PROTECT_SET, "p");
    memRegion *plain = memFindInRegion(d, 0), *samed = memFindInRegion(d, 0x8000);
    memRegion *aligned = memFindInRegion(d, 0x9000);
    vmiProcessorS cpu;
    cpu.inTranslatedCode = true;
    setCallRead(plain, samed, 0x1002, &cpu);
    EXPECT_TRUE(cpu.calls.empty());
    setCallRead(plain, aligned, 0x1002, &cpu);
    ASSERT_EQ(cpu.calls.size(), 1u);
    // 4098 is the address 0x1002 in decimal.
    EXPECT_EQ(cpu.calls[0], "read 4098 4");
    EXPECT_EQ(d->counters[MEM_CNT_READ_SET_FUNCTION], 1u);
    // A read-alignment class change does not matter to writes.
    setCallWrite(plain, aligned, 0x1002, &cpu);
    EXPECT_EQ(cpu.calls.size(), 1u);
    setCallRead(plain, aligned, 0x1042, &cpu);
    EXPECT_EQ(d->counters[MEM_CNT_WINDOW_SET_FUNCTION], 1u);
    EXPECT_TRUE(setCachedRegionR(aligned, &cpu));
    EXPECT_EQ(cpu.slot, aligned);
    cpu.inTranslatedCode = false;
    // Outside translated code there is no cache slot to fill, so the call reports false.
    EXPECT_FALSE(setCachedRegionW(plain, &cpu));
    EXPECT_EQ(getMemRegionAttrs(true, false, MC_MRU | MC_DEVX_1), 2u | 16u);
    EXPECT_EQ(getMemRegionAttrs(false, true, MC_MRU | MC_DEVX_0), 1u | 4u | 8u);
}

// A VM page resolved onto a master of the same size, built by hand as bridges will make them.
memRegion *vmPage(memDomain *d, uint64_t low, uint64_t high, uint64_t asid, uint64_t mask) {
    static memDomain *physical;
    if (!physical || physical->root != d->root || !memFindInRegion(physical, 0)) {
        physical = memDomainCreate(d->root, "physical", 32, false);
        memDefineMemory(MEM_RAM, 0, 0xffff, MEM_PRIV_RWX, physical, "p");
    }
    // The protection cuts a piece of exactly the page's size out of the physical RAM, for example
    // 0x9000 to 0x9fff for a page at 0x1000. Pages must lie below 0x8000, or their master would
    // fall outside the RAM, which ends at 0xffff.
    memProtectMemory(physical, low + 0x8000, high + 0x8000, MEM_PRIV_RWX | MEM_PRIV_ALIGN_W,
                     MEM_PROTECT_SET, "p");
    memRegion *r = regionAlloc(low, high, d, MR_KIND_VM_SLAVE << MR_KIND_SHIFT);
    memSlaveWords *words = getSlaveWords(r);
    words->master = memFindInRegion(physical, low + 0x8000);
    words->parent = words->master;
    // Added to an address in the page, this gives the address in the parent: 0x1000 + 0x8000 =
    // 0x9000.
    words->parentOffset = 0x8000;
    setRegionTypeField(r, MEM_RAM);
    // Raw and effective privileges are both full, so when a test sees an access refused, the ASID
    // is the reason and not the privileges.
    r->attrs |= (MEM_PRIV_RWX << MR_RAW_PRIV_SHIFT) | (MEM_PRIV_RWX << MR_EFF_PRIV_SHIFT);
    insertRegion(r);
    updateRegionASID(r, asid, mask);
    setRegionOptBounds(r);
    return r;
}

// A switch of ASID works in two halves: pages of the old ASID are deactivated at once, while pages
// of the new one become active only when first checked. A page with mask 0 has no ASID record and
// stays active throughout.
TEST_F(RegionAccess, ASIDContextSwitch) {
    memDomain *d = newDomain("virtual");
    memRegion *one = vmPage(d, 0x1000, 0x1fff, 1, 0xff);
    memRegion *two = vmPage(d, 0x2000, 0x2fff, 2, 0xff);
    memRegion *always = vmPage(d, 0x3000, 0x3fff, 0, 0);
    EXPECT_TRUE(isActive(always));
    EXPECT_FALSE(isActive(one));
    uint64_t asid = 1;
    memSetASID(d, &asid);
    EXPECT_FALSE(isActive(one)); // activation is lazy
    EXPECT_TRUE(validatePrivRWX(one, MEM_PRIV_R));
    EXPECT_TRUE(isActive(one));
    // The page belongs to ASID 2 while 1 is current, so the check fails and must not activate it
    // as a side effect.
    EXPECT_FALSE(validatePrivRWX(two, MEM_PRIV_R));
    EXPECT_FALSE(isActive(two));
    EXPECT_EQ(memGetDomainPrivileges(d, 0x2000), 0u);
    asid = 2;
    memSetASID(d, &asid);
    EXPECT_FALSE(isActive(one));
    EXPECT_TRUE(memActivateASID(two));
    EXPECT_FALSE(memActivateASID(one));
    EXPECT_TRUE(isActive(always));
    EXPECT_EQ(memGetDomainMappedASID(d, 0x2000, 0x2fff, 2, "q"), 2u); // active
    EXPECT_EQ(memGetDomainMappedASID(d, 0x1000, 0x1fff, 1, "q"), 1u); // mapped, not active
    EXPECT_EQ(memGetDomainMappedASID(d, 0x1000, 0x1fff, 3, "q"), 0u); // another ASID
    EXPECT_EQ(memGetDomainMappedASID(d, 0x3000, 0x3fff, 0, "q"), 0u); // no ASID record
    // Setting the current ASID again changes nothing.
    memSetASID(d, &asid);
    EXPECT_TRUE(isActive(two));
    EXPECT_MEM_ABORT(addToASIDList(two), "region already active");
    EXPECT_MEM_ABORT(removeFromASIDList(one), "region not active");
    EXPECT_MEM_ABORT(removeFromASIDList(always), "region not ASID-managed");
    // Only page two is taken off the list here. Page one is inactive and the global page has no
    // ASID record, and removeFromASIDList aborts on both, as the checks above show.
    for (memRegion *r : {one, two, always}) {
        if (isActive(r) && getVMWords(r)->asidRecord) {
            removeFromASIDList(r);
        }
    }
}

TEST_F(RegionAccess, StitchAndMappedPredicates) {
    memDomain *d = newDomain();
    ram(d, 0, 0xfffff);
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_RX, MEM_PROTECT_SET, "p");
    memProtectMemory(d, 0x40000, 0x40fff, MEM_PRIV_RX, MEM_PROTECT_SET, "p");
    EXPECT_TRUE(canStitchRegionsFast(memFindInRegion(d, 0), memFindInRegion(d, 0x1000)));
    EXPECT_TRUE(canStitchRegionsFast(memFindInRegion(d, 0x3ffff), memFindInRegion(d, 0x40000)));
    constexpr uint64_t U = MEM_HOST_UNIT;
    ram(d, U - 0x1000, U + 0xfff);
    memProtectMemory(d, U, U + 0xfff, MEM_PRIV_RX, MEM_PROTECT_SET, "p");
    // These neighbours differ in privileges just like the pairs above, but they meet exactly at a
    // host unit boundary, and that rules out the fast stitch.
    EXPECT_FALSE(canStitchRegionsFast(memFindInRegion(d, U - 1), memFindInRegion(d, U)));
    EXPECT_TRUE(isMappedNonSlave(memFindInRegion(d, 0), nullptr));
}

} // namespace

namespace {

TEST_F(RegionAccess, SmallQueries) {
    memDomain *d = newDomain();
    memDefineMemory(MEM_TRAP, 0x0, 0xfff, 7, d, "trap");
    ram(d, 0x1000, 0x1fff);
    memProtectMemory(d, 0x1000, 0x17ff, 0, MEM_PROTECT_SET, "p");
    // The walk goes up from the trap region and passes over the trap and the RAM without
    // privileges. The first usable region starts at 0x1800, so a limit of 0x17ff finds nothing.
    EXPECT_EQ(getAccessibleRegionInRange(memFindInRegion(d, 0), 0x1fff), memFindInRegion(d, 0x1800));
    EXPECT_EQ(getAccessibleRegionInRange(memFindInRegion(d, 0), 0x17ff), nullptr);

    uint32_t state = 0;
    memMRUSet set = {memGetMRUStateTable(2, 0), &state};
    memRegion *r = memFindInRegion(d, 0x1800);
    r->mruSet = &set;
    std::vector<memMRUSet *> sets;
    // Regions without an MRU set are passed over, so one entry is expected although the range
    // holds several regions.
    memIterateMRUSets(d, 0, 0xffff, [](memMRUSet *s, void *p) {
        static_cast<std::vector<memMRUSet *> *>(p)->push_back(s);
    }, &sets);
    EXPECT_EQ(sets, std::vector<memMRUSet *>{&set});
    r->mruSet = nullptr;

    memDomain *v1 = newDomain("v1"), *v2 = newDomain("v2");
    // A null second domain is accepted: there is nothing to compare with.
    EXPECT_TRUE(memValidateDomainPhysicalPair(v1, nullptr, "x"));
    v1->physicalDomain = d;
    v2->physicalDomain = v1;
    EXPECT_FALSE(memValidateDomainPhysicalPair(v1, v2, "x"));
    EXPECT_STREQ(iGetLastMessage(), "Error (MEM_PDM) x : virtual domains 'v1' and 'v2' map to "
                                    "different physical domains ('bus' and 'v1')\n");
    v2->physicalDomain = d;
    EXPECT_TRUE(memValidateDomainPhysicalPair(v1, v2, "x"));
}

TEST_F(RegionAccess, DictionaryQueriesOverRegions) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    amDict *one = fakeDictCreate(d), *two = fakeDictCreate(d);
    fakeDictAddBlock(one, 0x3000, 0x300f);
    fakeDictAddBlock(two, 0x2000, 0x200f);
    memRegion *r = memFindInRegion(d, 0x2000);
    EXPECT_EQ(countBlocksRegion(r, r->low, r->high), 2u);
    EXPECT_TRUE(blocksInMasterRegion(r, 0x2000, 0x2fff));
    EXPECT_FALSE(blocksInMasterRegion(r, 0x4000, 0x4fff));
    uint64_t first = 0;
    // The answer is the lowest block address over all the dictionaries: 0x2000 from one of them
    // wins over 0x3000 from the other.
    EXPECT_TRUE(firstCodeAddressDomain(d->dictList, &first, 0x1000, 0x3fff));
    EXPECT_EQ(first, 0x2000u);
    EXPECT_FALSE(firstCodeAddressDomain(d->dictList, &first, 0x4000, 0x4fff));
    EXPECT_MEM_ABORT(countBlocksRegion(r, r->low, r->high + 1), "highAddr out of bounds");
    two->breakpoints.push_back({0x2004, 0x2004});
    EXPECT_TRUE(breakpointInRegionPage(r));
    fakeDictDelete(one);
    fakeDictDelete(two);
}

TEST_F(RegionAccess, ResetAddressRangeZeroesMappedMemory) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    // The memory is touched first so that it is mapped: the test then writes and reads it through
    // the native address.
    touch(d, 0x1000, 0x2fff);
    memset(memGetNativeAddress(d, 0x1000), 0xee, 0x2000);
    // Both bounds are inclusive. Counted from 0x1000, bytes 0x10 to 0x1f7f are cleared, and their
    // neighbours 0xf and 0x1f80 must keep 0xee.
    resetAddressRange(d, nullptr, 0x1010, 0x2f7f);
    uint8_t *p = static_cast<uint8_t *>(memGetNativeAddress(d, 0x1000));
    EXPECT_EQ(p[0xf], 0xee);
    EXPECT_EQ(p[0x10], 0);
    EXPECT_EQ(p[0x1f7f], 0);
    EXPECT_EQ(p[0x1f80], 0xee);
}

} // namespace
