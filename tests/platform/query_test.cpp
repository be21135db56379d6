// Walks, iterators, first-child dispatch and field readers.
#include <gtest/gtest.h>

#include "fake_platform_ext.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform/nl_query.h"
#include "platform_fixture.h"

namespace {

// Builds small platforms object by object and checks the queries that run over them: recursive
// walks with a callback, iterators that take the previous object and return null at the end,
// first-child lookups for different object types, and readers that turn fields into numbers or
// words. The walk tests pass record and a vector to a walk, which collects hierarchical names, and
// then compare the whole vector, so order counts as much as membership. googletest builds the Walk
// fixture anew for each test, so objects added in one do not reach another.
template <class T> void record(T *object, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(nlObjectHierName(object));
}

// top has bus t1, processor instance tc (cores tc0, tc1) and module s; s has bus s1, instance sc
// and module ss with bus ss1.
struct Walk : testing::Test {
    // Members initialise in declaration order, so the platform comes first and each parent stands
    // above its children. Moving a line can also change the sibling order that the tests expect.
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP t1 = p.bus(top, "t1");
    nlProcRootP tc = p.procRoot(top, "tc");
    nlProcessorP tc0 = p.processor(tc, "top/tc0");
    nlProcessorP tc1 = p.processor(tc, "top/tc1");
    nlModuleP s = p.module(top, "s");
    nlBusP s1 = p.bus(s, "s1");
    nlProcRootP sc = p.procRoot(s, "sc");
    // The single core bears its instance's name, so the processor walk and the instance walk both
    // expect "top/s/sc".
    nlProcessorP sc0 = p.processor(sc, "top/s/sc");
    nlModuleP ss = p.module(s, "ss");
    nlBusP ss1 = p.bus(ss, "ss1");
    // Created after the buses of s and ss, yet expected right after t1: a module's own buses come
    // before those of its submodules, whatever the creation order.
    nlBusP t2 = p.bus(top, "t2");
    std::vector<std::string> seen;
};

TEST_F(Walk, DepthFirstOwnObjectsFirst) {
    nlModuleIterAll(top, record<nlModuleS>, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"top", "top/s", "top/s/ss"}));
    seen.clear();
    nlModuleBusIterAll(top, record<nlBusS>, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"top/t1", "top/t2", "top/s/s1", "top/s/ss/ss1"}));
    seen.clear();
    nlModuleProcessorIterAll(top, record<nlProcessorS>, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"top/tc0", "top/tc1", "top/s/sc"}));
    seen.clear();
    // Starting at s leaves out tc, which belongs to the module above.
    nlModuleProcRootIterAll(s, record<nlProcRootS>, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"top/s/sc"}));
}

TEST_F(Walk, Counts) {
    // Counts cover the whole subtree: tc and sc make 2 instances, and tc0, tc1 and sc0 make 3
    // processors.
    EXPECT_EQ(nlModuleProcRootCount(top), 2u);
    EXPECT_EQ(nlModuleProcessorCount(top), 3u);
    EXPECT_EQ(nlModuleProcessorCount(ss), 0u);
    EXPECT_EQ(nlModulePeriphCount(top), 0u);
    EXPECT_EQ(nlRootModuleCount(p.holder), 1u);
    p.root("other");
    EXPECT_EQ(nlRootModuleCount(p.holder), 2u);
}

TEST_F(Walk, CommandsAndApplicationsInTheirOrder) {
    newChild(nlCommandNewObject(), nlCommandSetName, tc1, "late", nlProcessorAddCommand);
    nlExtElabP e = newChild(nlExtElabNewObject(), nlExtElabSetName, tc0, "e", nlProcessorAddExtElab);
    newChild(nlCommandNewObject(), nlCommandSetName, e, "elab", nlExtElabAddCommand);
    // Added after the command of e but expected before it: a processor's own commands precede
    // those of its extension elements, and tc0 is finished before tc1 although "late" was created
    // first.
    newChild(nlCommandNewObject(), nlCommandSetName, tc0, "own", nlProcessorAddCommand);
    nlMMCP mmc = newChild(nlMMCNewObject(), nlMMCSetName, top, "cache", nlModuleAddMMC);
    newChild(nlCommandNewObject(), nlCommandSetName, mmc, "flush", nlMMCAddCommand);
    nlPeripheralP uart =
        newChild(nlPeripheralNewObject(), nlPeripheralSetName, s, "uart", nlModuleAddPeripheral);
    nlExtElabP pe = newChild(nlExtElabNewObject(), nlExtElabSetName, uart, "pe", nlPeripheralAddExtElab);
    newChild(nlCommandNewObject(), nlCommandSetName, pe, "status", nlExtElabAddCommand);
    nlModuleCommandIterAll(top, record<nlCommandS>, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"top/tc0/own", "top/tc0/e/elab", "top/tc1/late",
                                               "top/cache/flush", "top/s/uart/pe/status"}));

    seen.clear();
    std::vector<nlApplicationP> apps;
    auto app = [&](auto *owner, auto add) {
        nlApplicationP a = nlApplicationNewObject();
        nlApplicationSetPath(a, "prog.elf");
        a->parent = owner;
        add(owner, a);
        // The position in apps is the creation order, which the final comparison uses as an index.
        apps.push_back(a);
    };
    nlMemoryP ram = newChild(nlMemoryNewObject(), nlMemorySetName, s, "ram", nlModuleAddMemory);
    app(ram, nlMemoryAddApplication);
    app(s1, nlBusAddApplication);
    app(sc, nlProcRootAddApplication);
    app(t1, nlBusAddApplication);
    app(tc, nlProcRootAddApplication);
    std::vector<nlApplicationP> order;
    nlModuleApplicationIterAll(
        top, [](nlApplicationP a, void *user) { static_cast<std::vector<nlApplicationP> *>(user)->push_back(a); },
        &order);
    // Exactly the reverse of creation: tc and t1 in top, then sc, s1 and ram in s. Within a
    // module, instances come before buses and buses before memories; a module's own applications
    // come before its submodule's.
    EXPECT_EQ(order, (std::vector<nlApplicationP>{apps[4], apps[3], apps[2], apps[1], apps[0]}));
}

struct Decoded {
    nlObjectP object;
    uint64_t low, high;
    // Lets whole vectors be compared; objects match by pointer, not by contents.
    bool operator==(const Decoded &) const = default;
};

TEST(BusDecode, SkipsMastersDynamicsAndTheExcluded) {
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP bus = p.bus(top, "bus");
    auto conn = [&](uint32_t type, bool dynamic, uint64_t lo, uint64_t hi) {
        nlBusPortConnP c = nlBusPortConnNewObject();
        c->type = type;
        c->isDynamic = dynamic;
        c->addrLo = lo;
        c->addrHi = hi;
        // Each connection goes in at the head of the bus's chain, so a walk meets them newest
        // first: excluded, both, the dynamic slave, the master, slaveA.
        c->nextPortConnOnBus = bus->busPortConns;
        bus->busPortConns = c;
        return c;
    };
    nlBusPortConnP slaveA = conn(NL_SLAVE, false, 0, 0xfff);
    // Spans the full 64-bit range, as a master's range is not a decode region and must not be
    // reported.
    conn(NL_MASTER, false, 0, ~0ull);
    conn(NL_SLAVE, true, 0x2000, 0x2fff);
    nlBusPortConnP both = conn(NL_MASTERSLAVE, false, 0x3000, 0x3fff);
    // A plain static slave that would be reported like slaveA if it were not passed as the last
    // argument.
    nlBusPortConnP excluded = conn(NL_SLAVE, false, 0x4000, 0x4fff);
    nlBusSlaveP slave = newChild(nlBusSlaveNewObject(), nlBusSlaveSetName, bus, "cb", nlBusAddBusSlave);
    slave->addrLo = 0x5000;
    slave->addrHi = 0x5003;
    std::vector<Decoded> seen;
    nlBusDecodeIter(
        bus,
        [](nlObjectP o, uint64_t lo, uint64_t hi, void *user) {
            static_cast<std::vector<Decoded> *>(user)->push_back({o, lo, hi});
        },
        &seen, excluded);
    // Connections come in chain order, followed by the bus's own slave port, although its
    // addresses would not decide that order: 0x3000 already precedes 0.
    EXPECT_EQ(seen, (std::vector<Decoded>{{both, 0x3000, 0x3fff}, {slaveA, 0, 0xfff}, {slave, 0x5000, 0x5003}}));
}

TEST_F(Walk, IteratorsOverModulesAndChains) {
    EXPECT_EQ(opiBusNext(top, nullptr), t1);
    EXPECT_EQ(opiBusNext(top, t1), t2);
    // The end of top's own list; unlike the recursive walk, the iterator does not go down to s1.
    EXPECT_EQ(opiBusNext(top, t2), nullptr);
    EXPECT_EQ(opiModuleNext(top, nullptr), s);
    // one Processor per instance: the instance's first
    EXPECT_EQ(opiProcessorNext(top, nullptr), tc0);
    // tc1 is passed over because it shares tc0's instance, and sc0 because it lies in s.
    EXPECT_EQ(opiProcessorNext(top, tc0), nullptr);
    // An instance without cores must be stepped over, not end the iteration: from tc0 the next
    // result is lastCore.
    p.procRoot(top, "empty");
    nlProcRootP last = p.procRoot(top, "last");
    nlProcessorP lastCore = p.processor(last, "top/last");
    EXPECT_EQ(opiProcessorNext(top, tc0), lastCore);

    // the chain of a bus, and the object-level iterator given the bus, follow the chain link
    nlBusPortConnP c1 = newChild(nlBusPortConnNewObject(), nlBusPortConnSetName, tc, "I",
                                 nlProcRootAddBusPortConn);
    nlBusPortConnP sibling = newChild(nlBusPortConnNewObject(), nlBusPortConnSetName, tc, "D",
                                      nlProcRootAddBusPortConn);
    nlBusPortConnP c2 = newChild(nlBusPortConnNewObject(), nlBusPortConnSetName, sc, "I",
                                 nlProcRootAddBusPortConn);
    // The bus chain runs c2 to c1, against creation order, while c1 is followed by sibling in tc's
    // own list. Following the wrong link would therefore give a different answer at each step.
    nlBusSetBusPortConns(t1, c2);
    nlBusPortConnSetNextPortConnOnBus(c2, c1);
    EXPECT_EQ(opiBusPortConnNext(t1, nullptr), c2);
    EXPECT_EQ(opiBusPortConnNext(t1, c2), c1);
    EXPECT_EQ(opiBusPortConnNext(t1, c1), nullptr);
    EXPECT_EQ(opiObjectBusPortConnNext(t1, nullptr), c2);
    EXPECT_EQ(opiObjectBusPortConnNext(t1, c2), c1);
    EXPECT_EQ(opiObjectBusPortConnNext(t1, c1), nullptr);
    // given the processor, its instance's list
    EXPECT_EQ(opiObjectBusPortConnNext(tc1, nullptr), c1);
    EXPECT_EQ(opiObjectBusPortConnNext(tc1, c1), sibling);

    nlNetP net = newChild(nlNetNewObject(), nlNetSetName, top, "n", nlModuleAddNet);
    nlNetPortConnP n1 = nlNetPortConnNewObject();
    nlNetPortConnP n2 = nlNetPortConnNewObject();
    nlNetPortConnP unrelated = nlNetPortConnNewObject();
    // A decoy: the net's iterator has to follow nextPortConnOnNet, so after n1 it returns null and
    // not this object.
    n1->next = unrelated;
    n2->nextPortConnOnNet = n1;
    nlNetSetNetPortConns(net, n2);
    EXPECT_EQ(opiObjectNetPortConnNext(net, n2), n1);
    EXPECT_EQ(opiObjectNetPortConnNext(net, n1), nullptr);
    EXPECT_EQ(opiNetPortConnNext(net, nullptr), n2);
}

TEST_F(Walk, FirstChildDispatch) {
    nlNetPortP irq = newChild(nlNetPortNewObject(), nlNetPortSetName, tc, "irq", nlProcRootAddNetPort);
    // The port was added to the instance, so a query on its second core finds it as well.
    EXPECT_EQ(nlObjectNetPortN(tc1), irq);
    EXPECT_EQ(nlObjectNetPortN(tc), irq);
    EXPECT_EQ(nlObjectBusPortN(top), nullptr);
    EXPECT_EQ(nlObjectFIFOPortN(top), nullptr);
    EXPECT_EQ(nlObjectExtElabN(top), nullptr);
    EXPECT_EQ(opiObjectBusPortNext(top, nullptr), nullptr);
    nlFormalGroupP group = newChild(nlFormalGroupNewObject(), nlFormalGroupSetName, tc0, "g",
                                    nlProcessorAddFormalGroup);
    EXPECT_EQ(nlObjectFormalGroupN(tc0), group);
    EXPECT_EQ(nlObjectFormalGroupList(tc0), &tc0->formalGroups);
    // The result is the address of the list head, not the first group, so t1 gets a non-null
    // answer although its list is empty.
    EXPECT_EQ(nlObjectFormalGroupList(t1), &t1->formalGroups);
    EXPECT_EQ(nlObjectFormalGroupList(s1->formals), nullptr);
    nlPacketnetP eth = newChild(nlPacketnetNewObject(), nlPacketnetSetName, top, "eth", nlModuleAddPacketnet);
    nlFormalP mtu = p.formal(eth, "mtu");
    EXPECT_EQ(opiObjectFormalNext(eth, nullptr, NL_PARAM_ALL), mtu);
}

TEST(PortCopies, OnFirstRequestOnly) {
    Platform p;
    nlModuleP top = p.root("top");
    nlProcRootP cpu = newChild(nlProcRootNewObject(), nlProcRootSetName, top, "cpu", nlModuleAddProcRoot);
    nlProcessorP core = p.processor(cpu, "top/cpu");
    // These names are global to the fake. They must be set before the first port request, which
    // does the copying, and cleared at the end so that later tests do not see them.
    fakeModelBusPorts = {"INSTRUCTION", "DATA"};
    fakePortCopies = 0;
    nlBusPortP first = opiObjectBusPortNext(core, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "INSTRUCTION");
    EXPECT_EQ(opiObjectBusPortNext(core, nullptr), first);
    EXPECT_STREQ(opiObjectBusPortNext(core, first)->name, "DATA");
    // Counts copying passes, not ports: three requests have been made and two ports exist, but the
    // copy ran once.
    EXPECT_EQ(fakePortCopies, 1);
    EXPECT_TRUE(nlProcRootGetBusPortsBuilt(cpu));
    // a lookup through the processor's ports finds them too
    EXPECT_EQ(opiObjectByName(top, "cpu/DATA", NL_OBJ_BUSPORT), opiObjectBusPortNext(core, first));
    fakeModelBusPorts.clear();
}

TEST(Parameters, CursorIsSkipped) {
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP bus = p.bus(top, "b");
    // Even an empty parameter list has a leading cursor node, which must not be returned as a
    // parameter.
    nlBusAddParam(bus, p.paramList({}));
    EXPECT_EQ(opiObjectParamNext(bus, nullptr), nullptr);
    Platform q;
    nlBusP other = q.bus(q.root("t"), "b");
    nlParamP list = q.paramList({"one"});
    nlBusAddParam(other, list);
    // The list pointer is the cursor itself, so the first real parameter is the one after it.
    EXPECT_EQ(opiObjectParamNext(other, nullptr), nlParamGetNext(list));
    EXPECT_EQ(opiObjectParamNext(other, nlParamGetNext(list)), nullptr);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiObjectParamNext(nlNetPortNewObject(), nullptr);
        },
        testing::ExitedWithCode(1), "Abort reached. Object type 4194304 has no parameter list");
}

TEST(Formals, ClassFilter) {
    Platform p;
    nlModuleP top = p.root("top");
    nlFormalP sys = p.formal(top, "sys");
    sys->system = 1;
    nlFormalP model = p.formal(top, "model");
    nlFormalP sys2 = p.formal(top, "sys2");
    sys2->system = 1;
    EXPECT_EQ(opiObjectFormalNext(top, nullptr, NL_PARAM_MODEL), model);
    EXPECT_EQ(opiObjectFormalNext(top, model, NL_PARAM_MODEL), nullptr);
    EXPECT_EQ(opiObjectFormalNext(top, nullptr, NL_PARAM_SYSTEM), sys);
    // Steps over model, which lies between the two system formals.
    EXPECT_EQ(opiObjectFormalNext(top, sys, NL_PARAM_SYSTEM), sys2);
    // A class of 0 filters nothing, so the next formal of either class is returned.
    EXPECT_EQ(opiObjectFormalNext(top, sys, 0), model);
    // An object type without formals gives null, whereas the parameter iterator ends the process
    // for the same type.
    EXPECT_EQ(opiObjectFormalNext(nlNetPortNewObject(), nullptr, NL_PARAM_ALL), nullptr);
}

TEST_F(Walk, ParentsAndModules) {
    nlBusPortConnP conn = newChild(nlBusPortConnNewObject(), nlBusPortConnSetName, tc, "I",
                                   nlProcRootAddBusPortConn);
    // For something owned by an instance, the object-level parent is the instance's first
    // processor; opiVoidParent gives the real owner, tc.
    EXPECT_EQ(opiObjectParent(conn), tc0);
    EXPECT_EQ(opiVoidParent(conn), tc);
    // The owner tc is again answered by its first core, so tc0 is its own parent. A loop that
    // climbs by this call stays here.
    EXPECT_EQ(opiObjectParent(tc0), tc0);
    EXPECT_EQ(opiObjectParent(t1), top);
    EXPECT_EQ(opiObjectModule(conn), top);
    // A module counts as its own module, not as part of the one above.
    EXPECT_EQ(opiObjectModule(ss), ss);
    EXPECT_EQ(opiObjectModule(sc0), s);
    EXPECT_STREQ(opiProcessorPath(tc0), nullptr);
    nlProcRootSetPath(tc, "model.so");
    // The path is kept on the instance, so setting it on tc shows through either core.
    EXPECT_STREQ(opiProcessorPath(tc1), "model.so");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiObjectModule(nullptr);
        },
        testing::ExitedWithCode(1), "Assertion failure : Passed a null object");
}

TEST(Readers, ComputedAndWords) {
    nlBusP bus = nlBusNewObject();
    bus->addrBits = 32;
    EXPECT_EQ(opiBusMaxAddress(bus), 0xffffffffull);
    // Shifting a 64-bit value by 64 is undefined in C++, so the full width cannot come from a
    // plain (1 << bits) - 1.
    bus->addrBits = 64;
    EXPECT_EQ(opiBusMaxAddress(bus), ~0ull);
    bus->addrBits = 0;
    EXPECT_EQ(opiBusMaxAddress(bus), 0ull);

    nlBusPortP port = nlBusPortNewObject();
    nlBusPortConnP conn = nlBusPortConnNewObject();
    nlNetPortP netPort = nlNetPortNewObject();
    const char *portWords[] = {"???", "Bus master", "Bus slave", "Bus master and slave", "???"};
    const char *connWords[] = {"Unknown", "Bus master", "Bus slave", "Bus master and slave", "???"};
    const char *domainWords[] = {"Code domain", "Data domain", "Other domain", "???", "???"};
    const char *netWords[] = {"nodir", "input", "output", "inout", "???"};
    // Runs one past the longest table, so each reader also meets a value it has no word for.
    for (uint32_t v = 0; v < 5; v++) {
        port->type = conn->type = netPort->type = port->domainType = v;
        EXPECT_STREQ(opiBusPortTypeString(port), portWords[v]);
        EXPECT_STREQ(opiBusPortConnTypeString(conn), connWords[v]);
        EXPECT_STREQ(opiBusPortDomainTypeString(port), domainWords[v]);
        EXPECT_STREQ(opiNetPortTypeString(netPort), netWords[v]);
    }
}

} // namespace
