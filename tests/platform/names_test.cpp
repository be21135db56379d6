// Own names, naming parents and hierarchical names.
#include <gtest/gtest.h>

#include "platform/nl_names.h"
#include "platform_fixture.h"

namespace {

// Checks how a platform object gets its own name, which object counts as its parent in a path, and
// how the two combine into names such as "top/cpu/sigdump". The fixture builds one tree whose
// members must stay in this order, since later initialisers use earlier ones. The tests read names
// from that tree; those on the highest name and on aborts build their own objects. An unnamed
// module adds nothing to a path, and a core takes the level of its processor root instead of
// adding one below it.
struct Names : testing::Test {
    Platform p;
    nlModuleP top = p.root("top");
    nlModuleP unnamed = p.module(top, nullptr);
    nlModuleP sub = p.module(unnamed, "sub");
    nlBusP bus = p.bus(top, "b");
    nlFormalP busFormal = p.formal(bus, "width");
    nlProcRootP procRoot = p.procRoot(top, "cpu");
    nlProcessorP cpu = p.processor(procRoot, "top/cpu");
    nlBusPortConnP instruction = newChild(nlBusPortConnNewObject(), nlBusPortConnSetName, procRoot,
                                          "INSTRUCTION", nlProcRootAddBusPortConn);
    nlExtElabP sigdump =
        newChild(nlExtElabNewObject(), nlExtElabSetName, cpu, "sigdump", nlProcessorAddExtElab);
    nlProcRootP smp = p.procRoot(sub, "smp");
    nlProcessorP hart0 = p.processor(smp, "sub/smp_hart0");
    nlProcessorP anonymousCore = p.processor(smp, nullptr);
    nlBusP dotted = p.bus(p.module(top, "cpu.0"), "x");
};

TEST_F(Names, HierarchicalNames) {
    // The unnamed module vanishes from the path, so "sub" inside it reads "top/sub". The root
    // "cpu" and its core both read "top/cpu", and the unnamed core falls back to its root's name.
    struct Case {
        nlObjectP object;
        const char *expected;
    } cases[] = {
        {top, "top"},
        {unnamed, "top"},
        {sub, "top/sub"},
        {bus, "top/b"},
        {busFormal, "top/b/width"},
        {procRoot, "top/cpu"},
        {cpu, "top/cpu"},
        {instruction, "top/cpu/INSTRUCTION"},
        {sigdump, "top/cpu/sigdump"},
        {hart0, "top/sub/smp_hart0"},
        {anonymousCore, "top/sub/smp"},
        {p.holder, ""},
        {nullptr, "(null)"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(nlObjectHierName(c.object), c.expected) << c.expected;
        EXPECT_STREQ(opiObjectHierName(c.object), c.expected) << c.expected;
    }
}

// The stored name "top/cpu" yields "cpu", the part after the last slash. The core's naming parent
// is "top", which skips the processor root, while a port connection keeps the root as its parent.
TEST_F(Names, ProcessorsAreNamedByTheirCore) {
    EXPECT_STREQ(nlObjectName(cpu), "cpu");
    EXPECT_STREQ(opiProcessorName(hart0), "smp_hart0");
    EXPECT_STREQ(opiProcessorName(anonymousCore), "smp");
    EXPECT_EQ(nlGetParentForName(cpu), top);
    EXPECT_EQ(nlGetParentForName(instruction), procRoot);
    EXPECT_EQ(nlGetParentForName(p.holder), nullptr);
}

TEST_F(Names, LimitedNames) {
    EXPECT_STREQ(nlObjectLimitedHierName(busFormal, top), "b/width");
    EXPECT_STREQ(nlObjectLimitedHierName(busFormal, bus), "width");
    // "sub" is not above the formal, so nothing is cut and the full name comes back.
    EXPECT_STREQ(nlObjectLimitedHierName(busFormal, sub), "top/b/width");
    // The path of "sigdump" runs through the core, yet its processor root works as the limit too.
    EXPECT_STREQ(nlObjectLimitedHierName(sigdump, procRoot), "sigdump");
    EXPECT_STREQ(nlObjectLimitedHierName(sigdump, top), "cpu/sigdump");
    EXPECT_STREQ(nlObjectLimitedHierName(nullptr, top), "(null)");
}

TEST_F(Names, SafeNames) {
    // Both the slash and the dot of "top/cpu.0/x" become underscores.
    EXPECT_STREQ(opiObjectHierSCName(dotted), "top_cpu_0_x");
    EXPECT_STREQ(opiObjectHierSCName(top), "top");
}

TEST_F(Names, TemporaryNamesSurviveSixtyThreeMore) {
    const char *kept = nlObjectHierName(instruction);
    // The first name must outlive 63 later ones. Nothing here covers a 64th, so copy a name that
    // is kept longer.
    for (int i = 0; i < 63; i++) {
        nlObjectHierName(bus);
    }
    EXPECT_STREQ(kept, "top/cpu/INSTRUCTION");
}

TEST(NamesHighest, FirstNameGoingDown) {
    Platform p;
    EXPECT_EQ(nlHighestName(p.holder), nullptr);
    p.root("top");
    EXPECT_STREQ(nlHighestName(p.holder), "top");
    p.root("second");
    // Two roots leave no single highest name, hence null.
    EXPECT_EQ(nlHighestName(p.holder), nullptr);

    Platform q;
    nlModuleP anonymousRoot = q.root(nullptr);
    q.module(anonymousRoot, "inner");
    EXPECT_STREQ(nlHighestName(q.holder), "inner");
}

TEST(NamesDeath, KindsWithoutNameOrParentAbort) {
    nlObjectS odd{};
    // Two bits are set, which matches no single kind; such a tag gets an empty name and no parent
    // instead of an abort.
    odd.tag = 0x6;
    EXPECT_STREQ(nlObjectName(&odd), "");
    EXPECT_EQ(nlGetParentForName(&odd), nullptr);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlObjectName(nlApplicationNewObject());
        },
        testing::ExitedWithCode(1), "ABRT.*Abort reached. Object type 1 has no name");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlGetParentForName(nlNetMonitorNewObject());
        },
        testing::ExitedWithCode(1), "ABRT.*Abort reached. Object 2097152 has no parent");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlObjectHierName(nlPacketnetMonitorNewObject());
        },
        testing::ExitedWithCode(1), "Abort reached. Object 33554432 has no parent");
}

} // namespace
