// Module instantiation: root modules and their build, module models with their formals, ports,
// connections and callbacks, unique names, and the failures of instantiation with their texts.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fake_build_ext.h"
#include "platform/nl_build.h"
#include "platform/nl_construct.h"
#include "platform/nl_formal.h"
#include "platform/nl_module.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_phase.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"
#include "platform/op.h"
#include "platform_fixture.h"

namespace {

// Builds root modules and child modules against a fake build layer, then checks the resulting
// objects, the printed diagnostics and the calls the fake recorded as strings. Most child modules
// come from an attribute record made by moduleAttrs, whose callbacks list parameters and ports and
// note their own calls in the shared list seen. The fixture resets the fake around each test but
// not seen, so a test that checks seen must clear it first. Fake overrides and environment
// settings must be in place before the module that reads them is created.
struct Modules : testing::Test {
    void SetUp() override { fakeBuildReset(); }
    void TearDown() override { fakeBuildReset(); }
};

// What the callbacks of the test module saw.
std::vector<std::string> seen;

// A value of 0 after the first entry means one more than the entry before, so the list reads 5, 6,
// 7, 9, 10. The null name ends it.
const opEnumSpec modes[] = {
    {"five", "", 5, 0}, {"six", "", 0, 0}, {"seven", "", 0, 0},
    {"nine", "", 9, 0}, {"ten", "", 0, 0}, {nullptr, nullptr, 0, 0},
};

// Mixes two usable parameters, "mode" and "width", with three that must not become formals, so
// that one module creation shows both that bad entries are skipped and that the walk goes on after
// them.
std::vector<opParamSpec> makeParamSpecs() {
    std::vector<opParamSpec> specs(5);
    specs[0].name = "mode";
    specs[0].type = NL_PARAM_ENUM;
    // The second member points at the default entry, here "nine", and must point into the same
    // list.
    specs[0].u.enumSpec = {modes, &modes[3]};
    specs[1].name = nullptr; // reported, skipped
    specs[1].type = NL_PARAM_UNS32;
    specs[2].name = "untyped";
    specs[2].type = NL_PARAM_NONE;
    specs[3].name = "future";
    specs[3].type = 11; // a type this platform does not know: skipped silently
    specs[4].name = "width";
    specs[4].type = NL_PARAM_UNS32;
    specs[4].u.uns32Spec = {8, 1, 64};
    return specs;
}

// nextParam hands out pointers into this vector, so it must not be resized while a module is being
// created.
std::vector<opParamSpec> paramSpecs = makeParamSpecs();

// A null previous starts the walk and a null result ends it. The end is found from the vector's
// size, not from a null name, because the second entry has no name and the walk must continue past
// it.
const opParamSpec *nextParam(nlModuleP, const opParamSpec *previous) {
    const opParamSpec *next = previous ? previous + 1 : paramSpecs.data();
    return next < paramSpecs.data() + paramSpecs.size() ? next : nullptr;
}

// The final 1 marks the port as one that must be connected; it shows up as mustConnect on the port
// object.
const opBusPortSpec busPorts[] = {{"mport", "the bus of the module", 1}};
// There is a single entry, so a non-null previous already means the end.
const opBusPortSpec *nextBusPort(nlModuleP, void *, const opBusPortSpec *previous) {
    return previous ? nullptr : busPorts;
}

// Notes whether instance data was passed: a record with an objectSize gives "data", one that
// leaves it at 0 gives "null".
void construct(nlModuleP module, void *object) {
    seen.push_back(std::string("construct ") + (object ? "data" : "null"));
}

// Naming "mport" claims the connection made to that port from outside. The width of 0 lets the bus
// take the width of the outer one, 24 bits in the test that uses it.
void constructWithBus(nlModuleP module, void *) { opiBusNew(module, "inner", 0, "mport", nullptr); }

void diagnostic(nlModuleP, void *, uint32_t level) {
    seen.push_back("level " + std::to_string(level));
}

// A module reads its attribute record until it is destroyed, after the test at teardown: the
// records outlive the tests.
nlModuleAttrs &moduleAttrs(const char *name) {
    // A deque keeps earlier elements in place when it grows at the end, so references returned
    // before stay valid; a vector could move them while modules still read them. Fields not set
    // below start as zero or null.
    static std::deque<nlModuleAttrs> kept;
    nlModuleAttrs &attrs = kept.emplace_back();
    attrs.versionString = NL_OP_VERSION;
    attrs.type = 3;
    attrs.name = name;
    attrs.paramSpecsCB = nextParam;
    attrs.busPortSpecsCB = nextBusPort;
    attrs.constructCB = construct;
    attrs.diagnosticLevelCB = diagnostic;
    return attrs;
}

// Everything checked here has happened by the time opRootModuleNew returns; no separate build call
// is made.
TEST_F(Modules, RootModuleIsBuiltAtOnce) {
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    ASSERT_TRUE(root->rootData);
    EXPECT_EQ(root->rootModule, root);
    EXPECT_EQ(root->parent, fakeBuild.holder);
    EXPECT_EQ(nlModuleGetModuleN(fakeBuild.holder), root);
    EXPECT_TRUE(root->rootData->built);
    EXPECT_EQ(opiObjectSimulatorPhase(root), uint32_t(NL_PH_CONSTRUCT));
    EXPECT_EQ(nlSchedRootCurrent(), root->rootData->schedRoot);
    EXPECT_TRUE(root->rootData->flags & (1ull << 38)) << "the root flags were computed";
    EXPECT_TRUE(opiObjectFormalByName(root, "stoponcontrolc")) << "root formals";
    EXPECT_TRUE(fakeBuildCalled("schedRootNew"));
    EXPECT_TRUE(fakeBuildCalled("getNotifiers"));
    EXPECT_TRUE(fakeBuildCalled("viewRoot top"));
    EXPECT_TRUE(fakeBuildCalled("viewEvent begin"));
    EXPECT_TRUE(fakeBuildCalled("viewEvent finish"));
    EXPECT_TRUE(fakeBuildCalled("banner"));
    EXPECT_FALSE(fakeBuildCalled("quantum")) << "quantum only when given";
}

// The first set call receives null and returns the list that the later calls extend. "parallel"
// without a thread count gives 4 threads, seen both in the scheduler attributes and in the root
// data.
TEST_F(Modules, RootSettingsReachTheScheduler) {
    nlParamP params = opParamBoolSet(nullptr, "stoponcontrolc", true);
    opParamDoubleSet(params, "quantum", 0.5);
    opParamBoolSet(params, "parallel", true);
    opParamUns32Set(params, "quantumseed", 7);
    nlModuleP root = opRootModuleNew(nullptr, "top", params);
    EXPECT_TRUE(fakeBuildCalled("schedAttrs threads=4 dict=32 ctrlc=1 single=1"));
    EXPECT_TRUE(fakeBuildCalled("quantum 0.5"));
    EXPECT_TRUE(fakeBuildCalled("seed 7"));
    EXPECT_TRUE(root->rootData->quantumGiven);
    EXPECT_EQ(root->rootData->parallelThreads, 4u);
}

// A thread count takes effect by itself, without "parallel" being set.
TEST_F(Modules, ParallelThreadsWithoutParallel) {
    nlModuleP root =
        opRootModuleNew(nullptr, "top", opParamUns32Set(nullptr, "parallelthreads", 8));
    EXPECT_EQ(root->rootData->parallelThreads, 8u);
}

TEST_F(Modules, StopTimeFromTheEnvironment) {
    setenv("CORVANE_STOP_TIME", "0.5", 1);
    opRootModuleNew(nullptr, "top", nullptr);
    // Removed at once, since the environment belongs to the whole process and later tests would
    // otherwise see the stop time too.
    unsetenv("CORVANE_STOP_TIME");
    EXPECT_TRUE(fakeBuildCalled("stopTime 0.5"));
}

// The message names both options although only idebug is set here.
TEST_F(Modules, DiscontinuedDebuggersAreFatal) {
    EXPECT_DIES_SAYING(opRootModuleNew(nullptr, "top", opParamBoolSet(nullptr, "idebug", true)),
                       "OP_TINS.*-interactive and -idebug no longer supported");
}

TEST_F(Modules, ModelFormalsPortsAndCallbacks) {
    seen.clear();
    nlModuleAttrs &attrs = moduleAttrs("dflt");
    attrs.objectSize = 16;
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    // The override is keyed by the full path of the formal, so it must match the names "top" and
    // "sub" used here.
    fakeBuild.overrides = {"top/sub/diagnosticlevel=3"};
    std::string out =
        captureStdout([&] { opModuleNewFromAttrs(root, &attrs, "sub", nullptr, nullptr); });
    nlModuleP sub = nlModuleGetModuleN(root);
    ASSERT_TRUE(sub);
    EXPECT_STREQ(sub->name, "sub");
    EXPECT_TRUE(sub->object);
    // The diagnostic level is delivered before the constructor runs, so a constructor can already
    // rely on it.
    EXPECT_EQ(seen, (std::vector<std::string>{"level 3", "construct data"}));
    EXPECT_EQ(sub->diags, 3u);

    nlFormalP mode = opiObjectFormalByName(sub, "mode");
    ASSERT_TRUE(mode);
    std::vector<uint32_t> values;
    for (nlFormalEnumP e = opiFormalEnumNext(mode, nullptr); e; e = opiFormalEnumNext(mode, e)) {
        values.push_back(opiFormalEnumValue(e));
    }
    // "six" and "seven" continue from 5 and "ten" continues from 9, although all three are written
    // as 0.
    EXPECT_EQ(values, (std::vector<uint32_t>{5, 6, 7, 9, 10}));
    EXPECT_STREQ(opiObjectName(opiFormalEnumDefault(mode)), "nine");
    EXPECT_FALSE(opiFormalSystem(mode));
    EXPECT_TRUE(opiObjectFormalByName(sub, "width"));
    EXPECT_FALSE(opiObjectFormalByName(sub, "future"));
    EXPECT_FALSE(opiObjectFormalByName(sub, "untyped"));
    // The unnamed and the untyped parameter are both reported under the module's full path;
    // "future" is dropped without a message.
    EXPECT_NE(out.find("OP_FPNN"), std::string::npos) << out;
    EXPECT_NE(out.find("Module 'top/sub' is specifying a formal parameter with no name"),
              std::string::npos);
    EXPECT_NE(out.find("Module 'top/sub' is specifying a formal parameter 'untyped' with no type"),
              std::string::npos);

    nlBusPortP port = nlModuleGetBusPortN(sub);
    ASSERT_TRUE(port);
    EXPECT_STREQ(port->name, "mport");
    EXPECT_TRUE(port->mustConnect);
    EXPECT_TRUE(opiObjectFormalByName(sub, "diagnosticlevel")) << "module built-in formal";
}

// With no instance name given, the module takes the name in its attribute record. objectSize stays
// 0, so the constructor receives a null object.
TEST_F(Modules, DefaultNameAndNoInstanceData) {
    seen.clear();
    nlModuleAttrs &attrs = moduleAttrs("dflt");
    nlModuleP root = opRootModuleNew(nullptr, nullptr, nullptr);
    EXPECT_FALSE(root->name) << "a root module may have no name";
    captureStdout([&] { opModuleNewFromAttrs(root, &attrs, nullptr, nullptr, nullptr); });
    nlModuleP sub = nlModuleGetModuleN(root);
    EXPECT_STREQ(sub->name, "dflt");
    EXPECT_EQ(seen, (std::vector<std::string>{"construct null"})) << "no level without a value";
}

// Each failure is matched by its message identifier and text, including the call and the path it
// names.
TEST_F(Modules, InstantiationFailures) {
    nlModuleAttrs &unnamed = moduleAttrs(nullptr);
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    EXPECT_DIES_SAYING(opModuleNewFromAttrs(root, &unnamed, nullptr, nullptr, nullptr),
                       "OP_MNN.*Module has no instance name \\(and the loaded module has no "
                       "name, either\\)");
    // This first "a" succeeds and takes the name, which the next two checks need in order to
    // collide with it.
    opModuleNew(root, nullptr, "a", nullptr, nullptr);
    EXPECT_DIES_SAYING(opModuleNew(root, nullptr, "a", nullptr, nullptr),
                       "OP_NEX.*opModuleNew\\(top,\"a\"\\) :  The name 'a' already exists in this "
                       "context");
    // Buses and modules share one set of names within a parent, so a bus cannot reuse a module's
    // name.
    EXPECT_DIES_SAYING(opBusNew(root, "a", 32, nullptr, nullptr), "opBusNew\\(top,\"a\"\\)");
    EXPECT_DIES_SAYING(opFixedModuleNew(nullptr, nullptr, nullptr),
                       "OP_NFP.*requires that a model path is supplied to opFixedModuleNew");
    // A parameter list must begin with a cursor object; a bare parameter object passed as the head
    // is rejected.
    nlParamP notCursor = nlParamNewObject();
    notCursor->type = NL_PARAM_UNS32;
    EXPECT_DIES_SAYING(opModuleNew(root, nullptr, "b", nullptr, notCursor),
                       "Abort reached. Head of param list is not a cursor");
    // The empty second entry ends the array. The message uses the path of the module being
    // created, "top/c", followed by the port name.
    opBusConnection nullBus[] = {{nullptr, "p", 0, 0, 0, 0}, {}};
    opConnections connections = {nullBus, nullptr, nullptr, nullptr};
    EXPECT_DIES_SAYING(opModuleNew(root, nullptr, "c", &connections, nullptr),
                       "OP_PCN.*bus port connection 'top/c/p' cannot be null");
}

// A failed load still returns a module: it has no attribute record but keeps the path that was
// asked for.
TEST_F(Modules, AModelThatCannotBeLoadedGivesAnEmptyModule) {
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    nlModuleP sub = opModuleNew(root, "/no/such/model", "sub", nullptr, nullptr);
    EXPECT_FALSE(sub->attrs);
    EXPECT_STREQ(opModulePath(sub), "/no/such/model");
    EXPECT_TRUE(fakeBuildCalled("load /no/such/model 3"));
}

// Passes the same connection to three modules that differ only in their constructor: one claims
// the port, one ignores it and one has no constructor at all.
TEST_F(Modules, UnclaimedConnectionsOfModulesWithAConstructor) {
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    nlBusP outer = opBusNew(root, "outer", 24, nullptr, nullptr);
    opBusConnection entries[] = {{outer, "mport", 0, 0, 0, 0}, {}};
    opConnections connections = {entries, nullptr, nullptr, nullptr};

    nlModuleAttrs &claims = moduleAttrs("m");
    claims.constructCB = constructWithBus;
    std::string out = captureStdout(
        [&] { opModuleNewFromAttrs(root, &claims, "claims", &connections, nullptr); });
    EXPECT_EQ(out.find("OP_CBNC"), std::string::npos) << out;
    nlModuleP module = opObjectModule(opObjectByName(root, "claims", NL_OBJ_MODULE));
    nlBusP inner = nlModuleGetBusN(module);
    ASSERT_TRUE(inner);
    // The inner bus is a separate object linked to the outer one.
    EXPECT_EQ(inner->derived, outer);
    EXPECT_EQ(inner->domain, outer->domain) << "a derived bus shares the outer domain";
    EXPECT_EQ(opBusAddrBits(inner), 24u);

    // The default constructor makes no bus on "mport". The port is listed by the record's
    // callback, but that alone does not count as claiming the connection, so it is reported.
    nlModuleAttrs &ignores = moduleAttrs("m");
    out = captureStdout(
        [&] { opModuleNewFromAttrs(root, &ignores, "ignores", &connections, nullptr); });
    EXPECT_NE(out.find("OP_CBNC"), std::string::npos) << out;
    EXPECT_NE(out.find("Bus port connection 'mport' found no port"), std::string::npos);

    nlModuleAttrs &passive = moduleAttrs("m");
    passive.constructCB = nullptr;
    out = captureStdout(
        [&] { opModuleNewFromAttrs(root, &passive, "passive", &connections, nullptr); });
    EXPECT_EQ(out.find("OP_CBNC"), std::string::npos) << "no check without constructCB";
}

// Asks for a fixed 32 bits instead of passing 0, so the width can disagree with the outer bus.
void constructWideBus(nlModuleP module, void *) {
    opiBusNew(module, "inner", 32, "mport", nullptr);
}

// The outer bus has 24 bits and the constructor asks for 32, which ends the run while the module
// is being constructed.
TEST_F(Modules, DerivedBusWidthMustMatch) {
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    nlBusP outer = opBusNew(root, "outer", 24, nullptr, nullptr);
    opBusConnection entries[] = {{outer, "mport", 0, 0, 0, 0}, {}};
    opConnections connections = {entries, nullptr, nullptr, nullptr};
    nlModuleAttrs &attrs = moduleAttrs("m");
    attrs.constructCB = constructWideBus;
    EXPECT_DIES_SAYING(opModuleNewFromAttrs(root, &attrs, "m", &connections, nullptr),
                       "OP_BCWS.*Bus 'top/m/inner' \\(32 bits\\) is connected to 'top/outer' "
                       "\\(24 bits\\). Sizes must match.");
}

const opNetPortSpec netPorts[] = {{"irq", "interrupt", NL_INPUT, 0}};
const opNetPortSpec *nextNetPort(nlModuleP, void *, const opNetPortSpec *previous) {
    return previous ? nullptr : netPorts;
}

// "irq" matches a listed port and connects, while "nmi" matches none and is reported. Net
// connections are checked even though constructCB is null, unlike the bus connections of the
// passive module above.
TEST_F(Modules, NetConnectionsNeedAPortOfTheirName) {
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    nlNetP net = opNetNew(root, "n", nullptr, nullptr);
    nlModuleAttrs &attrs = moduleAttrs("m");
    attrs.constructCB = nullptr;
    attrs.netPortSpecsCB = nextNetPort;
    opNetConnection entries[] = {{net, "irq"}, {net, "nmi"}, {}};
    opConnections connections = {nullptr, entries, nullptr, nullptr};
    // The errors provoked below are expected, so the count is saved here and put back at the end.
    uint32_t errors = opErrors();
    std::string out;
    nlModuleP m = nullptr;
    out =
        captureStdout([&] { m = opModuleNewFromAttrs(root, &attrs, "m", &connections, nullptr); });
    EXPECT_NE(out.find("OP_CNNC"), std::string::npos) << out;
    EXPECT_NE(out.find("Net port connection 'top/m/nmi' found no port"), std::string::npos);
    // The connection is found from the net's side and carries the name of the port.
    nlNetPortConnP conn = opNetPortConnNext(net, nullptr);
    ASSERT_TRUE(conn);
    EXPECT_STREQ(opObjectName(conn), "irq");
    // A port accepts one connection: "irq" was connected when the module was created, so a second
    // attempt fails with a message and a false result.
    out = captureStdout([&] { EXPECT_FALSE(opObjectNetConnect(m, net, "irq")); });
    EXPECT_NE(out.find("top/m net port 'irq' already found"), std::string::npos) << out;
    // A net is not something that can have net ports, so passing one as the target is refused.
    out = captureStdout([&] { EXPECT_FALSE(opObjectNetConnect(net, net, "irq")); });
    EXPECT_NE(out.find("Unable to connect net 'top/n' to 'top/n'"), std::string::npos) << out;
    opResetErrors(errors);
}

TEST_F(Modules, VLNVRecordsAndFeatures) {
    vlnvRecordP vlnv = opVLNVNew("v", "l", "n", "1.0");
    EXPECT_STREQ(opVLNVVendor(vlnv), "v");
    EXPECT_STREQ(opVLNVVersion(vlnv), "1.0");
    opVLNVOld(vlnv);
    // The lookup below is answered from this table, keyed by vendor, library, name and version
    // joined with slashes.
    fakeBuild.vlnvs["v/l/n/1.0"] = "/models/n.so";
    EXPECT_STREQ(opVLNVString(nullptr, "v", "l", "n", "1.0", 0, 0, NL_VLNV_QUIET), "/models/n.so");
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    // The feature bits end up in the root's 64-bit flags; bit 50 needs the ull constant, as it
    // lies beyond 32 bits.
    opSessionFeaturesSet(root, 1ull << 50);
    EXPECT_TRUE(root->rootData->flags & (1ull << 50));
}

} // namespace
