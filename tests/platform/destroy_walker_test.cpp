// Destruction of platforms with their notifiers, the formals listing in its three styles, the
// instance qualifiers and the object tree dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nl_names.h"
#include "fake_build_ext.h"
#include "platform/nl_build.h"
#include "platform/op.h"
#include "platform_fixture.h"

namespace {

struct Destroy : testing::Test {
    void SetUp() override { fakeBuildReset(); }
    void TearDown() override {
        // The notifiers outlast the test that set them. They are taken away before the reset so
        // that no later destruction calls recordModule.
        opSessionDestFnSet(nullptr, nullptr);
        fakeBuildReset();
    }
};

// The callback is a plain function and can reach only file-level data. The fixture does not empty
// the list, so each test that uses it does.
std::vector<std::string> notified;

void recordModule(nlObjectP object, void *user) {
    // The user pointer carries a word that is put before the object's name, giving entries such as
    // "module aa". A null name becomes "-", as a std::string cannot be made from a null pointer.
    notified.push_back(std::string(static_cast<const char *>(user)) + " " +
                       (opObjectName(object) ? opObjectName(object) : "-"));
}

TEST_F(Destroy, ModuleNotifierSeesEveryModuleRootLast) {
    notified.clear();
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    nlModuleP a = opModuleNew(root, nullptr, "a", nullptr, nullptr);
    opModuleNew(a, nullptr, "aa", nullptr, nullptr);
    opModuleNew(root, nullptr, "b", nullptr, nullptr);
    // The bus must leave no entry in the list, since only the module notifier is set.
    opBusNew(root, "bus", 32, nullptr, nullptr);
    nlDestNotifiers notifiers = {};
    notifiers.module = recordModule;
    // The cast is needed because the user pointer is not const; recordModule only reads the text.
    opSessionDestFnSet(&notifiers, const_cast<char *>("module"));
    // False means that the platform was destroyed.
    EXPECT_FALSE(opRootModuleDelete(root));
    // Children come before their parent, and siblings in the order they were made: "aa" goes
    // before "a", then "b", then the root.
    EXPECT_EQ(notified,
              (std::vector<std::string>{"module aa", "module a", "module b", "module top"}));
    EXPECT_FALSE(nlModuleGetModuleN(fakeBuild.holder));
    EXPECT_TRUE(fakeBuildCalled("schedRootFree"));
    EXPECT_TRUE(fakeBuildCalled("domainsFinish"));
    EXPECT_TRUE(fakeBuildCalled("dictionariesDeleteAll"));
    EXPECT_FALSE(opRootModuleDelete(
        opModuleNew(opRootModuleNew(nullptr, "r2", nullptr), nullptr, "plain", nullptr, nullptr)))
        << "0 for a module without root record";
}

TEST_F(Destroy, ProcessorsGoWithTheirPlatform) {
    FakeModel model;
    fakeBuild.models["/m/p.so"] = &model;
    notified.clear();
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    nlProcessorP processor = opProcessorNew(root, "/m/p.so", "cpu", nullptr, nullptr);
    // The fake core is fetched now because the processor that leads to it is gone after the
    // deletion, while its flags are still read then.
    FakeProcessor *core = fakeProcessor(static_cast<vmiProcessorP>(processor->vmiProc));
    nlDestNotifiers notifiers = {};
    notifiers.processor = recordModule;
    opSessionDestFnSet(&notifiers, const_cast<char *>("processor"));

    // A refusal returns true and must change nothing: the core stays, and the root stays in the
    // holder, so that the same root can be deleted below once the suspension ends.
    fakeBuild.suspended = true;
    EXPECT_TRUE(opRootModuleDelete(root)) << "refused while a processor is suspended";
    EXPECT_FALSE(core->deleted);
    EXPECT_EQ(nlModuleGetModuleN(fakeBuild.holder), root);

    fakeBuild.suspended = false;
    EXPECT_FALSE(opRootModuleDelete(root));
    EXPECT_TRUE(core->destructed);
    EXPECT_TRUE(core->deleted);
    // A single entry also shows that the refused attempt called no notifier.
    EXPECT_EQ(notified, (std::vector<std::string>{"processor cpu"}));
}

TEST_F(Destroy, DestructAllWithNoRootModules) {
    // The loader is freed even when there is no platform to destroy.
    nlDestructAll();
    EXPECT_TRUE(fakeBuildCalled("loaderFree"));
    EXPECT_FALSE(nlModuleGetModuleN(fakeBuild.holder));
}

// ---------------------------------------------------------------------------------------------

struct Walker : testing::Test {
    // The build fake keeps the address of this model, so it is a member: the fixture is destroyed
    // only after TearDown has run.
    FakeModel model;
    nlModuleP root = nullptr;
    // A module reads its attribute record until it is destroyed, at teardown.
    nlModuleAttrs attrs = {};
    void SetUp() override {
        fakeBuildReset();
        fakeBuild.models["/m/p.so"] = &model;
    }
    void TearDown() override { fakeBuildReset(); }
};

// A module model with one grouped formal and two ungrouped ones.
const opParamSpec *moduleParams(nlModuleP, const opParamSpec *previous) {
    // The array is static because the caller keeps using the returned pointers between calls.
    // Static storage also starts out zeroed, which leaves the description of "label" null.
    static opParamSpec specs[2];
    specs[0].name = "speed";
    specs[0].description = "the speed";
    specs[0].type = NL_PARAM_UNS32;
    specs[0].u.uns32Spec = {10, 0, 0};
    specs[1].name = "label";
    specs[1].type = NL_PARAM_STRING;
    specs[1].u.stringSpec = {"x", 0};
    // Steps through the array one call at a time: null gives "speed", "speed" gives "label", and
    // "label" gives specs + 2, which the next line turns into the null that ends the walk.
    const opParamSpec *next = previous ? previous + 1 : specs;
    return next < specs + 2 ? next : nullptr;
}

TEST_F(Walker, FormalsListedAsOverrides) {
    root = opRootModuleNew(nullptr, "top", nullptr);
    attrs.versionString = NL_OP_VERSION;
    attrs.type = 3;
    attrs.paramSpecsCB = moduleParams;
    // Set before the module is made, so that "speed" starts out as 20 while its default stays 10.
    fakeBuild.overrides = {"top/m/speed=20"};
    nlModuleP m = opModuleNewFromAttrs(root, &attrs, "m", nullptr, nullptr);
    std::string out = captureStdout([&] { opModuleFormalsShow(m, NL_PARAM_MODEL); });
    // Each line shows the value, type, default, where the value came from, and the description.
    // The null description of "label" prints as nothing, which leaves the space at the end of its
    // line.
    EXPECT_EQ(out, "\n# top/m\n"
                   "--override top/m/speed=20 (Uns32) (default=10) (override) the speed\n"
                   "--override top/m/label=x (String) (default=x) (default) \n"
                   "\n");
    out = captureStdout([&] { opModuleFormalsShow(m, 0); });
    EXPECT_EQ(out, "\n") << "which 0 lists nothing";
    // Grouped formals get a heading of their own, with the group's name after the path, and are
    // indented by four spaces; the ungrouped ones above start at the left edge.
    out = captureStdout([&] { opModuleFormalsShow(m, NL_PARAM_SYSTEM); });
    EXPECT_EQ(out, "\n# top/m/module\n"
                   "    --override top/m/diagnosticlevel=0 (Uns32) (default=0) (default) Set the "
                   "module diagnostic level to this value\n"
                   "\n");
}

TEST_F(Walker, GroupsOfAnUnnamedRootAndTheOtherStyles) {
    // The root has no name, so the override has no path either. It is taken in while the root is
    // made, which is why clearing the list afterwards does not undo the mode.
    fakeBuild.overrides = {"olmmode=1"};
    root = opRootModuleNew(nullptr, nullptr, nullptr);
    fakeBuild.overrides.clear();
    // The limits are both 5, which means no range. The default of 3 is therefore accepted and is
    // listed below with "(no limits)".
    nlFormalP f = nlObjectFormalInt32New(root, "depth", "how deep", "extra", 3, 5, 5, false);
    ASSERT_TRUE(f);
    std::string out = captureStdout([&] { opModuleFormalsShow(root, NL_PARAM_MODEL); });
    EXPECT_EQ(out, "--override depth\n\n") << "the legacy interface's style";
    // A null module selects a third style, which shows limits and default but no override syntax.
    out = captureStdout([&] { opModuleFormalsShow(nullptr, NL_PARAM_MODEL); });
    EXPECT_EQ(out, "    depth (Int32)  = (no limits) default:3\n\n");
    // Clearing the flags ends the legacy mode, so the same formal is now listed in full. With no
    // root name, neither the heading nor the formal has a path in front.
    root->rootData->flags = 0;
    out = captureStdout([&] { opModuleFormalsShow(root, NL_PARAM_MODEL); });
    EXPECT_EQ(out, "\n# extra\n    --override depth=3 (Int32) (default=3) (default) how deep\n\n");
}

TEST_F(Walker, ProcessorFormalsFollowTheirInstance) {
    root = opRootModuleNew(nullptr, "top", nullptr);
    opProcessorNew(root, "/m/p.so", "cpu", nullptr, nullptr);
    std::string out = captureStdout([&] { opModuleFormalsShow(root, NL_PARAM_SYSTEM); });
    // Only the presence of these lines is checked, not their order or the rest of the listing. All
    // three carry the path top/cpu, whichever object holds the formal.
    size_t procRoot = out.find("    --override top/cpu/mips=1.000000e+02 (Double)");
    size_t trace = out.find("--override top/cpu/trace=F");
    size_t start = out.find("--override top/cpu/startaddress=0");
    EXPECT_NE(procRoot, std::string::npos) << out;
    EXPECT_NE(trace, std::string::npos);
    EXPECT_NE(start, std::string::npos);
    EXPECT_NE(out.find("# top/cpu/trace\n"), std::string::npos) << "the trace group";
}

TEST_F(Walker, InstanceQualifiers) {
    Platform p;
    // nlShowInstances takes no argument and starts from this holder, so the hand-made platform is
    // put in its place.
    fakeBuild.holder = p.holder;
    nlModuleP top = p.root("top");
    p.processor(p.procRoot(top, "cpu"), nullptr);
    // Two peripherals are needed to get a list of paths; a kind with a single instance, like the
    // processor above, is reported as "not required".
    for (const char *name : {"uart0", "uart1"}) {
        nlPeripheralP periph = nlPeripheralNewObject();
        nlPeripheralSetName(periph, name);
        // The peripheral is linked by hand, so parent and root have to be set as well as the
        // module's own list; its path top/uart0 runs through the parent.
        periph->parent = top;
        periph->rootModule = top;
        nlModuleAddPeripheral(top, periph);
    }
    std::string out = captureStdout([] { nlShowInstances(); });
    EXPECT_EQ(out,
              "In command line documentation (--help), commands with [processor], [peripheral] "
              "or [module] in the argument column can be qualified as follows:\n\n"
              "[processor] : not required (there is only one processor)\n\n"
              "[peripheral] should be replaced with:\n    top/uart0\n    top/uart1\n\n"
              "[module] : not required (there is only one root module)\n\n");
    // The platform is a local that dies before TearDown runs, so the holder must not be left
    // pointing at it.
    fakeBuild.holder = nullptr;
}

TEST_F(Walker, TreeDump) {
    root = opRootModuleNew(nullptr, "top", nullptr);
    nlBusP bus = opBusNew(root, "bus1", 32, nullptr, nullptr);
    // The empty second entry ends the list. The memory's port "sp1" is mapped at 0 to 0xfff, which
    // matches its highest address of 0xfff.
    opBusConnection entries[] = {{bus, "sp1", 0, 0xfff, 1, 0}, {}};
    opConnections connections = {entries, nullptr, nullptr, nullptr};
    opMemoryNew(root, "ram0", NL_PRIV_RWX, 0xfff, &connections, nullptr);
    void *section = opModuleDocSectionAdd(root, "Licensing");
    opDocTextAdd(section, "Open Source Apache 2.0");
    std::string out = captureStdout([&] { opModuleShow(root); });
    EXPECT_EQ(out.compare(0, 8, "Module:\n"), 0) << out;
    EXPECT_NE(out.find("    hier : \"top\"\n"), std::string::npos);
    EXPECT_NE(out.find("    DocNode:\n    Title  : Licensing\n        DocNode:\n        Text   : "
                       "Open Source Apache 2.0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("        Bus:\n            hier : \"top/bus1\"\n"), std::string::npos);
    // The connection was given with the memory but is listed under the bus as well, by the path of
    // the port at the other end.
    EXPECT_NE(out.find("            busPortConns :\n                BusPortConn : top/ram0/sp1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("            maxAddress : 0xfff\n"), std::string::npos);
    EXPECT_NE(out.find("    Root   : top\n"), std::string::npos);
    out = captureStdout([&] { opModuleShow(nullptr); });
    // The twelve characters compared are four spaces and the eight of "Module:\n"; a single root
    // given by pointer starts without the indentation.
    EXPECT_EQ(out.compare(0, 12, "    Module:\n"), 0) << "every root from indentation 4";
}

} // namespace
