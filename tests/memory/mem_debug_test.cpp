// The memory model's reports: region dump lines, the changed-only filter, alias families, the
// end-of-run counters, and alias validation.
#include <cstdio>
#include <cstring>
#include <string>

#include "mem_test.h"

namespace {

// Compares what the memory model prints to stdout with expected text. The debug bits live in the
// global memStaticsInst and outlast a test, so a test sets the bits it needs and TearDown clears
// them.
class MemDebug : public MemTest {
  protected:
    void TearDown() override {
        // Cleared before the base class tears down, so its work runs without dumps or validation.
        memStaticsInst.regionDebug = 0;
        MemTest::TearDown();
    }
    template <class Fn> static std::string printed(Fn fn) {
        // Pushes out what is still buffered from earlier, which would otherwise land in the
        // captured text; the second flush does the same for the output of fn before the capture
        // ends.
        fflush(stdout);
        testing::internal::CaptureStdout();
        fn();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(MemDebug, DomainDumpLines) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    // 33 address bits make room for 0x100000000, and the dump then prints bounds with 16 hex
    // digits where the other two domains get 8.
    memDomain *wide = newDomain("wide", 33);
    ram(bus, 0x1000, 0x1fff);
    memDefineMemory(MEM_ROM, 0x2000, 0x23ff, MEM_PRIV_RX, bus, "rom");
    // The RAM in bus and in wide is rwx alike, but only the one touched here shows opt:rw and flag
    // M; the other shows opt:.. and no flags.
    touch(bus, 0x1000, 0x1000);
    // SET replaces the RX of the definition, so the line reads r--; the alignment right is printed
    // in its own column, as align:.w.
    memProtectMemory(bus, 0x2000, 0x23ff, MEM_PRIV_R | MEM_PRIV_ALIGN_W, MEM_PROTECT_SET, "p");
    ASSERT_TRUE(memDefineBridge(bus, cpu, 0x1000, 0x1fff, 0x8000, nullptr, false, MEM_PRIV_RX, 0,
                                0, "b"));
    ram(wide, 0x100000000, 0x1ffffffff);
    std::string text = printed([&] {
        memDebugDomain(bus, 0);
        memDebugDomain(cpu, 0);
        memDebugDomain(wide, 0);
    });
    EXPECT_EQ(text,
              "DOMAIN bus REGIONS:\n"
              "      1:     0x00001000:0x00001fff type:RAM  priv:rwx raw:rwx opt:rw cb:... "
              "device:.. align:.. flags:MD.. blocks:0    (master)\n"
              "      2:     0x00002000:0x000023ff type:ROM  priv:r-- raw:r-- opt:.. cb:... "
              "device:.. align:.w flags:.... blocks:0   \n"
              "DOMAIN cpu REGIONS:\n"
              "      1:     0x00008000:0x00008fff type:RAM  priv:r-x raw:r-x opt:r. cb:... "
              "device:.. align:.. flags:MD.. blocks:0    (master bus,0x00001000:0x00001fff)\n"
              "DOMAIN wide REGIONS:\n"
              "      1:     0x0000000100000000:0x00000001ffffffff type:RAM  priv:rwx raw:rwx "
              "opt:.. cb:... device:.. align:.. flags:.... blocks:0   \n");
    // Printing clears the changed marks: with the changed-only filter nothing is printed again
    // until a region changes.
    EXPECT_EQ(printed([&] { memDebugDomain(bus, MEM_DEBUG_CHANGED); }), "DOMAIN bus REGIONS:\n");
    // Changes only the ROM region, which comes back under number 2: the numbers count the regions
    // the filter leaves out as well.
    memProtectMemory(bus, 0x2000, 0x23ff, MEM_PRIV_RX, MEM_PROTECT_SET, "p");
    text = printed([&] { memDebugDomain(bus, MEM_DEBUG_CHANGED); });
    EXPECT_NE(text.find("      2:     0x00002000:0x000023ff type:ROM  priv:r-x"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("      1:"), std::string::npos) << text;
}

TEST_F(MemDebug, AliasFamilyShowsParentsAndMarksTheRegion) {
    memDomain *bus = newDomain("bus");
    memDomain *mid = newDomain("mid");
    memDomain *top = newDomain("top");
    ram(bus, 0, 0xfff);
    memDefineBridge(bus, mid, 0, 0xfff, 0x1000, nullptr, false, MEM_PRIV_RWX, 0, 0, "b1");
    // The second bridge aliases an alias. Address 0x2000 in top goes by 0x1000 in mid to 0 in bus,
    // so the line names bus as master and mid as parent.
    memDefineBridge(mid, top, 0x1000, 0x1fff, 0x2000, nullptr, false, MEM_PRIV_RWX, 0, 0, "b2");
    memRegion *marked = memFindInRegion(top, 0x2000);
    std::string text = printed([&] { memDebugAliases(marked); });
    EXPECT_NE(text.find(" 1: MASTER (IN DOMAIN="), std::string::npos) << text;
    EXPECT_NE(text.find(" 2: ===> SLAVE (IN DOMAIN="), std::string::npos) << text;
    EXPECT_NE(text.find("'top'):\n    0x00002000:0x00002fff"), std::string::npos) << text;
    EXPECT_NE(text.find("(master bus,0x00000000:0x00000fff) (parent mid,0x00001000:0x00001fff)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("------------------------------------------------------------------\n"), 0u);
}

TEST_F(MemDebug, EndOfRunCounters) {
    memDomain *bus = newDomain("bus");
    ram(bus, 0, 0xffff);
    // Lookups made by the setup may have counted already, so the counters start from zero. The
    // totals then follow from the three set below: 3 + 0 + 1 = 4 hits, 0 + 2 = 2 misses, 6
    // accesses.
    memset(memStaticsInst.lookupCounters, 0, sizeof memStaticsInst.lookupCounters);
    memStaticsInst.lookupCounters[MEM_LOOKUP_HIT1] = 3;
    memStaticsInst.lookupCounters[MEM_LOOKUP_HIT3] = 1;
    memStaticsInst.lookupCounters[MEM_LOOKUP_MISS2] = 2;
    memStaticsInst.regionDebug = MEM_DBG_PRINT_COUNTERS;
    std::string text = printed([&] { memDomainFinish(&fakes.root); });
    // memStaticsInst is global, so values planted here would otherwise reach later tests.
    memStaticsInst.lookupCounters[MEM_LOOKUP_HIT1] = 0;
    memStaticsInst.lookupCounters[MEM_LOOKUP_HIT3] = 0;
    memStaticsInst.lookupCounters[MEM_LOOKUP_MISS2] = 0;
    EXPECT_EQ(text, "------------------------\n"
                    "HIT 1         :        3\n"
                    "HIT 2         :        0\n"
                    "HIT 3         :        1\n"
                    "TOTAL HITS    :        4\n"
                    "------------------------\n"
                    "MISS 1        :        0\n"
                    "MISS 2        :        2\n"
                    "TOTAL MISSES  :        2\n"
                    "------------------------\n"
                    "TOTAL ACCESSES:        6\n"
                    "------------------------\n");
    // Assigned, not added to the bits: the counter table stays off and the dump starts at position
    // 0.
    memStaticsInst.regionDebug = MEM_DBG_PRINT_REGIONS;
    text = printed([&] { memDomainFinish(&fakes.root); });
    EXPECT_EQ(text.find("DOMAIN bus REGIONS:\n"), 0u) << text;
}

// The print bit dumps a domain after each change of its regions: protection changes, and the
// pages an MMU maps and unmaps (with their ASIDs) in a virtual domain.
TEST_F(MemDebug, ChangesPrintTheDomainTheyChanged) {
    memDomain *bus = newDomain("bus");
    memDomain *virt = newDomain("virt");
    ram(bus, 0, 0xffff);
    memStaticsInst.regionDebug = MEM_DBG_PRINT_CHANGES;
    // The protected page is cut out of 0:0xffff, so it gets a line of its own with priv:r--.
    std::string text = printed(
        [&] { memProtectMemory(bus, 0x4000, 0x4fff, MEM_PRIV_R, MEM_PROTECT_SET, "p"); });
    EXPECT_EQ(text.find("DOMAIN bus REGIONS:\n"), 0u) << text;
    EXPECT_NE(text.find("0x00004000:0x00004fff type:RAM  priv:r--"), std::string::npos) << text;
    text = printed([&] {
        memDefineBridge(bus, virt, 0x1000, 0x1fff, 0x40001000, nullptr, true, MEM_PRIV_RW, 0xff, 1,
                        "vm");
    });
    // The dump is of virt, whose regions changed, and not of bus, which supplies the memory.
    EXPECT_EQ(text.find("DOMAIN virt REGIONS:\n"), 0u) << text;
    EXPECT_NE(text.find("0x40001000:0x40001fff type:RAM  priv:rw-"), std::string::npos) << text;
    EXPECT_NE(text.find("ASID=0x00000001"), std::string::npos) << text;
    text = printed([&] { memUndefineBridge(virt, 0x40001000, 0x40001fff, true, 0xff, 1, "vm"); });
    EXPECT_EQ(text.find("DOMAIN virt REGIONS:\n"), 0u) << text;
}

// Validation passes on what bridges, undefinitions and protection build, and stops the run on a
// broken family.
TEST_F(MemDebug, ValidationAcceptsBridgesAndCatchesBrokenFamilies) {
    memStaticsInst.regionDebug = MEM_DBG_VALIDATE;
    memDomain *bus = newDomain("bus");
    memDomain *mid = newDomain("mid");
    memDomain *top = newDomain("top");
    ram(bus, 0, 0xffff);
    memDefineBridge(bus, mid, 0, 0xffff, 0, nullptr, false, MEM_PRIV_RWX, 0, 0, "b1");
    memDefineBridge(mid, top, 0, 0x7fff, 0x10000, nullptr, false, MEM_PRIV_RX, 0, 0, "b2");
    touch(top, 0x10000, 0x10000);
    memProtectMemory(bus, 0x4000, 0x4fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    memUndefineBridge(mid, 0x2000, 0x2fff, false, 0, 0, "u");
    memDomain *virt = newDomain("virt");
    memDefineBridge(bus, virt, 0x1000, 0x2fff, 0x40001000, nullptr, true, MEM_PRIV_RW, 0xff, 1,
                    "vm");
    memUndefineBridge(virt, 0x40002000, 0x40002fff, true, 0xff, 1, "vm");
    memValidateAllDomainAliases(bus);
    memRegion *slave = memFindInRegion(top, 0x10000);
    ASSERT_TRUE(isSlave(slave));
    slave->attrs |= MR_MEM_PRIV_W_BIT; // more than its master allows... on a read-only master
    memRegion *master = getSlaveWords(slave)->master;
    // The slave's extra W is no fault while the master has W too, so the master must lose it for
    // the mismatch to show.
    master->attrs &= ~MR_MEM_PRIV_W_BIT;
    EXPECT_MEM_ABORT(memValidateAllDomainAliases(bus), "master/slave privilege mismatch");
    // Mended before the next fault is planted, so that the family has a single fault at a time.
    master->attrs |= MR_MEM_PRIV_W_BIT;
    memRegion *other = memFindInRegion(top, 0x11000);
    memRegion *own = getSlaveWords(other)->master;
    // Links the slave to a master from one side only: the region at 0x8000 in bus does not have it
    // on its alias list.
    getSlaveWords(other)->master = memFindInRegion(bus, 0x8000);
    EXPECT_MEM_ABORT(memValidateRegionAliases(other), "slave missing from master alias list");
    getSlaveWords(other)->master = own;
    // Undoes the last edit, so the privileges planted above are gone when the fixture tears down.
    slave->attrs &= ~MR_MEM_PRIV_W_BIT;
}

} // namespace
