// Lookup by hierarchical name, glob and kind mask.
#include <gtest/gtest.h>

#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform_fixture.h"

namespace {

// Checks how names, globs and kind masks are resolved to objects, against a tree holding many
// kinds of object. Lookups walk the levels of a path downwards from a scope and, for modules, also
// climb to the enclosing ones. The members build the tree in declaration order, so a parent must
// stand before its children, and the order among siblings decides which of them a glob meets
// first. Separate tests cover enumeration levels, single lists, processor suffixes, commands and
// the containment masks.
struct Lookup : testing::Test {
    Platform p;
    nlModuleP top = p.root("top");
    nlFormalP variant = p.formal(top, "variant", NL_PARAM_ENUM);
    nlFormalEnumP rv32 = p.enumValue(variant, "rv32", 0);
    nlFormalEnumP rv64 = p.enumValue(variant, "rv64", 1);
    // The list begins with a head entry that is not a parameter of its own: looking up "size" is
    // expected to give the entry after it. The parent is set before the list is attached to top.
    nlParamP params = [this] {
        nlParamP list = p.paramList({"size"});
        nlParamParentSet(list, top, top);
        nlModuleAddParam(top, list);
        return list;
    }();
    nlBusP bus1 = p.bus(top, "bus1");
    nlFormalP width = p.formal(bus1, "width");
    nlBusSlaveP slave = newChild(nlBusSlaveNewObject(), nlBusSlaveSetName, bus1, "slave0",
                                 nlBusAddBusSlave);
    nlNetP irq = newChild(nlNetNewObject(), nlNetSetName, top, "irq", nlModuleAddNet);
    nlPacketnetP eth =
        newChild(nlPacketnetNewObject(), nlPacketnetSetName, top, "eth", nlModuleAddPacketnet);
    nlFormalP mtu = p.formal(eth, "mtu");
    nlMemoryP ram = newChild(nlMemoryNewObject(), nlMemorySetName, top, "ram0", nlModuleAddMemory);
    nlBusPortConnP sp1 =
        newChild(nlBusPortConnNewObject(), nlBusPortConnSetName, ram, "sp1", nlMemoryAddBusPortConn);
    // "cx" comes first and has no INSTRUCTION connection, so c*/INSTRUCTION must backtrack.
    nlProcRootP cxRoot = p.procRoot(top, "cx");
    // The processor is named by its full path while its root has the plain name, yet a lookup of
    // the last level alone finds it.
    nlProcessorP cx = p.processor(cxRoot, "top/cx");
    nlBusPortConnP cxData = newChild(nlBusPortConnNewObject(), nlBusPortConnSetName, cxRoot, "DATA",
                                     nlProcRootAddBusPortConn);
    nlProcRootP cpuRoot = p.procRoot(top, "cpu");
    nlProcessorP cpu = p.processor(cpuRoot, "top/cpu");
    nlBusPortConnP instruction = newChild(nlBusPortConnNewObject(), nlBusPortConnSetName, cpuRoot,
                                          "INSTRUCTION", nlProcRootAddBusPortConn);
    nlCommandP isa = newChild(nlCommandNewObject(), nlCommandSetName, cpu, "isa", nlProcessorAddCommand);
    nlExtElabP sigdump =
        newChild(nlExtElabNewObject(), nlExtElabSetName, cpu, "sigdump", nlProcessorAddExtElab);
    nlCommandP dump = newChild(nlCommandNewObject(), nlCommandSetName, sigdump, "dump", nlExtElabAddCommand);
    nlModuleP sub = p.module(top, "sub");
    nlBusP local = p.bus(sub, "local");
    // The slash belongs to the name, so a path reaches this module only with the slash escaped.
    nlModuleP slashed = p.module(top, "a/b");
    nlBusP inner = p.bus(slashed, "inner");
};

// Each row resolves a path from a scope. A mask of 0 accepts any kind, and an empty or null path
// means the scope itself, provided the mask admits it: top with NL_OBJ_BUS gives null. A null
// expectation means that nothing is found.
TEST_F(Lookup, PathTable) {
    struct Case {
        nlObjectP scope;
        const char *path;
        nlObjectTypeMask mask;
        nlObjectP expected;
    } cases[] = {
        {top, "", 0, top},
        {top, nullptr, 0, top},
        {top, "", NL_OBJ_BUS, nullptr},
        {top, "bus1", NL_OBJ_BUS, bus1},
        {top, "bus1/", 0, bus1},
        {top, "b?s1", 0, bus1},
        {top, "b*", NL_OBJ_BUS, bus1},
        {top, "bus1/width", NL_OBJ_FORMAL, width},
        {top, "bus1/width", NL_OBJ_BUS, nullptr},
        {top, "bus1/slave0", 0, slave},
        {top, "irq", NL_OBJ_NET, irq},
        {top, "eth", 0, eth},
        {top, "eth/mtu", 0, mtu},
        {top, "ram0/sp1", 0, sp1},
        {top, "size", NL_OBJ_PARAM, nlParamGetNext(params)},
        {top, "*", NL_OBJ_PARAM, nlParamGetNext(params)},
        // processors are found before their instances, which the module's mask never holds
        {top, "cpu", 0, cpu},
        {top, "cpu", NL_OBJ_PROCESSOR, cpu},
        {top, "cpu", NL_OBJ_PROCROOT, nullptr},
        {top, "cpu", NL_OBJ_PROCROOT | NL_OBJ_BUS, cpuRoot},
        {top, "cpu/isa", 0, isa},
        {top, "cpu/sigdump/dump", 0, dump},
        {top, "c*/INSTRUCTION", 0, instruction},
        {top, "c*/DATA", 0, cxData},
        // climbing through the enclosing modules and the holder of the roots
        {sub, "bus1", NL_OBJ_BUS, bus1},
        {sub, "local", NL_OBJ_BUS, local},
        {top, "top/cpu", 0, cpu},
        {sub, "top/sub/local", 0, local},
        // escapes put '/' into a level
        {top, "a\\/b/inner", 0, inner},
        {top, "a/b/inner", 0, nullptr},
        // enumeration values are a last level, matched exactly
        {top, "variant", 0, variant},
        {top, "variant/rv64", 0, rv64},
        {top, "variant/rv64/x", 0, nullptr},
        {top, "nothing", 0, nullptr},
        // scopes of other kinds
        {cpu, "isa", 0, isa},
        {cpu, "INSTRUCTION", 0, instruction},
        {cpuRoot, "", 0, cpuRoot},
        {cpuRoot, "INSTRUCTION", 0, nullptr},
        {instruction, "", 0, nullptr},
        {eth, "mtu", 0, nullptr},
        {bus1, "width", 0, width},
    };
    for (const Case &c : cases) {
        // Names the failing row. A null path is replaced by text because a std::string must not be
        // built from a null pointer.
        std::string label = std::string(nlObjectHierName(c.scope)) + " : " +
                            (c.path ? c.path : "(null)");
        EXPECT_EQ(opiObjectByName(c.scope, c.path, c.mask), c.expected) << label;
    }
    EXPECT_EQ(opiVoidByName(top, "cpu/isa", NL_OBJ_COMMAND), isa);
}

TEST_F(Lookup, EnumerationLevelsAreNeverGlobs) {
    // The star is taken literally, so "rv*" is an illegal value although it would match both
    // entries as a glob. This call must come first, since it uses up the single report for the
    // formal.
    std::string out = captureStdout([&] { EXPECT_EQ(opiObjectByName(top, "variant/rv*", 0), nullptr); });
    EXPECT_NE(out.find("OP_IU"), std::string::npos) << out;
    EXPECT_NE(out.find("Setting enumerated parameter 'variant' to the illegal value 'rv*'. Legal "
                       "values are:"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    rv32\n    rv64\n"), std::string::npos) << out;
    // reported once per formal
    out = captureStdout([&] { EXPECT_EQ(opiObjectByName(top, "variant/x", 0), nullptr); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(nlEnumByName(variant, "rv32"), rv32);
}

TEST_F(Lookup, PerListPatterns) {
    // A null pattern matches the first entry of the list, while a pattern that fits nothing gives
    // null.
    EXPECT_EQ(nlBusByName(nlModuleGetBusN(top), nullptr), bus1);
    EXPECT_EQ(nlBusByName(nlModuleGetBusN(top), "x*"), nullptr);
    EXPECT_EQ(nlProcessorByName(nlProcRootGetProcessorN(cpuRoot), "c?u"), cpu);
    EXPECT_EQ(nlProcRootByName(nlModuleGetProcRootN(top), "cp*"), cpuRoot);
    EXPECT_EQ(nlParamByName(params, nullptr), nlParamGetNext(params));
    // Single-list lookups compare against the whole name, so the slash needs no escape here,
    // unlike in a path.
    EXPECT_EQ(nlModuleByName(nlModuleGetModuleN(top), "a/b"), slashed);
}

TEST_F(Lookup, ProcessorByNameSuffix) {
    Platform q;
    nlModuleP m = q.root("m");
    // Ends in "cpu0" and stands first, but has no separator before that ending. A plain suffix
    // comparison would return it for "cpu0" in place of "top.cpu0".
    nlProcessorP decoy = q.processor(q.procRoot(m, "x"), "xcpu0");
    nlProcessorP dotted = q.processor(q.procRoot(m, "y"), "top.cpu0");
    nlProcessorP slashedCore = q.processor(q.procRoot(m, "z"), "sys/cpu1");
    // Lies in a child module, and the search from m does not descend into it, so "cpu2" is not
    // found.
    q.processor(q.procRoot(q.module(m, "child"), "c"), "cpu2");
    EXPECT_EQ(opiProcessorByName(m, "xcpu0"), decoy);
    EXPECT_EQ(opiProcessorByName(m, "cpu0"), dotted);
    EXPECT_EQ(opiProcessorByName(m, "cpu1"), slashedCore);
    EXPECT_EQ(opiProcessorByName(m, "cpu2"), nullptr);
    // A suffix must begin right after a '.' or '/', so part of a word does not match.
    EXPECT_EQ(opiProcessorByName(m, "pu0"), nullptr);
}

TEST_F(Lookup, CommandByName) {
    EXPECT_EQ(opiObjectCommandByName(cpu, "i*"), isa);
    // A processor root answers for its processor while it has just one.
    EXPECT_EQ(opiObjectCommandByName(cpuRoot, "isa"), isa);
    EXPECT_EQ(opiObjectCommandByName(sigdump, "dump"), dump);
    EXPECT_EQ(opiObjectCommandByName(top, "isa"), nullptr);
    // With a second processor the root can no longer tell which one is meant, so the same lookup
    // now gives null.
    p.processor(cpuRoot, "top/cpu_1");
    EXPECT_EQ(opiObjectCommandByName(cpuRoot, "isa"), nullptr);
}

TEST(LookupContainment, Masks) {
    // Agrees with the path table, where cpuRoot finds itself but not its own INSTRUCTION
    // connection.
    EXPECT_EQ(opiObjectCanContain(nlProcRootNewObject()), 0u);
    EXPECT_EQ(opiObjectCanContain(nlModuleNewObject()), 0x7fffffffu);
    EXPECT_EQ(opiObjectCanContain(nlProcessorNewObject()), 0x50c67df1u);
    EXPECT_EQ(opiObjectCanContain(nlFormalNewObject()), (nlObjectTypeMask)NL_OBJ_FORMALENUM);
    // A null object contains nothing, so the query may be made without checking the pointer first.
    EXPECT_EQ(opiObjectCanContain(nullptr), 0u);
}

} // namespace
