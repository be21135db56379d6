// Read, write and fetch callbacks through the access paths, and watchpoints built on them.

#include <string>
#include <vector>

#include "mem_test.h"
#include "memory/watchpoint.h"

namespace {

// One entry for each time a callback ran. The tests install record() for reads, writes or fetches,
// make accesses through a domain, and then check how many entries arrived, with which address,
// size, processor and user pointer. The later tests put watchpoints on the same access paths and
// look at the root's triggered list instead.
struct call {
    vmiProcessorP processor;
    uint64_t address;
    uint32_t bytes;
    uint64_t va;
    void *user;
};
// Global because record() is a plain function with no access to the fixture; SetUp clears it, or
// entries of an earlier test would be counted.
std::vector<call> calls;

void record(vmiProcessorP processor, uint64_t address, uint32_t bytes, void *, void *user,
            uint64_t va) {
    calls.push_back({processor, address, bytes, va, user});
}

struct Callbacks : MemTest {
    memDomain *d = nullptr;
    void SetUp() override {
        MemTest::SetUp();
        calls.clear();
        d = newDomain();
        ram(d, 0, 0xffff);
    }
    uint32_t read4(memDomain *domain, uint64_t address, uint32_t attrs = MEM_AA_PROCESSOR) {
        return memRead4ByteDomain(domain, address, 0, attrs);
    }
};

TEST_F(Callbacks, AddingTwiceKeepsOneEntryAndRemovingRestoresTheRegion) {
    touch(d, 0, 0xffff);
    unsigned before = regionCount(d);
    ASSERT_TRUE(memAddReadCallback(d, 0x100, 0x1ff, 0, record, nullptr, nullptr, "cb"));
    // The second addition has the same arguments, so it succeeds without adding to the list, and
    // the single removal below is enough to undo both.
    ASSERT_TRUE(memAddReadCallback(d, 0x100, 0x1ff, 0, record, nullptr, nullptr, "cb"));
    memRegion *r = memFindInRegion(d, 0x100);
    ASSERT_TRUE(hasCBWords(r));
    EXPECT_EQ(getCBWords(r)->lists[MEM_CB_READ]->count, 1u);
    EXPECT_TRUE(regionClass(r) & MC_SLOW_READ);
    EXPECT_EQ(fakes.root.memFences, 1u); // the second addition found the entry present
    read4(d, 0x1fe); // straddles the callbacks' end: the in-range half reports
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, 0x1feu);
    // The read covers 0x1fe to 0x201 and the callback ends at 0x1ff, so two of the four bytes are
    // reported.
    EXPECT_EQ(calls[0].bytes, 2u);
    memWrite4ByteDomain(d, 0x100, 0, 1, MEM_AA_PROCESSOR);
    EXPECT_EQ(calls.size(), 1u); // a read callback
    ASSERT_TRUE(memRemoveReadCallback(d, 0x100, 0x1ff, 0, record, nullptr, nullptr, "cb"));
    read4(d, 0x100);
    EXPECT_EQ(calls.size(), 1u);
    r = memFindInRegion(d, 0x100);
    EXPECT_FALSE(hasCBWords(r));
    EXPECT_FALSE(r->attrs & MR_READ_CB);
    // The equal count shows that the piece split off for the callback range has merged back into
    // its neighbours.
    EXPECT_EQ(regionCount(d), before);
    // Removing what is not there succeeds without change; a bad range is an error.
    EXPECT_TRUE(memRemoveReadCallback(d, 0x100, 0x1ff, 0, record, nullptr, nullptr, "cb"));
    EXPECT_FALSE(memAddReadCallback(d, 0x200, 0x100, 0, record, nullptr, nullptr, "bad"));
    EXPECT_STREQ(iGetLastMessage(), "Error (MEM_LGH) bad : low address 0x200 exceeds high address 0x100\n");
    EXPECT_CONSISTENT(d);
}

TEST_F(Callbacks, RemovalOverRegionsOfDifferentKinds) {
    // The range runs past the RAM into a gap, which becomes a TRAP region holding the entry.
    ASSERT_TRUE(memAddWriteCallback(d, 0xff00, 0x100ff, 0, record, nullptr, nullptr, "cb"));
    memRegion *trap = memFindInRegion(d, 0x10000);
    ASSERT_TRUE(trap && isTrap(trap));
    EXPECT_NE(memFindInRegion(d, 0xff00), trap);
    // One removal covers both the RAM half, 0xff00 to 0xffff, and the TRAP half, 0x10000 to
    // 0x100ff.
    ASSERT_TRUE(memRemoveWriteCallback(d, 0xff00, 0x100ff, 0, record, nullptr, nullptr, "cb"));
    memWrite4ByteDomain(d, 0xff00, 0, 1, MEM_AA_ARTEFACT);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(hasCBWords(memFindInRegion(d, 0xff00)));
    EXPECT_FALSE(hasCBWords(memFindInRegion(d, 0x10000)));
    EXPECT_CONSISTENT(d);
}

TEST_F(Callbacks, ProcessorFilter) {
    vmiProcessorS cpu, other;
    // The fourth argument is 0 where a callback serves all processors. Here it holds the address
    // of the one processor to report, and the alias tests pass 2 in the same place for own-only
    // entries.
    ASSERT_TRUE(memAddReadCallback(d, 0x100, 0x1ff, reinterpret_cast<uintptr_t>(&cpu), record,
                                   nullptr, nullptr, "cb"));
    fakes.current = &other;
    read4(d, 0x100);
    EXPECT_TRUE(calls.empty());
    fakes.current = &cpu;
    read4(d, 0x100);
    // The artefact read passes the filter while cpu is current, although the callback is then
    // given no processor.
    read4(d, 0x104, MEM_AA_ARTEFACT);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].processor, &cpu);
    EXPECT_EQ(calls[1].processor, nullptr); // an artefact access names no processor
    // Three reads made only two calls: the read that the filter rejected was protected as well, so
    // pushes must not be expected to match calls.
    EXPECT_EQ(fakes.pushes, 3u); // every trigger with a current processor protects it
    EXPECT_EQ(fakes.pops, 3u);
    // Both processors are locals, so the fakes must not keep pointing at one of them after the
    // test.
    fakes.current = nullptr;
}

// Adds a second domain whose range 0x8000 to 0x8fff is an alias of 0x1000 to 0x1fff in the first.
// An address in the view is thus 0x7000 above its master address: 0x8010 in the view is 0x1010 in
// the master's domain.
struct AliasCallbacks : Callbacks {
    memDomain *view = nullptr;
    void SetUp() override {
        Callbacks::SetUp();
        view = newDomain("view");
        ASSERT_TRUE(memDefineBridge(d, view, 0x1000, 0x1fff, 0x8000, nullptr, false, MEM_PRIV_RWX,
                                    0, 0, "bridge"));
    }
};

TEST_F(AliasCallbacks, MasterCallbackFiresThroughTheAlias) {
    ASSERT_TRUE(memAddReadCallback(d, 0x1000, 0x10ff, 0, record, nullptr, nullptr, "cb"));
    read4(view, 0x8010);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, 0x1010u); // translated into the master's domain
    EXPECT_EQ(calls[0].va, 0x8010u);
    EXPECT_EQ(memGetUserCBVADomain(d), view);
    read4(d, 0x1020);
    ASSERT_EQ(calls.size(), 2u);
    // The recorded domain follows the latest access: it was the view after the read through the
    // alias and is the master's own domain after a direct read.
    EXPECT_EQ(memGetUserCBVADomain(d), d);
    EXPECT_CONSISTENT(d);
    EXPECT_CONSISTENT(view);
}

TEST_F(AliasCallbacks, AliasCallbackFiresForTheMaster) {
    int own = 0;
    ASSERT_TRUE(memAddReadCallback(view, 0x8000, 0x80ff, 0, record, nullptr, nullptr, "cb"));
    // The two entries share range and function and differ in the 2 and in the user pointer. The
    // null user checked below therefore proves that the first entry was the one that ran.
    ASSERT_TRUE(memAddReadCallback(view, 0x8000, 0x80ff, 2, record, nullptr, &own, "own"));
    read4(d, 0x1010);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, 0x8010u); // reported in the alias's domain
    EXPECT_EQ(calls[0].user, nullptr);
    calls.clear();
    read4(view, 0x8010);
    EXPECT_EQ(calls.size(), 1u); // own-only entries sit on an alias: never collected
    // When only such entries remain the family's read direction calls nothing and the regions
    // are re-classed on their next access.
    ASSERT_TRUE(memRemoveReadCallback(view, 0x8000, 0x80ff, 0, record, nullptr, nullptr, "cb"));
    memRegion *master = memFindInRegion(d, 0x1010);
    EXPECT_TRUE(regionClass(master) & MC_SLOW_READ);
    // This access is what re-classes the region. The slow flag is checked before it and after it,
    // because removing the callback alone leaves the flag set.
    read4(d, 0x1010);
    EXPECT_FALSE(regionClass(memFindInRegion(d, 0x1010)) & MC_SLOW_READ);
    EXPECT_CONSISTENT(d);
    EXPECT_CONSISTENT(view);
}

TEST_F(AliasCallbacks, UndefiningAnAliasLeavesATrapHoldingItsCallbacks) {
    ASSERT_TRUE(memAddWriteCallback(view, 0x8000, 0x80ff, 0, record, nullptr, nullptr, "cb"));
    ASSERT_TRUE(memUndefineBridge(view, 0x8000, 0x8fff, false, 0, 0, "bridge"));
    memRegion *trap = memFindInRegion(view, 0x8010);
    ASSERT_NE(trap, nullptr);
    EXPECT_TRUE(isTrap(trap));
    EXPECT_TRUE(isMaster(trap));
    EXPECT_TRUE(hasCallbacks(trap));
    EXPECT_TRUE(trap->attrs & MR_WRITE_CB);
    // The bridge spanned 0x8000 to 0x8fff, but only the 0x100 bytes with a callback need a region
    // to hold the entry; from 0x8100 on the domain is empty again.
    EXPECT_EQ(trap->low, 0x8000u);
    EXPECT_EQ(trap->high, 0x80ffu);
    EXPECT_EQ(memFindInRegion(view, 0x8100), nullptr);
    // The master's family has no callbacks left.
    memRegion *master = memFindInRegion(d, 0x1000);
    EXPECT_FALSE(hasCBWords(master));
    EXPECT_FALSE(master->attrs & MR_CB_FLAGS);
    // The write goes to the memory that the alias used to show. With the bridge gone it must no
    // longer reach the callback kept in the view.
    memWrite4ByteDomain(d, 0x1000, 0, 1, MEM_AA_ARTEFACT);
    EXPECT_TRUE(calls.empty());
    // The entry can still be removed.
    ASSERT_TRUE(memRemoveWriteCallback(view, 0x8000, 0x80ff, 0, record, nullptr, nullptr, "cb"));
    EXPECT_FALSE(hasCBWords(memFindInRegion(view, 0x8010)));
    EXPECT_CONSISTENT(d);
    EXPECT_CONSISTENT(view);
}

TEST_F(Callbacks, FetchCallbacksRetranslateCode) {
    touch(d, 0, 0xffff);
    amDict *dict = fakeDictCreate(d);
    fakeDictAddBlock(dict, 0x100, 0x10f);
    ASSERT_TRUE(memAddFetchCallback(d, 0x104, 0x107, 0, record, nullptr, nullptr, "f"));
    // The block covers 0x100 to 0x10f and was translated before the callback existed, so it would
    // run without reporting. Adding the callback drops it, to be translated anew.
    EXPECT_TRUE(dict->blocks.empty());
    EXPECT_EQ(fakes.root.memFences, 0u);
    memFetchVolatile4(d, 0x104);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, 0x104u);
    uint8_t buffer[8];
    // Eight bytes from 0x100 reach up to 0x107 and so overlap the callback at 0x104 to 0x107. The
    // fetch attribute makes this read count as a fetch, which adds one call.
    memReadNByteDomain(d, 0x100, buffer, 8, nullptr, 0x100, MEM_AA_FETCH);
    EXPECT_EQ(calls.size(), 2u);
    // This fixture has no teardown for dictionaries, so the test deletes its own.
    fakeDictDelete(dict);
}

struct writes {
    std::vector<std::pair<uint64_t, void *>> seen;
};
// Global for the same reason as the list of calls, but not cleared by SetUp: a test that uses it
// has to reset it first.
writes periphWrites;

void periphWrite(vmiProcessorP, uint64_t address, uint32_t, const void *, void *user, uint64_t,
                 uint32_t) {
    periphWrites.seen.push_back({address, user});
}

// Does nothing; the test only compares its address to see which part of the device still has its
// first write callback.
void oldWrite(vmiProcessorP, uint64_t, uint32_t, const void *, void *, uint64_t, uint32_t) {}

TEST_F(Callbacks, PeripheralCallbacksTakeOverDevices) {
    periphWrites = writes();
    // Must be set before the peripheral callbacks are defined, as the definition installs this
    // function as the device's write callback.
    fakes.periphWrite = periphWrite;
    memCreateDevice(0x1000, 0x1fff, MEM_PRIV_RWX, d, nullptr, oldWrite, nullptr, false, true, "dev");
    int description = 0;
    vmiProcessorS pse;
    // Write mode 2 keeps the device's every-write setting.
    ASSERT_TRUE(memDefinePeripheralCB(&pse, d, &description, 0x1000, 0x10ff, 2, "p"));
    memRegion *r = memFindInRegion(d, 0x1000);
    ASSERT_NE(r->device, nullptr);
    EXPECT_EQ(r->device->write, periphWrite);
    EXPECT_TRUE(r->device->everyWrite);
    // The definition covers only the first 0x100 bytes of the device, so the device is split there
    // and the rest, from 0x1100, keeps its old callback.
    EXPECT_EQ(r->high, 0x10ffu);
    EXPECT_EQ(memFindInRegion(d, 0x1100)->device->write, oldWrite);
    // Both writes store the same value, and both must be reported because this device asks for
    // every write.
    memWrite4ByteDomain(d, 0x1000, 0, 0, MEM_AA_ARTEFACT);
    memWrite4ByteDomain(d, 0x1000, 0, 0, MEM_AA_ARTEFACT);
    ASSERT_EQ(periphWrites.seen.size(), 2u);
    EXPECT_EQ(periphWrites.seen[0].second, &description);
    // Mode 0 installs change callbacks; nothing defined there before becomes device memory.
    ASSERT_TRUE(memDefinePeripheralCB(&pse, d, &description, 0x20000, 0x200ff, 0, "p"));
    r = memFindInRegion(d, 0x20000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(regionType(r), MEM_RAM);
    EXPECT_FALSE(r->device->everyWrite);
    // The memory already holds 0, so writing 0 changes nothing and the count stays at 2; writing 1
    // below is a change and raises it to 3.
    memWrite4ByteDomain(d, 0x20000, 0, 0, MEM_AA_ARTEFACT);
    EXPECT_EQ(periphWrites.seen.size(), 2u);
    memWrite4ByteDomain(d, 0x20000, 0, 1, MEM_AA_ARTEFACT);
    EXPECT_EQ(periphWrites.seen.size(), 3u);
    EXPECT_FALSE(memDefinePeripheralCB(&pse, d, &description, 0x100, 0x10, 0, "bad"));
    EXPECT_CONSISTENT(d);
}

// ---------------------------------------------------------------------------------------------
// Watchpoints.

struct Watchpoints : Callbacks {
    vmiProcessorS cpu1, cpu2;
    // Walks the root's circular list of triggered watchpoints. The root's own node is the end mark
    // and carries no watchpoint, so an empty list is one whose next points back to itself.
    std::vector<wpWatchpoint *> triggered() {
        std::vector<wpWatchpoint *> list;
        for (wpListNode *n = fakes.root.triggered.next; n != &fakes.root.triggered; n = n->next) {
            list.push_back(static_cast<wpWatchpoint *>(n->owner));
        }
        return list;
    }
};

TEST_F(Watchpoints, TriggeredOnceByTheFirstProcessor) {
    wpWatchpoint *wp =
        memAddAccessWatchPoint(d, 0x100, 0x1ff, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(wp, nullptr);
    EXPECT_EQ(wp->type, WP_MEM_ACCESS);
    EXPECT_EQ(wp->methods->getLowAddress(wp), 0x100u);
    EXPECT_EQ(memGetWatchPointDomain(wpGetClientData(wp)), d);
    EXPECT_EQ(wpGetWatchpointForClientData(wpGetClientData(wp)), wp);
    fakes.current = &cpu1;
    memWrite4ByteDomain(d, 0x100, 0, 1, MEM_AA_PROCESSOR);
    fakes.current = &cpu2;
    // An access watchpoint reacts to reads as well as writes, so this one hits too. As the
    // watchpoint is already triggered, it stays in the list once and keeps cpu1 as its processor.
    read4(d, 0x104);
    fakes.current = nullptr;
    EXPECT_EQ(triggered(), std::vector<wpWatchpoint *>{wp});
    EXPECT_EQ(wp->processor, &cpu1);
    EXPECT_EQ(cpu1.stops, std::vector<uint32_t>{7});
    // Resetting takes the watchpoint off the triggered list and forgets its processor but does not
    // delete it; wpFree below also removes its callback from the region.
    wpResetTriggeredWatchpoint(wp);
    EXPECT_TRUE(triggered().empty());
    EXPECT_EQ(wp->processor, nullptr);
    wpFree(wp);
    read4(d, 0x104);
    EXPECT_TRUE(triggered().empty());
    EXPECT_FALSE(hasCBWords(memFindInRegion(d, 0x100)));
}

// A true result from the notifier drops the hit: the watchpoint is not put in the triggered list
// and the processor is not stopped.
bool ignoreAll(vmiProcessorP, wpWatchpoint *, uint64_t, uint64_t, uint32_t, void *, void *) {
    return true;
}

TEST_F(Watchpoints, NotifierExclusionAndDirections) {
    wpWatchpoint *ignored =
        memAddReadWatchPoint(d, 0x100, 0x1ff, ignoreAll, nullptr, nullptr, nullptr, nullptr);
    // The seventh argument excludes cpu2. The write by cpu1 below is thus ignored for its
    // direction alone, and the read by cpu2 for its processor alone.
    wpWatchpoint *reads =
        memAddReadWatchPoint(d, 0x200, 0x2ff, nullptr, nullptr, nullptr, &cpu2, nullptr);
    fakes.current = &cpu1;
    read4(d, 0x100);
    memWrite4ByteDomain(d, 0x200, 0, 1, MEM_AA_PROCESSOR); // a read watchpoint ignores writes
    EXPECT_TRUE(triggered().empty());
    EXPECT_TRUE(cpu1.stops.empty());
    fakes.current = &cpu2;
    read4(d, 0x200); // the excluded processor
    EXPECT_TRUE(triggered().empty());
    fakes.current = nullptr;
    read4(d, 0x204, MEM_AA_ARTEFACT); // no processor: triggered, nobody stops
    EXPECT_EQ(triggered(), std::vector<wpWatchpoint *>{reads});
    EXPECT_EQ(reads->processor, nullptr);
    EXPECT_EQ(memGetDomainAddressBits(d), 32u);
    wpFree(ignored);
    wpFree(reads);
}

struct counts {
    int resets = 0;
    int destroys = 0;
    bool refuse = false;
};

TEST_F(Watchpoints, ObjectsListsAndMethods) {
    // Static because the method table takes plain function pointers, which a lambda can become
    // only if it captures nothing. The assignment below clears what an earlier run in the same
    // process left behind.
    static counts c;
    c = counts();
    // The first five methods are null, so this test must keep to operations that call none of
    // them. The last two count their calls, and the destructor refuses by returning false.
    static const wpMethods methods = {
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        [](wpWatchpoint *) { c.resets++; },
        [](wpWatchpoint *) {
            c.destroys++;
            return !c.refuse;
        },
    };
    wpListNode owner = {};
    wpInitializeList(&owner);
    wpWatchpoint *a = wpNew(fakes.root.accounts.callbacks, 3, &owner, &fakes.root.triggered,
                            &fakes.root.global, &methods, nullptr, 10);
    // Without a global list the watchpoint joins only its owner's list, so the global list below
    // holds just the first one.
    wpWatchpoint *b = wpNew(fakes.root.accounts.callbacks, 5, &owner, &fakes.root.triggered,
                            nullptr, &methods, nullptr, 0);
    // The 10 bytes of client data asked for are rounded up to 12, and size counts in units of 4
    // bytes.
    EXPECT_EQ(a->size * 4, offsetof(wpWatchpoint, clientData) + 12);
    EXPECT_EQ(owner.next, &a->ownerNode);
    EXPECT_EQ(owner.prev, &b->ownerNode);
    EXPECT_EQ(fakes.root.global.next, &a->globalNode);
    // Resetting a watchpoint that did not trigger calls nothing.
    wpResetTriggeredWatchpoint(a);
    EXPECT_EQ(c.resets, 0);
    wpTriggerWatchpoint(a, &cpu1);
    // The second trigger must not replace the processor that came first.
    wpTriggerWatchpoint(a, &cpu2);
    EXPECT_EQ(a->processor, &cpu1);
    wpResetTriggeredWatchpoint(a);
    EXPECT_EQ(c.resets, 1);
    // A destructor that refuses keeps its watchpoint in the list; the walk goes on.
    c.refuse = true;
    wpFreeList(&owner);
    EXPECT_EQ(c.destroys, 2);
    EXPECT_EQ(owner.next, &a->ownerNode);
    c.refuse = false;
    // Triggering it before the list is freed puts it in the triggered list too, so the checks
    // below show that deletion unlinks a watchpoint from each list it is in.
    wpTriggerWatchpoint(b, nullptr);
    wpFreeList(&owner);
    EXPECT_EQ(owner.next, &owner);
    EXPECT_EQ(fakes.root.global.next, &fakes.root.global);
    EXPECT_EQ(fakes.root.triggered.next, &fakes.root.triggered);
    // A deleted watchpoint is reported, not touched.
    wpWatchpoint stale = {};
    wpFree(&stale);
    // The message ends in the object's address, which differs between runs, so only the text
    // before it is compared.
    EXPECT_NE(std::string(iGetLastMessage()).find("Error (WPI) invalid watchpoint object 0x"),
              std::string::npos);
    EXPECT_EQ(wpGetWatchpointForClientData(stale.clientData), nullptr);
}

TEST_F(Watchpoints, DeletingTheDomainDeletesItsWatchpoints) {
    // The pointer is not kept, as deleting the domain has to find the watchpoint and take it off
    // the root's global list without help from the caller.
    memAddWriteWatchPoint(d, 0x100, 0x1ff, nullptr, nullptr, nullptr, nullptr, nullptr);
    memDomainDelete(d);
    EXPECT_EQ(fakes.root.global.next, &fakes.root.global);
}

} // namespace
