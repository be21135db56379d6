// Built-in formals and the flag words made from them.
#include <gtest/gtest.h>

#include "fake_platform_ext.h"
#include "platform/nl_builtin.h"
#include "platform/nl_formal.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"
#include "platform_fixture.h"

namespace {

// Sets an environment variable for the life of the object (none of these is set in tests).
struct ScopedEnv {
    // The object keeps the pointer it was given and not a copy of the text, so the name must
    // outlive it; the string literals passed here do.
    const char *name;
    ScopedEnv(const char *n, const char *value) : name(n) { setenv(n, value, 1); }
    // The variable is removed rather than put back to an earlier value, which is right only while
    // nothing else sets it.
    ~ScopedEnv() { unsetenv(name); }
};

struct Builtins : testing::Test {
    // Members are built in the order declared, so the platform must come first, then the root
    // module, then the processor root that the processor hangs from. All of them exist before
    // SetUp resets the fakes.
    Platform p;
    nlModuleP top = p.root("top");
    nlProcRootP cpuRoot = p.procRoot(top, "cpu");
    nlProcessorP cpu = p.processor(cpuRoot, "top/cpu");
    void SetUp() override { fakeReset(); }
};

// Walks the object's own list of formals and returns its length. On the way it checks that each
// one is marked as a system formal; a failed check is reported by name but does not stop the walk.
uint32_t count(nlObjectP object) {
    uint32_t n = 0;
    for (nlFormalP f = nlObjectFormalN(object); f; f = nlFormalGetNext(f)) {
        EXPECT_TRUE(f->system) << f->name;
        n++;
    }
    return n;
}

TEST_F(Builtins, RootFormals) {
    nlRootModuleBuiltinFormals(top);
    EXPECT_EQ(count(top), 45u + 25u);
    EXPECT_STREQ(nlObjectFormalN(top)->name, "debugpseconstructors");
    nlFormalP quantum = opiObjectFormalByName(top, "quantum");
    ASSERT_NE(quantum, nullptr);
    double min, max, dflt;
    ASSERT_TRUE(opiFormaldoubleLimits(quantum, &min, &max, &dflt));
    // This compares doubles exactly, so the default has to be stored as the same double that the
    // literal 0.001 gives, with no scaling in between.
    EXPECT_EQ(dflt, 0.001);
    EXPECT_EQ(max, 100);
    EXPECT_STREQ(opiFormalGroupName(opiFormalGroup(quantum)), "scheduling");
    EXPECT_EQ(opiFormalStringMaxLength(opiObjectFormalByName(top, "logfile")), 1024u);
    uint32_t umin, umax, udflt;
    ASSERT_TRUE(
        opiFormalUns32Limits(opiObjectFormalByName(top, "parallelthreads"), &umin, &umax, &udflt));
    // Equal limits are how a formal without a range is told apart, whatever the common value is.
    EXPECT_EQ(umin, umax) << "no range";
    EXPECT_STREQ(opiFormalDescription(opiObjectFormalByName(top, "remotedebugport")),
                 "The simulator will allow a connection to this port by an RSP capable debugger. "
                 "If the port number is zero, a port will be chosen from the host pool");
    // With the check of the first name above, finding the last one pins both ends of the list, so
    // formals added before or after the present ones show up here.
    nlFormalP last = nullptr;
    for (nlFormalP f = nlObjectFormalN(top); f; f = nlFormalGetNext(f)) {
        last = f;
    }
    EXPECT_STREQ(last->name, "tavlincommands");
}

TEST_F(Builtins, OnlyRootsGetRootFormals) {
    nlModuleP sub = p.module(top, "sub");
    // The call ends the process, so it runs in a child. Death tests match only stderr, hence the
    // redirection before the call.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlRootModuleBuiltinFormals(sub);
        },
        testing::ExitedWithCode(1), "Abort reached. Applying builtins to non-root module");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlModuleBoolsUpdate(sub);
        },
        testing::ExitedWithCode(1), "Abort reached. Getting builtins from non-root module");
}

TEST_F(Builtins, RootFlagsWord) {
    nlRootModuleBuiltinFormals(top);
    // One bit is set even with every formal at its default, and the same word is both returned and
    // stored in the root's record.
    EXPECT_EQ(nlModuleBoolsUpdate(top), 1ull << 38);
    EXPECT_EQ(top->rootData->flags, 1ull << 38);
    // The formals exist already when the overrides are set, so values are looked up at each update
    // and not when the formals are made. Both "1" and "on" count as true.
    fakeOverrides = {
        {"top", "olmmode", "1"}, {"top", "showbuses", "1"}, {"top", "stoponcontrolc", "on"}};
    uint64_t flags = nlModuleBoolsUpdate(top);
    EXPECT_EQ(flags, (1ull << 38) | (1ull << 26) | (1ull << 1)) << "showbuses sets no bit";
    // The mode is asked of the processor although the override was given for the root module.
    EXPECT_TRUE(nlObjectModeIsOLM(cpu));
    EXPECT_FALSE(nlObjectModeIsOP(cpu));
    // With the overrides gone, the next update must lose bits 26 and 1 again: the word is computed
    // afresh, not added to.
    fakeOverrides.clear();
    {
        // The block ends the variable's life, so bit 5 is not in the word expected from the next
        // block.
        ScopedEnv env("CORVANE_PRINT_FORMALS", "1");
        EXPECT_EQ(nlModuleBoolsUpdate(top), (1ull << 38) | (1ull << 5));
    }
    {
        ScopedEnv env("CORVANE_HTTP", "1");
        EXPECT_EQ(nlModuleBoolsUpdate(top), (1ull << 38) | (1ull << 57));
    }
}

TEST_F(Builtins, ProcessorFormals) {
    nlProcessorBuiltinFormals(top, cpuRoot);
    EXPECT_EQ(count(cpuRoot), 14u + 9u);
    nlFormalP exitmode = opiObjectFormalByName(cpuRoot, "exitmode");
    EXPECT_STREQ(opiFormalEnumDefault(exitmode)->name, "first");
    EXPECT_EQ(opiObjectParamEnumValue(cpu, "exitmode", nullptr), 0u);
    uint32_t min, max, dflt;
    // The formals were added to the processor root, yet the lookup starts at the processor: it
    // reaches those of its root too.
    opiFormalUns32Limits(opiObjectFormalByName(cpu, "addrbits"), &min, &max, &dflt);
    EXPECT_EQ(min, 1u);
    EXPECT_EQ(max, 64u);
    EXPECT_EQ(dflt, 1u);
    nlPELBuiltinFormals(cpu);
    EXPECT_EQ(count(cpu), 16u);
    nlFormalP maxinstructions = opiObjectFormalByName(cpu, "maxinstructions");
    EXPECT_STREQ(opiFormalGroupName(opiFormalGroup(maxinstructions)), "simulate");
    // The default is the largest 64-bit value, all bits set.
    EXPECT_EQ(opiObjectParamUns64Value(cpu, "maxinstructions", nullptr), ~0ull);
    nlLeafBuiltinFormals(cpu);
    EXPECT_EQ(opiObjectParamUns64Value(cpu, "startaddress", nullptr), 0u);
}

TEST_F(Builtins, SimulationAttributes) {
    nlProcessorBuiltinFormals(top, cpuRoot);
    nlPELBuiltinFormals(cpu);
    // Without overrides both getters give the same word and leave the root's flags alone.
    EXPECT_EQ(nlProcessorSimAttrsGet(cpu), 0x200000u);
    EXPECT_EQ(nlProcRootSimAttrsGet(cpuRoot), 0x200000u);
    EXPECT_EQ(top->rootData->flags, 0u);
    fakeOverrides = {{"top/cpu", "traceshowicount", "1"},
                     {"top/cpu", "loadphysical", "1"},
                     {"top/cpu", "enabletools", "1"}};
    // Each getter picks up its own share of the overrides. This one adds 0x20 to 0x200000, and the
    // processor root's getter below adds 0x2000000.
    EXPECT_EQ(nlProcessorSimAttrsGet(cpu), 0x200020u);
    // The getters also set bits in the root's flags as a side effect, so this check has to come
    // before the next getter adds 0x40000000.
    EXPECT_EQ(top->rootData->flags, 1ull << 52);
    EXPECT_EQ(nlProcRootSimAttrsGet(cpuRoot), 0x2200000u);
    EXPECT_EQ(top->rootData->flags, (1ull << 52) | 0x40000000u);
    fakeOverrides.clear();
    // The getters only add to the root's flags here, so the bits from above must be cleared by
    // hand before bit 52 can be tested again.
    top->rootData->flags = 0;
    ScopedEnv env("CORVANE_DBG_TRACE", "1");
    EXPECT_EQ(nlProcessorSimAttrsGet(cpu), 0x200008u);
    EXPECT_EQ(top->rootData->flags, 1ull << 52);
}

TEST_F(Builtins, OtherKinds) {
    nlModuleP sub = p.module(top, "sub");
    nlModuleBuiltinFormals(sub);
    EXPECT_STREQ(nlObjectFormalN(sub)->name, "diagnosticlevel");
    nlBusP bus = p.bus(top, "bus");
    nlBusBuiltinFormals(bus);
    EXPECT_EQ(nlObjectFormalN(bus)->type, NL_PARAM_BOOL);
    nlPacketnetP net =
        newChild(nlPacketnetNewObject(), nlPacketnetSetName, top, "eth", nlModuleAddPacketnet);
    nlPacketnetBuiltinFormals(net);
    EXPECT_EQ(count(net), 2u);
    nlPeripheralP uart =
        newChild(nlPeripheralNewObject(), nlPeripheralSetName, top, "uart", nlModuleAddPeripheral);
    nlPeripheralBuiltinFormals(uart);
    EXPECT_EQ(count(uart), 4u);
    nlMMCP mmc = newChild(nlMMCNewObject(), nlMMCSetName, top, "cache", nlModuleAddMMC);
    nlMMCBuiltinFormals(mmc);
    EXPECT_STREQ(nlObjectFormalN(mmc)->name, "transparent");
}

} // namespace
