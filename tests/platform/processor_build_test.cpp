// Processor instances built from a test model on the fake core: formals and parameter blocks,
// simulation attributes, ports and their names, bus connections and checks, the model's
// libraries and extension libraries, programs, and the build step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/model_command.h"
#include "common/nl_names.h"
#include "fake_build_ext.h"
#include "memory/memory.h"
#include "platform/nl_build.h"
#include "platform/op.h"
#include "platform_fixture.h"

namespace {

// The parameter block of the test model.
constexpr uint32_t VARIANT_AT = 0;
// Offsets are in bytes: the variant takes 0 to 3, mhartid 8 to 11, and its set flag is the single
// byte at 12.
constexpr uint32_t HARTID_AT = 8;
constexpr uint32_t HARTID_SET_AT = 12;
constexpr uint32_t VERBOSE_AT = 16;
// This offset belongs to the block of the pk library, not to that of the processor model, so
// sharing the value 0 with VARIANT_AT is no clash.
constexpr uint32_t GREETING_AT = 0;

// The entry with a null name ends the table. The second field is the number that lands in the
// parameter block, so RV32I reads back as 0 and RV64GC as 1.
vmiEnumParameter variants[] = {{"RV32I", 0, 0, "base", nullptr},
                               {"RV64GC", 1, 0, "general", nullptr},
                               {nullptr, 0, 0, nullptr, nullptr}};
vmiParameterGroup coreGroup = {"core"};

// Starts from a zeroed spec, so fields not set here, such as the group and the enum table, stay
// null until the caller fills them in.
vmiParamSpec spec(const char *name, uint32_t type, uint32_t at, uint32_t setAt) {
    vmiParamSpec s = {};
    s.name = name;
    s.type = type;
    s.valueOffset = at;
    s.setOffset = setAt;
    s.description = "";
    return s;
}

vmiParamSpec variantSpec() {
    vmiParamSpec s = spec("variant", VMI_PT_ENUM, VARIANT_AT, 0);
    // The second member is the default, RV64GC with value 1. A test that overrides the variant
    // with RV32I can therefore tell the override (0) from the default (1).
    s.u.enumParam = {variants, &variants[1]};
    return s;
}

vmiParamSpec hartidSpec() {
    vmiParamSpec s = spec("mhartid", VMI_PT_UNS32, HARTID_AT, HARTID_SET_AT);
    s.group = &coreGroup;
    return s;
}

// The fake model and library are given the addresses of these specs, so they live at namespace
// scope and stay valid for all the tests.
vmiParamSpec theVariant = variantSpec();
vmiParamSpec theHartid = hartidSpec();
vmiParamSpec theVerbose = spec("verbose", VMI_PT_BOOL, VERBOSE_AT, 0);
vmiParamSpec theGreeting = spec("greeting", VMI_PT_STRING, GREETING_AT, 0);

// min and max bound the address width of a bus the port accepts. With must set, nlModuleChecks
// ends the process if the port is left unconnected.
vmiBusPort port(const char *name, uint32_t domainType, uint8_t min, uint8_t max,
                bool must = false) {
    vmiBusPort p = {};
    p.name = name;
    p.type = 0; // master
    p.domainType = domainType;
    p.minAddrBits = min;
    p.maxAddrBits = max;
    p.defaultAddrBits = 32;
    p.mustBeConnected = must;
    p.description = "";
    return p;
}

// The empty entry ends the list. SetUp gives this list to the model, so each cpu() call needs the
// extension's name to resolve to a library.
const vmiVLNV mandatory[] = {{"partner", "intercept", "extension", "1.0"}, {}};

// SetUp registers the model and the two libraries with the global fakeBuild by address, under
// invented paths. A test changes the model's ports or attributes first and then calls cpu(), which
// builds an instance from what the model holds at that time. TearDown resets fakeBuild before the
// members it points to are destroyed.
struct Processors : testing::Test {
    FakeModel model;
    FakeLibrary pk, extension;
    nlModuleP root = nullptr;
    nlBusP bus = nullptr;
    // Starts with a value no variant has, so a callback that never ran is not mistaken for one
    // that saw RV32I, which is 0.
    uint32_t preValuesSeen = ~0u;

    void SetUp() override {
        fakeBuildReset();
        root = opRootModuleNew(nullptr, "top", nullptr);
        bus = opBusNew(root, "bus1", 32, nullptr, nullptr);
        // The variant is in both lists: its value is settled in the first pass, the preValues
        // callback can then look at it, and the second pass goes through the full list.
        model.preSpecs = {&theVariant};
        model.specs = {&theVariant, &theHartid, &theVerbose};
        model.busPorts = {port("INSTRUCTION", vmi_DOM_CODE, 1, 64),
                          port("DATA", vmi_DOM_DATA, 1, 64)};
        model.hasInfo = true;
        model.info.defaultSemihost = {"riscv.zlk.org", "semihosting", "pk", "1.0"};
        model.info.mandatoryExtensions = mandatory;
        model.preValues = [this](vmiProcessorP, void *block) {
            memcpy(&preValuesSeen, static_cast<uint8_t *>(block) + VARIANT_AT, 4);
        };
        pk.specs = {&theGreeting};
        fakeBuild.models["/m/riscv.so"] = &model;
        fakeBuild.models["/m/pk.so"] = &pk;
        fakeBuild.models["/m/extension.so"] = &extension;
        // The key is the four fields of a vmiVLNV joined by slashes, so it must agree with
        // defaultSemihost above; the next key must agree in the same way with the mandatory list.
        fakeBuild.vlnvs["riscv.zlk.org/semihosting/pk/1.0"] = "/m/pk.so";
        fakeBuild.vlnvs["partner/intercept/extension/1.0"] = "/m/extension.so";
    }
    void TearDown() override { fakeBuildReset(); }

    // Builds an instance under root from the fake model. The connections name the ports
    // INSTRUCTION and DATA, so a test that replaces the port list with other names passes connect
    // as false. The empty entry ends the connection list, and both structures live just for the
    // duration of the call.
    nlProcessorP cpu(const char *name = "cpu", nlParamP params = nullptr, bool connect = true) {
        opBusConnection entries[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        opConnections connections = {entries, nullptr, nullptr, nullptr};
        return opProcessorNew(root, "/m/riscv.so", name, connect ? &connections : nullptr, params);
    }
    // Works for processors built through opProcessorNew, where vmiProc is a fake core. One made by
    // Platform::processor keeps a string there.
    FakeProcessor *core(nlProcessorP processor) {
        return fakeProcessor(static_cast<vmiProcessorP>(processor->vmiProc));
    }
    // The block is an array of bytes, so the word is copied out and not read through a cast
    // pointer.
    uint32_t u32At(nlProcessorP processor, uint32_t at) {
        uint32_t v;
        memcpy(&v, core(processor)->block.data() + at, 4);
        return v;
    }
};

TEST_F(Processors, FormalsInTwoPassesAndTheParameterBlock) {
    // An override is addressed by the full path from the root module down to the formal, followed
    // by its value.
    fakeBuild.overrides = {"top/cpu/mhartid=3", "top/cpu/variant=RV32I"};
    nlProcessorP processor = cpu();
    ASSERT_TRUE(processor);
    EXPECT_STREQ(opiProcessorName(processor), "cpu");
    EXPECT_STREQ(opObjectHierName(processor), "top/cpu");
    // RV32I has the value 0. The default would show 1 and a callback that was not called would
    // leave ~0u, so 0 proves that the override was already applied in the first pass.
    EXPECT_EQ(preValuesSeen, 0u) << "the pre-values callback saw the first pass's variant";
    EXPECT_EQ(u32At(processor, VARIANT_AT), 0u);
    EXPECT_EQ(u32At(processor, HARTID_AT), 3u);
    EXPECT_EQ(core(processor)->block[HARTID_SET_AT], 1) << "set flag of an overridden value";
    nlFormalP hartid = opiObjectFormalByName(processor, "mhartid");
    ASSERT_TRUE(hartid);
    EXPECT_STREQ(opFormalGroupName(opFormalGroup(hartid)), "core") << "second pass has groups";
    EXPECT_TRUE(opiObjectFormalByName(processor, "trace")) << "per-processor trace formals";
    EXPECT_TRUE(opiObjectFormalByName(processor, "startaddress")) << "leaf formal";
    EXPECT_TRUE(fakeBuildCalled("dvobjects top/cpu"));
    EXPECT_TRUE(fakeBuildCalled("load /m/riscv.so 0"));
    // An instance is made of two kinds of object: the processor root, which holds the model's
    // attributes, and the processor below it. Both point at the same core.
    nlProcRootP procRoot = nlCastProcRoot(processor->parent);
    EXPECT_EQ(procRoot->vmiProc, processor->vmiProc);
    EXPECT_EQ(procRoot->attrs, &model);
    EXPECT_STREQ(opProcessorPath(processor), "/m/riscv.so");
}

// Each case builds one unconnected instance from string parameters and compares the attributes its
// core was created with. The instances share one root, so each case needs its own name.
TEST_F(Processors, SimulationAttributes) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> params;
        uint32_t added;
        bool error;
    };
    // These bits are present in each case, even with no parameter set; a case lists just what its
    // parameters add.
    const uint32_t base = 0x200000 | 0x400000;
    // A tracemem digit lands in the bits from 12 up, so 5 gives 0x5000, and the letters S, X and A
    // together give 0x7000. A tracestart of 10 holds the trace back, so the 0x8 that trace alone
    // adds is absent from the attributes.
    const std::vector<Case> cases = {
        {"plain", {}, 0, false},
        {"digit", {{"tracemem", "5"}}, 0x5000, false},
        {"letters", {{"tracemem", "SXA"}}, 0x7000, false},
        {"trace", {{"trace", "1"}}, 0x8, false},
        {"delayed", {{"trace", "1"}, {"tracestart", "10"}}, 0, false},
        {"regs", {{"traceregsafter", "1"}, {"tracemode", "1"}}, 0x80 | 0x200, false},
    };
    for (const Case &c : cases) {
        nlParamP params = nullptr;
        for (const auto &p : c.params) {
            // The first call gets null and creates the list; later calls extend it. The plain case
            // makes no call and passes null to cpu().
            params = opParamStringSet(params, p.first, p.second);
        }
        uint32_t errors = opErrors();
        std::string out;
        nlProcessorP processor = nullptr;
        out = captureStdout([&] { processor = cpu(c.name, params, false); });
        ASSERT_TRUE(processor) << c.name;
        EXPECT_EQ(core(processor)->simAttrs, base | c.added) << c.name;
        // The message has to be absent for the valid settings in the table. The invalid string SQ
        // ends the process and is therefore tried in a child process below.
        EXPECT_EQ(out.find("tracememory strinbg 'SQ' must have values A,S & X") !=
                      std::string::npos,
                  c.error)
            << c.name << out;
        // Puts back the count taken before the build, so errors from one case do not carry over
        // into the next.
        opResetErrors(errors);
    }
    // Errors during the build end the process.
    EXPECT_DIES_SAYING(cpu("wrong", opParamStringSet(nullptr, "tracemem", "SQ"), false),
                       "OP_MSE.*tracememory strinbg 'SQ' must have values A,S & X");
}

TEST_F(Processors, PortsOfAMulticoreModelCarryPartialNames) {
    // Two children give three processors: the container and two harts. A port walk that starts
    // from the container returns the ports of all three, the container's under their plain names
    // and the children's with the hart in front, joined by a slash for bus ports and by an
    // underscore for net ports.
    model.children = 2;
    model.busPorts = {port("dport", vmi_DOM_OTHER, 1, 64)};
    vmiNetPort irq = {};
    irq.name = "irq";
    irq.type = vmi_NP_INPUT;
    model.netPorts = {irq};
    // Built without connections because the port list above no longer has INSTRUCTION and DATA.
    nlProcessorP processor = cpu("cpu", nullptr, false);
    std::vector<std::string> busNames, netNames;
    std::vector<uint32_t> handles;
    for (nlBusPortP p = opObjectBusPortNext(processor, nullptr); p;
         p = opObjectBusPortNext(processor, p)) {
        busNames.push_back(opObjectName(p));
    }
    for (nlNetPortP p = opObjectNetPortNext(processor, nullptr); p;
         p = opObjectNetPortNext(processor, p)) {
        netNames.push_back(opObjectName(p));
        handles.push_back(p->handle);
    }
    EXPECT_EQ(busNames, (std::vector<std::string>{"dport", "hart0/dport", "hart1/dport"}));
    EXPECT_EQ(netNames, (std::vector<std::string>{"irq", "hart0_irq", "hart1_irq"}));
    // Net port handles count on across the whole instance: 1 for the container, 2 for hart0 and 3
    // for hart1.
    EXPECT_EQ(handles, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(opProcessorNext(root, nullptr), processor);
    EXPECT_FALSE(opProcessorNext(root, processor)) << "one Processor per instance";
    nlProcRootP procRoot = nlCastProcRoot(processor->parent);
    int processors = 0;
    // opProcessorNext steps from instance to instance, while this walk visits the processors
    // inside one instance: the container plus two harts makes 3.
    for (nlProcessorP p = nlProcRootGetProcessorN(procRoot); p; p = nlProcessorGetNext(p)) {
        processors++;
    }
    EXPECT_EQ(processors, 3);
    EXPECT_FALSE(opiObjectFormalByName(processor, "startaddress")) << "the container is no leaf";
}

TEST_F(Processors, TwoDataPortsAreFatal) {
    model.busPorts = {port("d1", vmi_DOM_DATA, 1, 64), port("d2", vmi_DOM_DATA, 1, 64)};
    // The build itself passes with two data ports. It is the first walk over the bus ports that
    // reports them, so just that call is expected to die.
    nlProcessorP processor = cpu("cpu", nullptr, false);
    EXPECT_DIES_SAYING(opObjectBusPortNext(processor, nullptr),
                       "OP_DPE.*Processor 'top/cpu' has more than one data bus port");
}

TEST_F(Processors, BusConnectionsSetTheDomains) {
    nlProcessorP processor = cpu();
    FakeProcessor *p = core(processor);
    // Both ports are connected to the same bus, so the code and the data domain of the core are
    // one and the same.
    EXPECT_EQ(p->code, bus->domain);
    EXPECT_EQ(p->data, bus->domain);
    // Index 1 is DATA in the list SetUp made.
    EXPECT_EQ(model.busPorts[1].modelData[0], bus->domain) << "the model's port gets its domain";
    nlBusPortConnP conn = opObjectBusPortConnNext(processor, nullptr);
    ASSERT_TRUE(conn);
    EXPECT_EQ(opBusPortConnType(conn), uint32_t(NL_MASTER));
    EXPECT_EQ(opBusPortConnBus(conn), bus);
    // There is no result to test: a failed check ends the process, so returning from the call is
    // the success.
    nlModuleChecks(root);
}

TEST_F(Processors, WidthOfTheBusIsCheckedStrictly) {
    // The bus from SetUp is 32 bits wide, above the 24 that DATA allows. INSTRUCTION keeps its
    // range of 1 to 64, so the message can only be about DATA.
    model.busPorts = {port("INSTRUCTION", vmi_DOM_CODE, 1, 64), port("DATA", vmi_DOM_DATA, 16, 24)};
    EXPECT_DIES_SAYING(cpu(), "OP_BPAB.*Width of bus 'top/bus1' \\(32\\) is not supported by bus "
                              "port 'DATA' \\(min:16 max:24\\)");
}

TEST_F(Processors, ChecksLeaveCodeAndDataPortsOpen) {
    // All three ports stay unconnected, but extra is the one with mustBeConnected set, so the
    // message has to name it and not INSTRUCTION or DATA.
    model.busPorts.push_back(port("extra", vmi_DOM_OTHER, 1, 64, true));
    cpu("cpu", nullptr, false);
    EXPECT_DIES_SAYING(nlModuleChecks(root), "OP_BPNC.*Bus port 'extra' was not connected");
    model.busPorts.pop_back();
}

TEST_F(Processors, ModelLibrariesAreAttached) {
    // The path runs through the extension's own name, pk, so the value reaches the library's
    // formal and not one of the processor's.
    fakeBuild.overrides = {"top/cpu/pk/greeting=hello"};
    // The defaultsemihost parameter asks for the library named in the model's defaultSemihost. The
    // mandatory extension is loaded without being asked for.
    nlProcessorP processor = cpu("cpu", opParamBoolSet(nullptr, "defaultsemihost", true));
    std::vector<std::string> extensions, elabs;
    for (nlExtensionP e = opObjectExtensionNext(processor, nullptr); e;
         e = opObjectExtensionNext(processor, e)) {
        extensions.push_back(opObjectName(e));
    }
    for (nlExtElabP e = opObjectExtElabNext(processor, nullptr); e;
         e = opObjectExtElabNext(processor, e)) {
        elabs.push_back(opObjectHierName(e));
    }
    // The semihosting library comes before the mandatory extension, which is why the first fake
    // instance below is the one of pk.
    EXPECT_EQ(extensions, (std::vector<std::string>{"pk", "extension"}));
    EXPECT_EQ(elabs, (std::vector<std::string>{"top/cpu/pk", "top/cpu/extension"}));
    FakeInstance *instance = fakeBuild.instances.front();
    const char *greeting;
    // A string parameter is stored in the block as a pointer, so the size copied is that of a
    // pointer and not of the text.
    memcpy(&greeting, instance->block.data() + GREETING_AT, sizeof greeting);
    EXPECT_STREQ(greeting, "hello") << "the library's block is filled from its formals";
}

TEST_F(Processors, MissingMandatoryExtensionIsFatal) {
    // The model still demands the extension, but its name no longer leads to a library. The
    // message shows the third field of the VLNV.
    fakeBuild.vlnvs.erase("partner/intercept/extension/1.0");
    EXPECT_DIES_SAYING(cpu(), "OP_FLME.*Processor 'top/cpu' failed to load mandatory extension "
                              "'extension'");
}

TEST_F(Processors, ExtensionLibraries) {
    nlProcessorP processor = cpu();
    fakeBuild.argv = {"a", "b"};
    nlExtensionP first = opProcessorExtensionNew(processor, "/m/pk.so", "first", nullptr);
    ASSERT_TRUE(first);
    void *argv = nullptr;
    // The program arguments reach the library as a pointer parameter, found here by name. The
    // array it points to has the program name first, then the two entries of fakeBuild.argv, and a
    // null at the end.
    for (nlParamP p = opObjectParamNext(first, nullptr); p; p = opObjectParamNext(first, p)) {
        if (!strcmp(p->name, "userargv")) {
            argv = opParamPtrValue(p);
        }
    }
    ASSERT_TRUE(argv);
    auto **strings = static_cast<const char **>(argv);
    EXPECT_STREQ(strings[0], "prog.elf");
    EXPECT_STREQ(strings[1], "a");
    EXPECT_STREQ(strings[2], "b");
    EXPECT_FALSE(strings[3]);

    // The same library file under a new name draws a duplicate message. The same instance name a
    // second time, tried next, is refused with null.
    std::string out =
        captureStdout([&] { opProcessorExtensionNew(processor, "/m/pk.so", "second", nullptr); });
    EXPECT_NE(out.find("PLT_DUP"), std::string::npos) << out;
    EXPECT_NE(out.find("Loading library twice second : top/cpu"), std::string::npos) << out;

    // The refusal counts as an error, so the count is saved here and put back once the messages
    // have been checked.
    uint32_t errors = opErrors();
    out = captureStdout(
        [&] { EXPECT_FALSE(opProcessorExtensionNew(processor, "/m/pk.so", "first", nullptr)); });
    EXPECT_NE(out.find("CF_EXTLE"), std::string::npos);
    EXPECT_NE(out.find("An extension library 'first' already exists"), std::string::npos);
    opResetErrors(errors);

    FakeLibrary ports;
    // cpu() has already connected its two bus ports, so a library that brings bus ports of its own
    // now comes too late.
    ports.busPorts = true;
    fakeBuild.models["/m/ports.so"] = &ports;
    out =
        captureStdout([&] { opProcessorExtensionNew(processor, "/m/ports.so", "late", nullptr); });
    EXPECT_NE(out.find("OP_ETL"), std::string::npos) << out;
    EXPECT_NE(out.find("Extension library 'late' was loaded after the platform connected any bus "
                       "ports"),
              std::string::npos)
        << out;
    opResetErrors(errors);
    // No model is registered under this path, so the load fails and null is returned.
    EXPECT_FALSE(opProcessorExtensionNew(processor, "/m/none.so", "none", nullptr));
}

TEST_F(Processors, LibrariesWithoutPortsWaitForElaboration) {
    nlProcessorP processor = cpu("cpu", nullptr, false);
    FakeLibrary ports, plain;
    ports.netPorts = true;
    fakeBuild.models["/m/ports.so"] = &ports;
    fakeBuild.models["/m/plain.so"] = &plain;
    // A library without ports is not attached yet: the call returns null and the library waits for
    // nlModuleExtLibs. One with net ports is attached at once.
    EXPECT_FALSE(
        nlProcessorExtensionNew(processor, "/m/plain.so", "plain", nullptr, true, false, false));
    EXPECT_TRUE(
        nlProcessorExtensionNew(processor, "/m/ports.so", "ports", nullptr, true, false, false));
    // Walks the list anew on each call, so the same lambda shows the state before and after
    // elaboration.
    auto names = [&] {
        std::vector<std::string> result;
        for (nlExtElabP e = opObjectExtElabNext(processor, nullptr); e;
             e = opObjectExtElabNext(processor, e)) {
            result.push_back(opObjectName(e));
        }
        return result;
    };
    // The mandatory extension is first because cpu() attached it during the build.
    EXPECT_EQ(names(), (std::vector<std::string>{"extension", "ports"}));
    nlModuleExtLibs(root);
    EXPECT_EQ(names(), (std::vector<std::string>{"extension", "ports", "plain"}));
    // A second run finds nothing waiting, so the count stays at 3.
    nlModuleExtLibs(root);
    EXPECT_EQ(names().size(), 3u) << "each library is attached once";
}

TEST_F(Processors, ProgramsAndTheBuildStep) {
    // Makes the fake loader accept prog.elf and report this address as its entry point. A file
    // without such an entry, like missing.elf below, fails to load.
    fakeBuild.loadedEntries["prog.elf"] = 0x80000000;
    // The first two overrides show up in the core after nlModuleBuild, while elfusevma already
    // changes the flags of the program load.
    fakeBuild.overrides = {"top/cpu/maxinstructions=1000", "top/cpu/startaddress=0x1000",
                           "top/cpu/elfusevma=1"};
    nlProcessorP processor = cpu();
    nlApplicationP application = opProcessorApplicationLoad(
        processor, "prog.elf", NL_LDR_SET_START | NL_LDR_FAIL_IS_ERROR, 0);
    ASSERT_TRUE(application);
    // The set-start flag makes the program's entry the initial program counter at load time,
    // before the build step.
    EXPECT_EQ(core(processor)->pcInitial, 0x80000000u);
    EXPECT_EQ(opApplicationEntry(application), 0x80000000u);
    EXPECT_EQ(opApplicationElfCode(application), 243);
    // The call passes two flags; the third comes from the elfusevma override.
    EXPECT_TRUE(fakeBuildCalled("read application prog.elf flags=0x148 offset=0x0"))
        << "set start, failure is an error, use VMA";
    EXPECT_EQ(opObjectApplicationNext(processor, nullptr), application);
    // Without NL_LDR_FAIL_IS_ERROR a failed load just returns null.
    EXPECT_FALSE(opProcessorApplicationLoad(processor, "missing.elf", 0, 0));
    // Starts at 1 so that the 0 checked below must have been written by the call.
    uint64_t offset = 1;
    EXPECT_STREQ(nlProcessorGetApplication(static_cast<vmiProcessorP>(processor->vmiProc), &offset),
                 "prog.elf");
    EXPECT_EQ(offset, 0u);

    nlModuleChecks(root);
    nlModuleBuild(root);
    EXPECT_EQ(core(processor)->finishClocks, 1000u);
    // The startaddress override is applied by the build step and kept apart from pcInitial, which
    // the program load set to 0x80000000.
    EXPECT_EQ(core(processor)->pcHier, 0x1000u);
    EXPECT_TRUE(fakeBuildCalled("postBuild"));
    EXPECT_TRUE(fakeBuildCalled("registerSet"));
}

TEST_F(Processors, MemoryLoadsIgnoreSetStart) {
    nlMemoryP m = opMemoryNew(root, "m", NL_PRIV_RWX, 0xfff, nullptr, nullptr);
    fakeBuild.loadedEntries["data.bin"] = 0;
    // A memory has no program counter to set, so the flag is dropped with a message and the load
    // still succeeds. The offset 0x10 is handed on to the loader unchanged.
    std::string out = captureStdout(
        [&] { EXPECT_TRUE(opMemoryApplicationLoad(m, "data.bin", NL_LDR_SET_START, 0x10)); });
    EXPECT_NE(out.find("OP_LCI"), std::string::npos);
    EXPECT_NE(out.find("opMemoryApplicationLoad: OP_LDR_SET_START is ignored"), std::string::npos);
    EXPECT_TRUE(fakeBuildCalled("read memory data.bin flags=0x8 offset=0x10"));
}

TEST_F(Processors, IntercepedFunctionsAreInstalledWhenEnabled) {
    nlProcessorP plain = cpu("plain", nullptr, false);
    // Without the parameter the core gets no intercept table; the second instance differs by that
    // parameter alone.
    EXPECT_FALSE(core(plain)->packageIntercepts);
    nlProcessorP special =
        cpu("special", opParamBoolSet(nullptr, "enablecorvaneintercepts", true), false);
    EXPECT_EQ(core(special)->packageIntercepts, nlCorvaneIntercepts());
}

TEST_F(Processors, ExchangeSwapsTwoWordsOfTheDataDomain) {
    // Puts the memory on the bus at 0 to 0xfff. Because cpu() connects DATA to the same bus, words
    // written through the bus domain are the ones exchange works on.
    opBusConnection entries[] = {{bus, "sp1", 0, 0xfff, 1, 0}, {}};
    opConnections connections = {entries, nullptr, nullptr, nullptr};
    opMemoryNew(root, "ram", NL_PRIV_RWX, 0xfff, &connections, nullptr);
    nlProcessorP processor = cpu();
    auto vmiProc = static_cast<vmiProcessorP>(processor->vmiProc);
    memDomainP data = static_cast<memDomainP>(bus->domain);
    uint32_t a = 0x11111111, b = 0x22222222;
    memWriteNByteDomain(data, 0x100, &a, 4, nullptr, 0x100, 0);
    memWriteNByteDomain(data, 0x200, &b, 4, nullptr, 0x200, 0);
    EXPECT_TRUE(exchange(vmiProc, 0x100, 0x200));
    // The variables are read back in place: a now holds what was written from b and b what was
    // written from a.
    memReadNByteDomain(data, 0x100, &a, 4, nullptr, 0x100, 0);
    memReadNByteDomain(data, 0x200, &b, 4, nullptr, 0x200, 0);
    EXPECT_EQ(a, 0x22222222u);
    EXPECT_EQ(b, 0x11111111u);
    // 0x10000 lies beyond the end of the memory at 0xfff, so the second word cannot be read. The
    // exchange must then return false, leave the first word as it was and print no MEM_NWT
    // message.
    std::string out = captureStdout([&] { EXPECT_FALSE(exchange(vmiProc, 0x100, 0x10000)); });
    memReadNByteDomain(data, 0x100, &a, 4, nullptr, 0x100, 0);
    EXPECT_EQ(a, 0x22222222u) << "nothing written when a word cannot be read";
    EXPECT_EQ(out.find("MEM_NWT"), std::string::npos) << out;
}

const char *greet(void *, int, const char **) { return "hi"; }

TEST_F(Processors, ModelCommandsBecomeCommandObjects) {
    nlProcessorP processor = cpu();
    auto vmiProc = static_cast<vmiProcessorP>(processor->vmiProc);
    cmdSpecP spec =
        nlProcessorCommandAdd(vmiProc, "greet", "say hello", greet, nullptr, nullptr, 0);
    // The arguments are given these addresses to store values in, so the variables are static and
    // stay valid after the test body ends.
    static uint32_t count, verbose;
    // The arguments are added after the command was registered, and the iteration below still has
    // to find them.
    cmdArgNew(spec, "count", "how often", CMD_AT_UNS32, 0, false, &count);
    cmdArgNew(spec, "verbose", "say more", CMD_AT_BOOL, 0, false, &verbose);
    nlCommandP command = opObjectCommandNext(processor, nullptr);
    ASSERT_TRUE(command);
    EXPECT_STREQ(opObjectName(command), "greet");
    EXPECT_STREQ(opObjectHierName(command), "top/cpu/greet");
    EXPECT_STREQ(opCommandHelp(command), "say hello");
    std::vector<std::string> args;
    // The iterator takes a plain function pointer, so the lambda cannot capture args; the vector
    // travels through the user pointer instead. Each argument becomes name:type:description, for
    // example count:Uns32:how often.
    opCommandArgIterAll(
        command,
        [](nlCommandArgP arg, void *user) {
            static_cast<std::vector<std::string> *>(user)->push_back(
                std::string(opCommandArgName(arg)) + ":" + opCommandArgTypeString(arg) + ":" +
                opCommandArgDescription(arg));
        },
        &args);
    EXPECT_EQ(args,
              (std::vector<std::string>{"count:Uns32:how often", "verbose:Boolean:say more"}));
}

TEST_F(Processors, QueriesOfTheModel) {
    // Both attributes are set before cpu(), so the instance is built from a model that already has
    // them.
    model.releaseStatus = NL_ZLK;
    model.saveRestore = true;
    nlProcessorP processor = cpu();
    EXPECT_STREQ(opObjectReleaseStatusString(processor), "zlk");
    EXPECT_STREQ(opObjectVisibilityString(processor), "visible");
    EXPECT_TRUE(opObjectSaveRestoreSupported(processor));
    // The processor root gives the same answer as the processor below it.
    EXPECT_TRUE(opObjectSaveRestoreSupported(processor->parent));
    // A module without attributes still answers both queries, with unset and true. A bus has no
    // release status at all, and asking for it below ends the process.
    EXPECT_STREQ(opObjectReleaseStatusString(root), "unset");
    EXPECT_TRUE(opObjectSaveRestoreSupported(root)) << "a module without attributes";
    EXPECT_DIES_SAYING(opObjectReleaseStatus(bus),
                       "Abort reached. 'top/bus1' Does not have release status");
}

} // namespace
