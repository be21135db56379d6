// Buses, memories, bus slaves and bridges built into real memory domains: memory layouts from
// memory specifications, memories reached from two buses, bridges, and the decoders' overlap
// and range checks.
#include <gtest/gtest.h>

#include <vector>

#include "common/nl_names.h"
#include "fake_build_ext.h"
#include "memory/memory.h"
#include "platform/nl_build.h"
#include "platform/op.h"
#include "platform_fixture.h"

namespace {

// Builds buses, memories, slaves, bridges, nets and FIFOs under one root module and checks what
// they leave in the memory domains, mostly by reading privileges at chosen addresses. A bus is
// created first, because connection entries refer to it by pointer; opMemoryNew and opBridgeNew
// then map the address ranges of their entries into the domain of that bus. Entry arrays end with
// an empty element. SetUp resets the build state before making the root, and TearDown resets it
// again so that nothing remains for the next test.
struct Interconnect : testing::Test {
    nlModuleP root = nullptr;
    void SetUp() override {
        fakeBuildReset();
        root = opRootModuleNew(nullptr, "top", nullptr);
    }
    void TearDown() override { fakeBuildReset(); }

    memDomainP domain(nlBusP bus) { return static_cast<memDomainP>(bus->domain); }

    // Makes a memory with a single slave port. The size passed on is high - low, the highest
    // offset and not the number of bytes: 0 to 0xfff gives 0xfff. That also lets a memory fill a
    // 64-bit bus, whose byte count would not fit in 64 bits.
    nlMemoryP memory(const char *name, uint32_t priv, nlBusP bus, uint64_t low, uint64_t high) {
        opBusConnection entries[] = {{bus, "sp1", low, high, 1, 0}, {}};
        opConnections connections = {entries, nullptr, nullptr, nullptr};
        return opMemoryNew(root, name, priv, high - low, &connections, nullptr);
    }
};

TEST_F(Interconnect, BusesGetDomainsOfTheirWidth) {
    nlBusP bus = opBusNew(root, "bus1", 32, nullptr, nullptr);
    ASSERT_TRUE(bus->domain);
    EXPECT_EQ(memGetDomainAddressBits(domain(bus)), 32u);
    EXPECT_STREQ(memGetDomainName(domain(bus)), "top/bus1");
    EXPECT_EQ(opBusMaxAddress(bus), 0xffffffffull);
    nlBusP wide = opBusNew(root, "wide", 64, nullptr, nullptr);
    EXPECT_EQ(opBusMaxAddress(wide), ~0ull);
    // A width of 0 selects the default of 32 bits.
    nlBusP dflt = opBusNew(root, "dflt", 0, nullptr, nullptr);
    EXPECT_EQ(opBusAddrBits(dflt), 32u);
    EXPECT_TRUE(opiObjectFormalByName(bus, "nooverlapcheck"));
    // 65 is the first width above the 64-bit maximum, and 0xffffffff is the largest value the
    // argument can hold.
    for (uint32_t width : {65u, 0xffffffffu}) {
        EXPECT_EXIT(
            {
                stdoutToStderr();
                opBusNew(root, "huge", width, nullptr, nullptr);
            },
            testing::ExitedWithCode(1), "Fatal \\(OP_BWI\\) Bus 'top/huge' width [0-9]+ is illegal")
            << width;
    }
}

TEST_F(Interconnect, MemoryLayoutsFromMemorySpecifications) {
    nlBusP bus = opBusNew(root, "bus1", 32, nullptr, nullptr);
    opMemorySpec specs[32];
    // The first part gives name, range and privileges. The second gives a range alone and receives
    // the name "mem1" and full privileges.
    uint32_t count = opMemorySpecParse("rom:0:0xfff:rx,0x1000:0x1fff", specs, 32);
    ASSERT_EQ(count, 2u);
    for (uint32_t i = 0; i < count; i++) {
        memory(specs[i].name, specs[i].priv, bus, specs[i].addrLo, specs[i].addrHi);
    }
    EXPECT_TRUE(opObjectByName(root, "rom", NL_OBJ_MEMORY));
    EXPECT_TRUE(opObjectByName(root, "mem1", NL_OBJ_MEMORY));
    EXPECT_EQ(memGetDomainPrivileges(domain(bus), 0x10), uint32_t(NL_PRIV_R | NL_PRIV_X));
    EXPECT_EQ(memGetDomainPrivileges(domain(bus), 0x1ff0), uint32_t(NL_PRIV_RWX));
    // The first address behind both memories has no privileges, which is how an unmapped address
    // reads.
    EXPECT_EQ(memGetDomainPrivileges(domain(bus), 0x2000), 0u);
    nlMemoryP rom = nlCastMemory(opObjectByName(root, "rom", NL_OBJ_MEMORY));
    EXPECT_EQ(opMemoryMaxAddress(rom), 0xfffull);
    EXPECT_EQ(rom->domain, bus->domain);
}

TEST_F(Interconnect, PrivilegeRegionsOnABus) {
    nlBusP bus = opBusNew(root, "bus1", 32, nullptr, nullptr);
    memory("ram0", NL_PRIV_RWX, bus, 0, 0xffff);
    opMemorySpec specs[32];
    // A specification may start with its address and leave out the name; the privileges may be
    // written with a dash for the missing one.
    ASSERT_EQ(opMemorySpecParse("0x1000:0x1fff:r-x", specs, 32), 1u);
    opBusPrivSet(bus, specs[0].addrLo, specs[0].addrHi, specs[0].priv);
    // The four probes lie on both sides of each edge, since the range 0x1000 to 0x1fff includes
    // its two ends while the RAM around it keeps all its privileges.
    EXPECT_EQ(memGetDomainPrivileges(domain(bus), 0x0fff), uint32_t(NL_PRIV_RWX));
    EXPECT_EQ(memGetDomainPrivileges(domain(bus), 0x1000), uint32_t(NL_PRIV_RX));
    EXPECT_EQ(memGetDomainPrivileges(domain(bus), 0x1fff), uint32_t(NL_PRIV_RX));
    EXPECT_EQ(memGetDomainPrivileges(domain(bus), 0x2000), uint32_t(NL_PRIV_RWX));
}

TEST_F(Interconnect, MemoryCoveringTheWholeBus) {
    for (uint32_t bits : {32u, 64u}) {
        // Both buses live under the same root, so each pass uses names of its own.
        nlBusP bus = opBusNew(root, bits == 32 ? "b32" : "b64", bits, nullptr, nullptr);
        uint64_t top = opBusMaxAddress(bus);
        memory(bits == 32 ? "ram32" : "ram64", NL_PRIV_RWX, bus, 0, top);
        EXPECT_EQ(memGetDomainPrivileges(domain(bus), 0), uint32_t(NL_PRIV_RWX));
        // The last address is where a length computed as high + 1 would wrap to 0 on the 64-bit
        // bus.
        EXPECT_EQ(memGetDomainPrivileges(domain(bus), top), uint32_t(NL_PRIV_RWX)) << bits;
    }
}

TEST_F(Interconnect, MemoryRangeMustMatchItsSize) {
    nlBusP bus = opBusNew(root, "bus1", 32, nullptr, nullptr);
    // The range spans 0x10ff - 0x1000 = 0xff, while the memory is created with 0xffff; both
    // numbers appear in the message.
    opBusConnection entries[] = {{bus, "sp1", 0x1000, 0x10ff, 1, 0}, {}};
    opConnections connections = {entries, nullptr, nullptr, nullptr};
    EXPECT_DIES_SAYING(opMemoryNew(root, "m", NL_PRIV_RWX, 0xffff, &connections, nullptr),
                       "OP_MEMME.*Memory 'top/m' address range does not match its size \\(0xff "
                       "vs 0xffff\\)");
    // With low above high, the subtraction would wrap to a huge size. The error names the illegal
    // range rather than a size mismatch, so the order of the ends is what gets reported.
    opBusConnection backwards[] = {{bus, "sp1", 0x2000, 0x1000, 1, 0}, {}};
    connections.busConnections = backwards;
    EXPECT_DIES_SAYING(opMemoryNew(root, "n", NL_PRIV_RWX, 0x1000, &connections, nullptr),
                       "OP_MEMAE.*Memory 'top/n' has illegal address range 0x2000-0x1000");
}

TEST_F(Interconnect, MemoryOnTwoBuses) {
    nlBusP first = opBusNew(root, "first", 32, nullptr, nullptr);
    nlBusP second = opBusNew(root, "second", 32, nullptr, nullptr);
    // The order of the entries matters: the first bus holds the storage and the second gets an
    // alias to it. Address 0x8010 on second therefore stands for 0x10 on first, and 0x10 on second
    // is not decoded.
    opBusConnection entries[] = {
        {first, "sp1", 0x0, 0xfff, 1, 0}, {second, "sp2", 0x8000, 0x8fff, 1, 0}, {}};
    opConnections connections = {entries, nullptr, nullptr, nullptr};
    nlMemoryP m = opMemoryNew(root, "shared", NL_PRIV_RW, 0xfff, &connections, nullptr);
    EXPECT_EQ(m->domain, first->domain) << "the storage is on the first bus";
    EXPECT_EQ(memGetDomainPrivileges(domain(first), 0x10), uint32_t(NL_PRIV_RW));
    EXPECT_EQ(memGetDomainPrivileges(domain(second), 0x8010), uint32_t(NL_PRIV_RW));
    EXPECT_EQ(memGetDomainPrivileges(domain(second), 0x10), 0u);
    EXPECT_TRUE(memIsAlias(domain(second), 0x8010));
}

TEST_F(Interconnect, UnconnectedMemoryMakesItsOwnDomain) {
    nlMemoryP m = opMemoryNew(root, "alone", NL_PRIV_RWX, 0x3ff, nullptr, nullptr);
    // Without a connection the memory has no bus to take a domain from, so one of 64 bits is made
    // on request. A repeated call must return the same domain, or the contents would be split
    // between two.
    memDomainP d = nlMemoryGetCreateDomain(m);
    EXPECT_EQ(memGetDomainAddressBits(d), 64u);
    EXPECT_EQ(memGetDomainPrivileges(d, 0x3ff), uint32_t(NL_PRIV_RWX));
    EXPECT_EQ(nlMemoryGetCreateDomain(m), d);
}

TEST_F(Interconnect, OverlappingDecodersWarn) {
    // Backing storage for the slaves, as large as the range of each. It is static because nothing
    // in the test body removes the slaves, so the arrays must outlive the body.
    static uint8_t a[0x1000], b[0x1000];
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    std::string out = captureStdout([&] {
        opBusSlaveNew(bus, "s1", nullptr, NL_PRIV_RW, 0x1000, 0x1fff, nullptr, nullptr, a, nullptr);
        // Shares 0x1800 to 0x1fff with s1. The overlap is a warning and not an error, so creation
        // goes on and the text can be captured.
        opBusSlaveNew(bus, "s2", nullptr, NL_PRIV_RW, 0x1800, 0x27ff, nullptr, nullptr, b, nullptr);
    });
    EXPECT_NE(out.find("OP_BOV"), std::string::npos) << out;
    EXPECT_NE(out.find("On bus 'top/bus' connection 'top/bus/s2' overlaps 'top/bus/s1'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    connection 'top/bus/s2' 0x1800 : 0x27ff"), std::string::npos) << out;
    EXPECT_NE(out.find("    connection 'top/bus/s1' 0x1000 : 0x1fff"), std::string::npos) << out;

    // The check is switched off by a parameter given when the bus is created; the same two ranges
    // then print nothing.
    nlBusP quiet =
        opBusNew(root, "quiet", 32, nullptr, opParamBoolSet(nullptr, "nooverlapcheck", true));
    out = captureStdout([&] {
        opBusSlaveNew(quiet, "s1", nullptr, NL_PRIV_RW, 0x1000, 0x1fff, nullptr, nullptr, a,
                      nullptr);
        opBusSlaveNew(quiet, "s2", nullptr, NL_PRIV_RW, 0x1800, 0x27ff, nullptr, nullptr, b,
                      nullptr);
    });
    EXPECT_EQ(out, "");
}

TEST_F(Interconnect, BackwardsRangeOnABusWithDecoders) {
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    // Puts one decoder on the bus before the bridge brings its backwards range, as the test's name
    // requires. The failure is then reported as a bus port error, OP_BOI, not as the memory error
    // OP_MEMAE.
    memory("m", NL_PRIV_RWX, bus, 0, 0xfff);
    opBusConnection entries[] = {{bus, "sp", 0x2000, 0x1000, 1, 0}, {}};
    opConnections connections = {entries, nullptr, nullptr, nullptr};
    EXPECT_DIES_SAYING(opBridgeNew(root, "br", &connections),
                       "OP_BOI.*On bus 'top/bus' connection 'top/br/sp' Bus port error High Port "
                       "0x1000 < Low Port 0x2000");
}

TEST_F(Interconnect, BusSlavesRecordedOnlyWhenNamedAndNotDMI) {
    static uint8_t a[0x100];
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    // A slave named "DMI" is mapped but not recorded: the call returns null and the bus lists no
    // slave, although the address range is accessible. A null result is thus no sign of failure
    // here.
    EXPECT_FALSE(
        opBusSlaveNew(bus, "DMI", nullptr, NL_PRIV_RW, 0x100, 0x1ff, nullptr, nullptr, a, nullptr));
    EXPECT_EQ(memGetDomainPrivileges(domain(bus), 0x180), uint32_t(NL_PRIV_RW)) << "still mapped";
    EXPECT_FALSE(opBusSlaveNext(bus, nullptr));
    nlBusSlaveP slave =
        opBusSlaveNew(bus, "dev", nullptr, NL_PRIV_R, 0x200, 0x2ff, nullptr, nullptr, a, nullptr);
    ASSERT_TRUE(slave);
    EXPECT_EQ(opBusSlaveNext(bus, nullptr), slave);
    EXPECT_EQ(opBusSlaveAddrLo(slave), 0x200u);
    EXPECT_EQ(opBusSlavePriv(slave), uint32_t(NL_PRIV_R));
}

TEST_F(Interconnect, BridgeSlaveWithoutRangeDecodesTheWholeBus) {
    nlBusP upstream = opBusNew(root, "upstream", 16, nullptr, nullptr);
    nlBusP downstream = opBusNew(root, "downstream", 32, nullptr, nullptr);
    memory("m", NL_PRIV_RX, downstream, 0x10000, 0x1ffff);
    // The fifth field tells the ports apart, 0 for the master and 1 for the slave. The slave's
    // range of 0 to 0 means the whole bus, which for 16 address bits is 0 to 0xffff.
    opBusConnection entries[] = {
        {downstream, "mp", 0x10000, 0x1ffff, 0, 0}, {upstream, "sp", 0, 0, 1, 0}, {}};
    opConnections connections = {entries, nullptr, nullptr, nullptr};
    nlBridgeP bridge = opBridgeNew(root, "br", &connections);
    nlBusPortConnP slave = bridge->slave;
    ASSERT_TRUE(slave);
    EXPECT_EQ(opBusPortConnAddrHi(slave), 0xffffull);
    EXPECT_EQ(opBusPortConnType(bridge->master), uint32_t(NL_MASTER));
    // Address 0x20 upstream leads to 0x10020 downstream, so the privileges seen are those of the
    // memory behind the bridge.
    EXPECT_EQ(memGetDomainPrivileges(domain(upstream), 0x20), uint32_t(NL_PRIV_RX));
}

TEST_F(Interconnect, NetsAndFIFOs) {
    nlNetP net = opNetNew(root, "irq", nullptr, nullptr);
    EXPECT_EQ(net->flat, net) << "a net of its own gets a run-time record";
    nlFIFOP fifo = opFIFONew(root, "f", 16, nullptr, nullptr);
    EXPECT_EQ(opFIFODepth(fifo), 16u);
    // Connects without an owning object; the connection is still listed on the FIFO and has a
    // width of 32 although none was given.
    nlFIFOPortConnP conn = opFIFOConnect(nullptr, fifo, "p");
    EXPECT_EQ(opFIFOPortConnNext(fifo, nullptr), conn);
    EXPECT_EQ(opFIFOPortConnWidth(conn), 32u);
    // A net port name needs a matching port definition, so giving one without it is fatal.
    EXPECT_DIES_SAYING(opNetNew(root, "n2", "missing", nullptr),
                       "OP_NND.*Net 'top/n2' created with a net port name 'missing' but no port "
                       "definition");
}

} // namespace
