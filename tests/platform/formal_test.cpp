// Formal constructors, groups, model specifications and parameter blocks.
#include <cstring>
#include <gtest/gtest.h>

#include "common/symtab.h"
#include "fake_platform_ext.h"
#include "platform/nl_formal.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "platform_fixture.h"

namespace {

// Checks how formals, the parameters an object declares, are built, queried and turned into values
// in a model's parameter block. Plain constructors are tried on bus, while model specifications
// travel from the fake vectors through nlProcessorCopyFormals to formals of cpu, and on through
// nlObjectFillParameterValueTable into a ModelBlock. The members initialise in declaration order,
// so top must precede bus and cpuRoot, and cpuRoot must precede cpu. The fake vectors are globals
// shared between tests; SetUp clears them so that overrides or specifications of one test do not
// reach the next.
struct Formals : testing::Test {
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP bus = p.bus(top, "bus1");
    nlProcRootP cpuRoot = p.procRoot(top, "cpu");
    nlProcessorP cpu = p.processor(cpuRoot, "top/cpu");
    void SetUp() override { fakeReset(); }
};

// Walks the object's sibling list from its first formal, so the result shows the order of the list
// as well as its content. An object without formals gives an empty vector.
std::vector<std::string> formalNames(nlObjectP object) {
    std::vector<std::string> names;
    for (nlFormalP f = nlObjectFormalN(object); f; f = nlFormalGetNext(f)) {
        names.push_back(f->name);
    }
    return names;
}

TEST_F(Formals, ConstructorsAppendWithTheirFields) {
    // The argument after the description is the group, null for none. The default and then the
    // system flag follow it here; the string constructor takes a maximum length between the two.
    nlFormalP b = nlObjectFormalBoolNew(bus, "fast", "go fast", nullptr, true, false);
    nlFormalP s = nlObjectFormalStringNew(bus, "file", "a file", nullptr, "x.log", 8, true);
    nlFormalP e = nlObjectFormalEndianNew(bus, "endian", "order", nullptr, false);
    EXPECT_EQ(formalNames(bus), (std::vector<std::string>{"fast", "file", "endian"}));
    EXPECT_EQ(b->type, NL_PARAM_BOOL);
    EXPECT_TRUE(opiFormalBoolDefaultValue(b));
    EXPECT_STREQ(opiFormalDescription(b), "go fast");
    EXPECT_FALSE(opiFormalSystem(b));
    EXPECT_TRUE(opiFormalSystem(s));
    EXPECT_STREQ(opiFormalStringDefaultValue(s), "x.log");
    EXPECT_EQ(opiFormalStringMaxLength(s), 8u);
    // A query meant for another type answers with a neutral value, 0 or null, instead of ending
    // the program.
    EXPECT_EQ(opiFormalStringMaxLength(b), 0u);
    EXPECT_EQ(opiFormalStringDefaultValue(b), nullptr);
    EXPECT_STREQ(opiFormalTypeString(e), "Endian");
    EXPECT_EQ(b->parent, bus);
    EXPECT_EQ(b->rootModule, top);
    EXPECT_STREQ(nlObjectHierName(b), "top/bus1/fast");
}

TEST_F(Formals, LimitsAreKeptOnlyWhenTheyDiffer) {
    // Equal limits mean no limits, so a default of 5 is accepted against 0 and 0.
    nlFormalP none = nlObjectFormalInt32New(bus, "n", "", nullptr, 5, 0, 0, false);
    // The equal pair 7 and 7 is dropped too: it reads back as 0 and 0, and the default 9 is not
    // held to it.
    nlFormalP same = nlObjectFormalUns64New(bus, "u", "", nullptr, 9, 7, 7, false);
    nlFormalP ranged = nlObjectFormalUns32New(bus, "r", "", nullptr, 8, 1, 64, false);
    // The double constructor takes its system flag before the default and the limits, unlike the
    // integer ones.
    nlFormalP d = nlObjectFormalDoubleNew(bus, "d", "", nullptr, false, 0.5, 0, 1);
    // Starting from -1 shows that the query really writes its zeros.
    int32_t imin = -1, imax = -1, idflt = -1;
    ASSERT_TRUE(opiFormalInt32Limits(none, &imin, &imax, &idflt));
    EXPECT_EQ(imin, 0);
    EXPECT_EQ(imax, 0);
    EXPECT_EQ(idflt, 5);
    uint64_t lmin = 1, lmax = 1, ldflt = 0;
    ASSERT_TRUE(opiFormalUns64Limits(same, &lmin, &lmax, &ldflt));
    EXPECT_EQ(lmin, 0u);
    EXPECT_EQ(lmax, 0u);
    EXPECT_EQ(ldflt, 9u);
    uint32_t umin = 0, umax = 0, udflt = 0;
    ASSERT_TRUE(opiFormalUns32Limits(ranged, &umin, &umax, &udflt));
    EXPECT_EQ(umin, 1u);
    EXPECT_EQ(umax, 64u);
    EXPECT_EQ(udflt, 8u);
    double dmin = 0, dmax = 0, ddflt = 0;
    // Asking for the limits of another type returns false, so callers must test the result before
    // using the outputs.
    EXPECT_FALSE(opiFormalInt32Limits(d, &imin, &imax, &idflt));
    ASSERT_TRUE(opiFormaldoubleLimits(d, &dmin, &dmax, &ddflt));
    EXPECT_EQ(dmax, 1.0);
    EXPECT_EQ(ddflt, 0.5);
}

// EXPECT_EXIT runs its statement in a child process, so a formal that fails there leaves bus
// unchanged here. It matches against stderr alone, hence the stdoutToStderr call before each fatal
// constructor.
TEST_F(Formals, InconsistentFormalsAreFatal) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlObjectFormalUns32New(bus, "width", "", nullptr, 0, 1, 64, false);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_FBI\\) Error setting a formal parameter 'width': default < min");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlObjectFormalInt64New(bus, "depth", "", nullptr, 100, 0, 64, false);
        },
        testing::ExitedWithCode(1), "OP_FBI.*'depth': default > max");
    // The default 1 also lies below the minimum 2, yet the message is about the limits themselves:
    // max 0 against min 2 is reported ahead of any default error.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlObjectFormalDoubleNew(bus, "ratio", "", nullptr, false, 1, 2, 0);
        },
        testing::ExitedWithCode(1), "OP_FBI.*'ratio': max < min");
    // Made outside the child so that the name is already taken when the child starts. The second
    // formal has another type, which shows that the name alone decides what counts as a duplicate.
    nlObjectFormalBoolNew(bus, "twice", "", nullptr, false, false);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlObjectFormalPtrNew(bus, "twice", "", nullptr, false);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_MF\\) Specifying formal 'twice' more than once on 'top/bus1'");
}

TEST_F(Formals, GroupsAreSharedInTheOrderFirstNamed) {
    nlObjectFormalBoolNew(bus, "a", "", "trace", false, false);
    nlObjectFormalBoolNew(bus, "b", "", "debug", false, false);
    // The name "trace" was used by "a", so "c" joins that group and adds no third one; the walk
    // below ends after two.
    nlFormalP c = nlObjectFormalBoolNew(bus, "c", "", "trace", false, false);
    nlFormalP d = nlObjectFormalBoolNew(bus, "d", "", nullptr, false, false);
    nlFormalGroupP first = opiObjectFormalGroupNext(bus, nullptr);
    ASSERT_NE(first, nullptr);
    nlFormalGroupP second = opiObjectFormalGroupNext(bus, first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(opiObjectFormalGroupNext(bus, second), nullptr);
    EXPECT_STREQ(opiFormalGroupName(first), "trace");
    EXPECT_STREQ(opiFormalGroupName(second), "debug");
    EXPECT_EQ(opiFormalGroup(c), first);
    EXPECT_EQ(opiFormalGroup(d), nullptr);
    // A group also keeps a symbol table from formal name to formal, which has to follow the
    // formals when they are destroyed.
    EXPECT_EQ(symbolValue(symbolFind(static_cast<symbolTableP>(first->names), "c")), c);
}

TEST_F(Formals, EnumerationValuesAndDefault) {
    nlFormalP mode = nlObjectFormalEnumNew(bus, "mode", "", nullptr, false);
    // Without values there is no default. The first value added, "slow", then serves as the
    // default until nlObjectFormalEnumSetDefault picks another.
    EXPECT_EQ(opiFormalEnumDefault(mode), nullptr);
    nlFormalEnumP slow = nlFormalEnumValueNew(mode, "slow", 3, "careful");
    nlFormalEnumP fast = nlFormalEnumValueNew(mode, "fast", 7, "quick");
    EXPECT_EQ(opiFormalEnumNext(mode, nullptr), slow);
    EXPECT_EQ(opiFormalEnumNext(mode, slow), fast);
    EXPECT_EQ(opiFormalEnumNext(mode, fast), nullptr);
    EXPECT_EQ(opiFormalEnumDefault(mode), slow);
    EXPECT_STREQ(nlFormalDefaultStringValue(mode), "slow");
    nlObjectFormalEnumSetDefault(mode, fast);
    EXPECT_EQ(opiFormalEnumDefault(mode), fast);
    EXPECT_EQ(fast->parent, mode);
    EXPECT_STREQ(opiFormalEnumDescription(fast), "quick");
    nlFormalP flag = nlObjectFormalBoolNew(bus, "flag", "", nullptr, false, false);
    // Reading enumeration values of a boolean formal gives null, whereas setting an enumeration
    // default on it aborts.
    EXPECT_EQ(opiFormalEnumNext(flag, nullptr), nullptr);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlObjectFormalEnumSetDefault(flag, fast);
        },
        testing::ExitedWithCode(1), "Abort reached. Wrong type of formal");
}

TEST_F(Formals, DefaultsAsText) {
    // The numbers sit where a wrong conversion would show: 4000000000 does not fit a signed 32-bit
    // integer, and ~0ull would print as -1 if taken as signed. Doubles come out in exponent form
    // with six decimals.
    struct Case {
        nlFormalP formal;
        const char *text;
    } cases[] = {
        {nlObjectFormalBoolNew(bus, "b", "", nullptr, true, false), "T"},
        {nlObjectFormalInt32New(bus, "i", "", nullptr, -4, 0, 0, false), "-4"},
        {nlObjectFormalInt64New(bus, "l", "", nullptr, -5, 0, 0, false), "-5"},
        {nlObjectFormalUns32New(bus, "u", "", nullptr, 4000000000u, 0, 0, false), "4000000000"},
        {nlObjectFormalUns64New(bus, "q", "", nullptr, ~0ull, 0, 0, false), "18446744073709551615"},
        {nlObjectFormalDoubleNew(bus, "d", "", nullptr, false, 0.25, 0, 0), "2.500000e-01"},
        {nlObjectFormalStringNew(bus, "s", "", nullptr, "text", 0, false), "text"},
        {nlObjectFormalEndianNew(bus, "e", "", nullptr, false), "none"},
        {nlObjectFormalPtrNew(bus, "p", "", nullptr, false), "0x0"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(nlFormalDefaultStringValue(c.formal), c.text) << c.formal->name;
    }
    // A string formal without a default yields null, not an empty text, so callers have to handle
    // both.
    EXPECT_EQ(nlFormalDefaultStringValue(
                  nlObjectFormalStringNew(bus, "n", "", nullptr, nullptr, 0, false)),
              nullptr);
}

TEST_F(Formals, ProcessorLooksOutwardsAndProcRootLooksIn) {
    nlFormalP own = nlObjectFormalBoolNew(cpu, "own", "", nullptr, false, false);
    nlFormalP shared = nlObjectFormalBoolNew(cpuRoot, "mips", "", nullptr, false, true);
    // The same name may exist on the processor and on its root. Each lookup tries the object it
    // was given first, so cpu finds its own formal and cpuRoot finds this one.
    nlFormalP both = nlObjectFormalBoolNew(cpuRoot, "own", "", nullptr, false, true);
    EXPECT_EQ(opiObjectFormalByName(cpu, "own"), own);
    EXPECT_EQ(opiObjectFormalByName(cpu, "mips"), shared);
    EXPECT_EQ(opiObjectFormalByName(cpuRoot, "own"), both);
    nlFormalP model = nlObjectFormalBoolNew(cpu, "model", "", nullptr, false, false);
    // The root has no "model", so the search goes on to its processor. A bus has no such second
    // place to look, and a null object finds nothing.
    EXPECT_EQ(opiObjectFormalByName(cpuRoot, "model"), model);
    EXPECT_EQ(opiObjectFormalByName(bus, "model"), nullptr);
    EXPECT_EQ(opiObjectFormalByName(nullptr, "model"), nullptr);
}

// A model's parameter block and its specifications.
struct ModelBlock {
    uint8_t fast;
    // Set flag of fast: becomes 1 when a value is given from outside and stays untouched when the
    // default is used.
    uint8_t fastSet;
    // Receives 1 for big and 0 for little; an endian formal left at none does not write it.
    uint8_t order;
    uint8_t orderSet;
    int32_t count;
    uint32_t width;
    // Receives the number of the chosen enumeration entry, not its index: "fast" is entry 1 of
    // modes and is stored as 2.
    uint32_t mode;
    int64_t offset;
    uint64_t size;
    double rate;
    const char *name;
    void *handle;
    uint8_t nameSet;
};

// The entry with a null name ends the list, so new values must go before it.
vmiEnumParameter modes[] = {
    {"slow", 1, 0, "careful", nullptr},
    {"fast", 2, 0, "quick", nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
// Shared by the width and mode specifications, whose formals then belong to the group "tuning".
vmiParameterGroup tuning = {"tuning"};

// The specification starts zeroed, so group, default and limits are empty unless ModelSpecs fills
// them. A setOffset of 0 stands for no set flag: that offset is the byte of fast, which the
// override test expects to stay 0 although width and mode are given.
vmiParamSpec spec(const char *name, uint32_t type, uint32_t offset, uint32_t setOffset = 0) {
    vmiParamSpec s{};
    s.name = name;
    s.type = type;
    s.valueOffset = offset;
    s.setOffset = setOffset;
    s.description = "from the model";
    return s;
}

// Holds a specification for each field of ModelBlock that carries a value, tied to it by offsetof.
// The fake vectors store pointers to these members, so an instance must live until the copying is
// done.
struct ModelSpecs {
    vmiParamSpec fast =
        spec("fast", VMI_PT_BOOL, offsetof(ModelBlock, fast), offsetof(ModelBlock, fastSet));
    vmiParamSpec order =
        spec("order", VMI_PT_ENDIAN, offsetof(ModelBlock, order), offsetof(ModelBlock, orderSet));
    vmiParamSpec count = spec("count", VMI_PT_INT32, offsetof(ModelBlock, count));
    vmiParamSpec width = spec("width", VMI_PT_UNS32, offsetof(ModelBlock, width));
    vmiParamSpec mode = spec("mode", VMI_PT_ENUM, offsetof(ModelBlock, mode));
    vmiParamSpec offset = spec("offset", VMI_PT_INT64, offsetof(ModelBlock, offset));
    vmiParamSpec size = spec("size", VMI_PT_UNS64, offsetof(ModelBlock, size));
    vmiParamSpec rate = spec("rate", VMI_PT_DOUBLE, offsetof(ModelBlock, rate));
    vmiParamSpec name =
        spec("name", VMI_PT_STRING, offsetof(ModelBlock, name), offsetof(ModelBlock, nameSet));
    vmiParamSpec handle = spec("handle", VMI_PT_PTR, offsetof(ModelBlock, handle));
    // Type 10 produces no formal and no error: all() hands over eleven specifications and the
    // copying test expects ten names.
    vmiParamSpec unknown = spec("future", 10, 0);
    // Fills the type-specific part of each specification after the members exist. Integer and
    // double triples read default, minimum, maximum, so width gets 32 within 8 to 64, and a pair
    // of zeros leaves offset and size unlimited.
    ModelSpecs() {
        fast.u.boolParam.defaultValue = 1;
        count.u.int32Param = {-3, -10, 10};
        width.u.uns32Param = {32, 8, 64};
        width.group = &tuning;
        mode.u.enumParam = {modes, &modes[1]};
        mode.group = &tuning;
        offset.u.int64Param = {-1, 0, 0};
        size.u.uns64Param = {4096, 0, 0};
        rate.u.doubleParam = {1.5, 0, 0};
        name.u.stringParam.defaultValue = "model";
    }
    // The order given here becomes the order of the formals on the processor.
    std::vector<const vmiParamSpec *> all() {
        return {&fast, &order, &count, &width,  &mode,   &offset,
                &size, &rate,  &name,  &handle, &unknown};
    }
};

TEST_F(Formals, ModelSpecificationsBecomeFormals) {
    ModelSpecs s;
    fakeProcessorSpecs = s.all();
    nlProcessorCopyFormals(cpu, nullptr, nullptr, false);
    EXPECT_EQ(formalNames(cpu),
              (std::vector<std::string>{"fast", "order", "count", "width", "mode", "offset", "size",
                                        "rate", "name", "handle"}));
    nlFormalP width = opiObjectFormalByName(cpu, "width");
    EXPECT_EQ(width->type, NL_PARAM_UNS32);
    // Model formals are not system formals; filling the block and destroying model formals both
    // depend on this flag.
    EXPECT_FALSE(width->system);
    EXPECT_EQ(width->valueOffset, offsetof(ModelBlock, width));
    EXPECT_STREQ(opiFormalGroupName(opiFormalGroup(width)), "tuning");
    uint32_t min = 0, max = 0, dflt = 0;
    opiFormalUns32Limits(width, &min, &max, &dflt);
    EXPECT_EQ(min, 8u);
    EXPECT_EQ(max, 64u);
    EXPECT_EQ(dflt, 32u);
    nlFormalP mode = opiObjectFormalByName(cpu, "mode");
    EXPECT_STREQ(opiFormalEnumDefault(mode)->name, "fast");
    EXPECT_STREQ(opiFormalEnumNext(mode, nullptr)->description, "careful");
    EXPECT_EQ(opiObjectFormalByName(cpu, "fast")->setOffset, offsetof(ModelBlock, fastSet));
}

TEST_F(Formals, TheFirstPassHasNoGroups) {
    ModelSpecs s;
    fakeProcessorPreSpecs = {&s.width};
    // The last argument true selects fakeProcessorPreSpecs. The width specification does name a
    // group, so the null results below show that this pass drops it.
    nlProcessorCopyFormals(cpu, nullptr, nullptr, true);
    EXPECT_EQ(opiFormalGroup(opiObjectFormalByName(cpu, "width")), nullptr);
    EXPECT_EQ(nlObjectFormalGroupN(cpu), nullptr);
}

TEST_F(Formals, LibrariesAndComponentsCopyWithGroups) {
    ModelSpecs s;
    nlExtElabP elab =
        newChild(nlExtElabNewObject(), nlExtElabSetName, cpu, "sigdump", nlProcessorAddExtElab);
    fakeInterceptSpecs = {&s.width, &s.fast};
    nlExtElabCopyFormals(elab, nullptr, nullptr);
    EXPECT_EQ(formalNames(elab), (std::vector<std::string>{"width", "fast"}));
    nlMMCP mmc = newChild(nlMMCNewObject(), nlMMCSetName, top, "cache", nlModuleAddMMC);
    fakeMMCSpecs = {&s.mode};
    nlMMCCopyFormals(mmc, nullptr);
    EXPECT_STREQ(opiFormalGroupName(opiFormalGroup(opiObjectFormalByName(mmc, "mode"))), "tuning");
}

TEST_F(Formals, FillingTheBlockFromDefaults) {
    ModelSpecs s;
    fakeProcessorSpecs = s.all();
    nlProcessorCopyFormals(cpu, nullptr, nullptr, false);
    // A system formal at offset 0 must be skipped. If it were written, its 32-bit zero would wipe
    // fast, fastSet, order and orderSet, the first four bytes of the block.
    nlObjectFormalUns32New(cpu, "system", "", nullptr, 0, 0, 0, true)->valueOffset = 0;
    ModelBlock block;
    // The pattern tells an untouched byte from one written as 0 or 1, which a zeroed block could
    // not do.
    memset(&block, 0xee, sizeof block);
    nlObjectFillParameterValueTable(cpu, &block);
    EXPECT_EQ(block.fast, 1);
    EXPECT_EQ(block.fastSet, 0xee) << "set flags are written only for given values";
    EXPECT_EQ(block.order, 0xee) << "an endian value of none leaves the byte alone";
    EXPECT_EQ(block.count, -3);
    EXPECT_EQ(block.width, 32u);
    EXPECT_EQ(block.mode, 2u);
    EXPECT_EQ(block.offset, -1);
    EXPECT_EQ(block.size, 4096u);
    EXPECT_EQ(block.rate, 1.5);
    EXPECT_STREQ(block.name, "model");
    EXPECT_EQ(block.handle, nullptr);
    EXPECT_EQ(block.nameSet, 0xee);
}

TEST_F(Formals, FillingTheBlockFromOverridesAndParameters) {
    ModelSpecs s;
    fakeProcessorSpecs = s.all();
    nlProcessorCopyFormals(cpu, nullptr, nullptr, false);
    // Overrides are matched by hierarchical object name and formal name. The last entry reaches
    // cpu through a glob, and its "slow" is stored as 1 where the default would give 2.
    fakeOverrides = {{"top/cpu", "fast", "off"},
                     {"top/cpu", "order", "big"},
                     {"top/cpu", "name", "given"},
                     {"*", "mode", "slow"}};
    // The first call starts the parameter list and the second extends it. The list hangs on
    // cpuRoot, not on cpu, so the processor's values are also taken from its root.
    nlParamP list = opiParamUns32Set(nullptr, "width", 48);
    // A parameter may have another type than its formal: the text "2.5" is converted for the
    // double field.
    opiParamStringSet(list, "rate", "2.5");
    nlParamParentSet(list, cpuRoot, top);
    cpuRoot->params = list;
    ModelBlock block;
    memset(&block, 0, sizeof block);
    nlObjectFillParameterValueTable(cpu, &block);
    EXPECT_EQ(block.fast, 0);
    EXPECT_EQ(block.fastSet, 1);
    EXPECT_EQ(block.order, 1) << "big";
    EXPECT_EQ(block.orderSet, 1);
    EXPECT_EQ(block.width, 48u);
    EXPECT_EQ(block.rate, 2.5);
    EXPECT_EQ(block.mode, 1u);
    EXPECT_STREQ(block.name, "given");
    EXPECT_EQ(block.nameSet, 0) << "strings never set their flag";
    // Fills the same block again, so order has to change from 1 to 0: little is written, unlike
    // none.
    fakeOverrides = {{"top/cpu", "order", "little"}};
    nlObjectFillParameterValueTable(cpu, &block);
    EXPECT_EQ(block.order, 0);
}

TEST_F(Formals, DestroyingModelFormalsKeepsSystemOnes) {
    ModelSpecs s;
    nlObjectFormalBoolNew(cpu, "trace", "", "trace", false, true);
    fakeProcessorSpecs = {&s.width, &s.mode};
    nlProcessorCopyFormals(cpu, nullptr, nullptr, false);
    // A second system formal behind the model's ones makes the removal cut out the middle of the
    // list.
    nlObjectFormalBoolNew(cpu, "late", "", nullptr, false, true);
    nlObjectDestroyModelFormals(cpu);
    EXPECT_EQ(formalNames(cpu), (std::vector<std::string>{"trace", "late"}));
    // The inner call yields "trace", the first group made, and the outer one the group after it.
    // Groups outlive the formals that were in them.
    nlFormalGroupP tuningGroup =
        opiObjectFormalGroupNext(cpu, opiObjectFormalGroupNext(cpu, nullptr));
    ASSERT_NE(tuningGroup, nullptr);
    // The name must leave the group's table along with the formal, or a later lookup would return
    // a destroyed object.
    EXPECT_EQ(symbolFind(static_cast<symbolTableP>(tuningGroup->names), "width"), nullptr);
    // Copying again succeeds because the old names are free; otherwise "width" would be a fatal
    // duplicate. The new formals go behind "late".
    nlProcessorCopyFormals(cpu, nullptr, nullptr, false);
    EXPECT_EQ(formalNames(cpu), (std::vector<std::string>{"trace", "late", "width", "mode"}));
}

} // namespace
