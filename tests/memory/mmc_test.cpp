// Memory-model components in the memory model: instances made from an attribute record, port
// checks, the bridges of a transparent component and the device of an opaque one, the callbacks
// installed once before the simulation, refresh calls, save and restore.
#include <string>
#include <vector>

#include "common/save_restore.h"
#include "mem_test.h"
#include "memory/mmc.h"

namespace {

// What the test components saw, in order.
std::vector<std::string> events;

// The component handle is cast directly to this type, so the record's instanceSize must be at
// least its size. saved holds the version number last passed to the save or restore callback.
struct testInstance {
    uint64_t word;
    uint32_t saved;
};

vmiBusPort onePortEach[] = {
    {"sp", vmi_BP_SLAVE, vmi_DOM_OTHER, 32},
    {"mp", vmi_BP_MASTER, vmi_DOM_OTHER, 32},
};
vmiBusPort twoMasters[] = {
    {"sp", vmi_BP_SLAVE, vmi_DOM_OTHER, 32},
    {"mp0", vmi_BP_MASTER, vmi_DOM_OTHER, 32},
    {"mp1", vmi_BP_MASTER, vmi_DOM_OTHER, 32},
};
vmiBusPort masterOnly[] = {{"mp", vmi_BP_MASTER, vmi_DOM_OTHER, 32}};

// Walks a port table in the way the model's port iterator is called: a null previous port starts
// at the first entry, and null comes back after the last. N must equal the length of the table,
// since it is the only bound on the walk.
template <vmiBusPort *Ports, size_t N>
vmiBusPortP nextPort(vmimmcComponentP, vmiBusPortP previous) {
    vmiBusPortP next = previous ? previous + 1 : Ports;
    return next < Ports + N ? next : nullptr;
}

// The user pointer is the port the callback was installed for, so the event can name it. Address
// and size are written in decimal: four bytes at 0x10 through sp become "read sp 16 4".
void onRead(vmiProcessorP, Addr address, Uns32 bytes, const void *, void *user, Addr) {
    auto *port = static_cast<vmimmcPort *>(user);
    events.push_back("read " + std::string(port->name) + " " + std::to_string(address) + " " +
                     std::to_string(bytes));
}
void onWrite(vmiProcessorP, Addr address, Uns32 bytes, const void *, void *user, Addr) {
    auto *port = static_cast<vmimmcPort *>(user);
    events.push_back("write " + std::string(port->name) + " " + std::to_string(address) + " " +
                     std::to_string(bytes));
}
// An opaque component answers every read with the address plus one and keeps the last write.
void deviceRead(vmiProcessorP, Addr address, Uns32 bytes, void *value, void *user, Addr, Bool,
                Uns32) {
    auto *port = static_cast<vmimmcPort *>(user);
    // The answer is eight bytes wide and its first bytes are copied out, so an access may not be
    // wider than eight. A four-byte read at 0x300 gives 0x301.
    uint64_t answer = address + 1;
    memcpy(value, &answer, bytes);
    events.push_back("device read " + std::string(port->name));
}
void deviceWrite(vmiProcessorP, Addr, Uns32 bytes, const void *value, void *user, Addr, Uns32) {
    auto *port = static_cast<vmimmcPort *>(user);
    auto *instance = reinterpret_cast<testInstance *>(port->component);
    // Cleared first, so a write shorter than eight bytes leaves nothing of the previous value in
    // the word.
    instance->word = 0;
    memcpy(&instance->word, value, bytes);
}

// Reads the first parameter word, so the event shows whether the platform had already filled it in
// when the constructor ran. The 0x55 left in the instance proves that the handle given here is the
// one the caller gets back.
void constructor(vmimmcComponentP component, Bool transparent, void *values) {
    events.push_back(std::string("construct ") + (transparent ? "transparent " : "opaque ") +
                     std::to_string(*static_cast<uint32_t *>(values)));
    reinterpret_cast<testInstance *>(component)->word = 0x55;
}
void postConstructor(vmimmcComponentP) { events.push_back("post"); }
void destructor(vmimmcComponentP) { events.push_back("destruct"); }
// Adding ten to the earlier result makes the chaining visible: the first component called with 0
// returns 10, and a second one given that 10 returns 20.
Uns64 refreshCB(vmimmcComponentP component, Uns64 argument, Uns64 previous) {
    events.push_back("refresh " + std::string(mmcGetComponentNameImpl(component)) + " " +
                     std::to_string(argument) + " " + std::to_string(previous));
    return previous + 10;
}
// Writes just the model's own item; the name, the version and the start and end marks around it
// come from mmcSave.
void save(vmimmcComponentP component, vmiSaveContextP context, Uns32 version) {
    auto *instance = reinterpret_cast<testInstance *>(component);
    srSaveValue(reinterpret_cast<srSaveCxt *>(context), "WORD", &instance->word, 8);
    instance->saved = version;
}
// Must read the same items in the same order and width as save wrote them.
void restore(vmimmcComponentP component, vmiRestoreContextP context, Uns32 version) {
    auto *instance = reinterpret_cast<testInstance *>(component);
    srRestoreValue(reinterpret_cast<srRestoreCxt *>(context), "WORD", &instance->word, 8);
    instance->saved = version;
}
// Sixteen bytes of parameter space, more than the one 32-bit word that platformFirst writes and
// the constructor reads.
Uns32 paramSize(vmimmcComponentP) { return 16; }

// Builds a record whose variable part is the port iterator. Members not set here stay null, among
// them the parameter iterator, which is why mmcGetNextParameter finds nothing for these
// components.
mmcAttrs attrsWith(vmimmcBusPortFn ports) {
    mmcAttrs a = {};
    a.header = {VMI_VERSION, MDL_MMC, 0};
    a.instanceSize = sizeof(testInstance);
    a.visibility = 1;
    a.releaseStatus = 2;
    a.saveCB = save;
    a.restoreCB = restore;
    a.modelVersion = 7;
    a.constructorCB = constructor;
    a.postConstructorCB = postConstructor;
    a.destructorCB = destructor;
    a.refreshCB = refreshCB;
    a.readCB = deviceRead;
    a.writeCB = deviceWrite;
    a.transparentReadCB = onRead;
    a.transparentWriteCB = onWrite;
    a.paramValueSizeCB = paramSize;
    a.busPortsCB = ports;
    return a;
}

// A component keeps the address of its record, as mmcGetAttrs shows, so the records must outlive
// the components made from them. The numbers are the lengths of the port tables.
const mmcAttrs plain = attrsWith(nextPort<onePortEach, 2>);
const mmcAttrs twoMasterAttrs = attrsWith(nextPort<twoMasters, 3>);
const mmcAttrs masterOnlyAttrs = attrsWith(nextPort<masterOnly, 1>);

// The platform fills the first parameter word before the constructor.
uint32_t platformFirst(const void *, void *, const char *name, void *values, void *data) {
    *static_cast<uint32_t *>(values) = *static_cast<uint32_t *>(data);
    // Logged here so that its place before the constructor's entry can be checked.
    events.push_back(std::string("platform ") + name);
    return 0;
}

// Gives each test two buses: memory with 64 KB of RAM, and clients with nothing defined, so
// whatever is read on clients has to come through a component.
struct Components : MemTest {
    memDomain *clients = nullptr, *memory = nullptr;
    void SetUp() override {
        MemTest::SetUp();
        events.clear();
        clients = newDomain("clients");
        memory = newDomain("memory");
        ram(memory, 0, 0xffff);
    }
    // Frees the components before the base class tears down the fakes they were allocated with.
    // The destructor callback still runs here and adds to events, which the next SetUp clears.
    void TearDown() override {
        for (vmimmcComponentP c : made) {
            mmcFreeComponent(c);
        }
        made.clear();
        MemTest::TearDown();
    }
    // The components a test made and has not freed.
    static inline std::vector<vmimmcComponentP> made;
    // The name doubles as the platform object, because the fake platform casts that object back to
    // a string to learn the name. It must therefore stay valid as long as the component; string
    // literals do.
    vmimmcComponentP make(const char *name, bool transparent, const mmcAttrs &attrs = plain) {
        vmimmcComponentP c = mmcAllocComponent(&fakes.root, name, const_cast<char *>(name),
                                               &attrs, nullptr, nullptr, transparent);
        made.push_back(c);
        return c;
    }
    // Reads as a processor, the kind of access for which the tests expect transparent callbacks to
    // report.
    uint32_t read4(memDomain *d, uint64_t address) {
        return memRead4ByteDomain(d, address, 0, MEM_AA_PROCESSOR);
    }
};

TEST_F(Components, MakingCallsThePlatformAroundTheConstructorAndChecksThePorts) {
    uint32_t fromPlatform = 42;
    const mmcPlatformCallbacks platform = {platformFirst, nullptr};
    // The component name "c" and the platform object "top/c" differ on purpose: the platform
    // callback is given the first, while mmcGetComponentNameImpl returns the second. The value 42
    // travels from fromPlatform into the first parameter word and from there into the
    // constructor's event.
    vmimmcComponentP c = mmcAllocComponent(&fakes.root, "c", const_cast<char *>("top/c"), &plain,
                                           &platform, &fromPlatform, true);
    made.push_back(c);
    EXPECT_EQ(events, (std::vector<std::string>{"platform c", "construct transparent 42"}));
    EXPECT_EQ(reinterpret_cast<testInstance *>(c)->word, 0x55u);
    EXPECT_EQ(mmcGetReleaseStatus(c), 2u);
    EXPECT_EQ(mmcGetVisibility(c), 1u);
    EXPECT_EQ(mmcGetAttrs(c), &plain);
    EXPECT_STREQ(mmcGetComponentNameImpl(c), "top/c");
    EXPECT_EQ(mmcGetNextParameter(c, nullptr), nullptr); // no iterator: no parameters

    make("top/two", true, twoMasterAttrs);
    EXPECT_STREQ(iGetLastMessage(), "Error (MMC_BMPN) Transparent MMC component 'top/two' must "
                                    "have exactly one master port, but 2 were found\n");
    // An opaque component may have several master ports, but needs a slave port.
    make("top/opaque", false, twoMasterAttrs);
    make("top/noslave", false, masterOnlyAttrs);
    EXPECT_STREQ(iGetLastMessage(),
                 "Error (MMC_BSPN) MMC component 'top/noslave' must have at least one slave port\n");
}

TEST_F(Components, PortsOfTheWrongTypeOrNameAreReported) {
    vmimmcComponentP c = make("top/c", true);
    testing::internal::CaptureStdout();
    // The last argument tells whether a master port is meant. Asking for mp as a slave port finds
    // the name but not the role, so two messages follow; standard output is captured because
    // iGetLastMessage returns just one.
    mmcConnectPort("test", c, "mp", clients, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error (MMC_NPT) Port 'mp' of 'top/c' is not a slave port\n"
              "Error (MMC_NP) 'top/c' does not have a port called 'mp'\n");
    mmcConnectPort("test", c, "nosuch", memory, true);
    EXPECT_STREQ(iGetLastMessage(),
                 "Error (MMC_NP) 'top/c' does not have a port called 'nosuch'\n");
}

// The bridge of a transparent component is made whichever of its ports connects first, and
// accesses of its clients reach the memory behind it unchanged.
TEST_F(Components, ATransparentComponentBridgesItsBusesInEitherOrder) {
    for (bool slaveFirst : {true, false}) {
        // A fresh client bus for each pass, since a bus accepts one slave port; the memory behind
        // can be shared by both components.
        memDomain *c = newDomain(slaveFirst ? "c1" : "c2");
        vmimmcComponentP t = make(slaveFirst ? "top/t1" : "top/t2", true);
        if (slaveFirst) {
            mmcConnectPort("test", t, "sp", c, false);
            mmcConnectPort("test", t, "mp", memory, true);
        } else {
            mmcConnectPort("test", t, "mp", memory, true);
            mmcConnectPort("test", t, "sp", c, false);
        }
        uint32_t value = slaveFirst ? 0x12345678 : 0x9abcdef0;
        // Written behind the component and read in front of it; the second pair of accesses goes
        // the other way, with another address and value so that the first pair cannot satisfy it.
        memWrite4ByteDomain(memory, 0x100, 0, value, MEM_AA_ARTEFACT);
        EXPECT_EQ(read4(c, 0x100), value) << slaveFirst;
        memWrite4ByteDomain(c, 0x204, 0, value + 1, MEM_AA_PROCESSOR);
        EXPECT_EQ(memRead4ByteDomain(memory, 0x204, 0, MEM_AA_ARTEFACT), value + 1);
        EXPECT_EQ(mmcGetDomainSlavePort(c)->component, t);
        EXPECT_STREQ(mmcGetDomainSlavePort(c)->name, "sp");
    }
}

// Initialising installs a transparent component's callbacks once and calls each post-
// initialisation callback once, however often it runs.
TEST_F(Components, InitialisingTwiceInstallsTheCallbacksOnce) {
    vmimmcComponentP t = make("top/t", true);
    mmcConnectPort("test", t, "sp", clients, false);
    mmcConnectPort("test", t, "mp", memory, true);
    // Drops the constructor's event, so that what remains comes from the accesses and the
    // initialisation.
    events.clear();
    read4(clients, 0x10);
    EXPECT_TRUE(events.empty()); // nothing before initialisation
    mmcInitialize(&fakes.root);
    mmcInitialize(&fakes.root);
    EXPECT_EQ(events, std::vector<std::string>{"post"});
    events.clear();
    read4(clients, 0x10);
    memWrite2ByteDomain(clients, 0x20, 0, 7, MEM_AA_PROCESSOR);
    // One entry per access, although initialisation ran twice; a second installation would have
    // reported each access twice. The addresses 0x10 and 0x20 appear as 16 and 32.
    EXPECT_EQ(events, (std::vector<std::string>{"read sp 16 4", "write sp 32 2"}));
}

// A transparent component whose clients' bus feeds only further transparent components is not
// told: the accesses are reported by the component they pass into.
TEST_F(Components, ChainedTransparentComponentsReportEachAccessOnce) {
    // The path of an access is clients, inner, middle, outer, memory. The bus middle is joined to
    // the master port of inner and the slave port of outer.
    memDomain *middle = newDomain("middle");
    vmimmcComponentP outer = make("top/outer", true);
    vmimmcComponentP inner = make("top/inner", true);
    mmcConnectPort("test", outer, "sp", middle, false);
    mmcConnectPort("test", outer, "mp", memory, true);
    mmcConnectPort("test", inner, "sp", clients, false);
    mmcConnectPort("test", inner, "mp", middle, true);
    mmcInitialize(&fakes.root);
    events.clear();
    read4(clients, 0x40);
    // A single entry for the read at 0x40, which is 64; callbacks on both components would have
    // left two.
    EXPECT_EQ(events, std::vector<std::string>{"read sp 64 4"});
    // The inner component's next port is the outer one's slave port; an opaque component has
    // its domain instead.
    vmimmcPortP next = mmcGetNextPortImpl(inner, "mp");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->component, outer);
    EXPECT_EQ(mmcGetNextDomainImpl(inner, "mp"), nullptr);
    // The bus behind outer has no slave port on it, so there is no next port to return.
    EXPECT_EQ(mmcGetNextPortImpl(outer, "mp"), nullptr);
}

TEST_F(Components, AnOpaqueComponentServesItsClientsBusItself) {
    vmimmcComponentP o = make("top/o", false);
    mmcConnectPort("test", o, "mp", memory, true);
    mmcConnectPort("test", o, "sp", clients, false);
    // The value comes from deviceRead, not from the RAM connected to the master port, which shows
    // that the bus is not bridged.
    EXPECT_EQ(read4(clients, 0x300), 0x301u);
    memWrite4ByteDomain(clients, 0x10, 0, 0xfeed, MEM_AA_PROCESSOR);
    EXPECT_EQ(reinterpret_cast<testInstance *>(o)->word, 0xfeedu);
    // The memory behind it is untouched, and reachable by the component through its port.
    EXPECT_EQ(memRead4ByteDomain(memory, 0x10, 0, MEM_AA_ARTEFACT), 0u);
    EXPECT_EQ(mmcGetNextDomainImpl(o, "mp"), memory);
    // The read is still the last event because deviceWrite logs nothing and the later access went
    // to memory directly.
    EXPECT_EQ(events.back(), "device read sp");
}

TEST_F(Components, ASecondSlavePortOnOneBusIsRefusedAndTheFirstKept) {
    vmimmcComponentP first = make("top/first", true);
    vmimmcComponentP second = make("top/second", true);
    mmcConnectPort("test", first, "sp", clients, false);
    mmcConnectPort("test", second, "sp", clients, false);
    EXPECT_STREQ(iGetLastMessage(),
                 "Error (MMC_SPAC) Attempting to connect MMC slave port 'sp' to bus 'clients', "
                 "which is already connected to an MMC slave port\n");
    EXPECT_EQ(mmcGetDomainSlavePort(clients)->component, first);
}

// Refreshing a pair tells the component behind each domain once, the second with the first's
// result; a domain without a component is passed over.
TEST_F(Components, RefreshingAPairPassesTheFirstResultToTheSecond) {
    memDomain *data = newDomain("data");
    vmimmcComponentP code = make("top/code", true);
    vmimmcComponentP dataComponent = make("top/data", true);
    // Connecting the slave ports is enough here: the refresh finds a component through the slave
    // port of the domain, and no access passes through.
    mmcConnectPort("test", code, "sp", clients, false);
    mmcConnectPort("test", dataComponent, "sp", data, false);
    events.clear();
    // The first call gets 0 and returns 10, the second gets 10 and returns 20. With the same
    // domain given twice the component is called once, hence 10, and with no component at all the
    // result stays 0.
    EXPECT_EQ(mmcRefreshPair(clients, data, 1), 20u);
    EXPECT_EQ(mmcRefreshPair(clients, clients, 0), 10u);
    EXPECT_EQ(mmcRefreshPair(memory, memory, 3), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"refresh top/code 1 0", "refresh top/data 1 10",
                                                "refresh top/code 0 0"}));
}

// Returns the text mmcSave produces. The characters are copied into the result before svOld
// releases the string variable that holds them.
std::string saved(vmimmcComponentP c) {
    srSaveCxt cxt;
    srStartSaveString(&cxt, 0);
    EXPECT_TRUE(mmcSave(&cxt, c));
    stringVar sv = srEndSaveString(&cxt);
    std::string text = svString(sv);
    svOld(sv);
    return text;
}

// Succeeds when both the component's restore and the closing of the context succeed. The string
// variable is released after the context has ended, because the context reads from it.
bool restored(vmimmcComponentP c, const std::string &text) {
    stringVar sv = svDup(text.c_str());
    srRestoreCxt cxt;
    srStartRestoreString(&cxt, sv, 0);
    bool result = mmcRestore(&cxt, c);
    bool ok = srEndRestoreString(&cxt);
    svOld(sv);
    return result && ok;
}

TEST_F(Components, SaveAndRestoreFrameTheModelsOwnItems) {
    vmimmcComponentP c = make("top/c", true);
    reinterpret_cast<testInstance *>(c)->word = 0x1234;
    std::string text = saved(c);
    // The version 7 takes eight hexadecimal digits and the eight-byte word sixteen, each on the
    // line after its label.
    EXPECT_EQ(text, "START_MMC\ntop/c\nMODEL_VERSION\n00000007\nWORD\n0000000000001234\nEND_MMC\n");
    // Cleared so that the value checked below can have come only from the text.
    reinterpret_cast<testInstance *>(c)->word = 0;
    ASSERT_TRUE(restored(c, text));
    EXPECT_EQ(reinterpret_cast<testInstance *>(c)->word, 0x1234u);

    // Another component's name ends the restore before the model reads anything.
    vmimmcComponentP other = make("top/other", true);
    // The restore runs in a child process, so its exit does not end the test. Standard output is
    // joined to standard error because that is the stream the expected message is matched against.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            restored(other, text);
        },
        [](int status) { return status != 0; }, "Expected 'top/other' but found 'top/c'");

    // Without a save callback nothing is written.
    static mmcAttrs silent = attrsWith(nextPort<onePortEach, 2>);
    // The record is static because the component made from it is freed in TearDown, after this
    // function has returned.
    silent.saveCB = nullptr;
    silent.restoreCB = nullptr;
    // Empty means that even the start mark and the component's name are left out.
    EXPECT_EQ(saved(make("top/silent", true, silent)), "");
}

TEST_F(Components, FreeingCallsTheDestructor) {
    vmimmcComponentP a = make("top/a", true);
    mmcConnectPort("test", a, "sp", clients, false);
    // Taken off the list because the test frees the component itself; TearDown would otherwise
    // free it a second time.
    made.clear();
    events.clear();
    mmcFreeComponent(a);
    EXPECT_EQ(events, std::vector<std::string>{"destruct"});
}

TEST_F(Components, CommandsAreInstalledOnThePlatformObject) {
    vmimmcComponentP c = make("top/c", true);
    EXPECT_EQ(mmcAddCommand(c, "show", "help", [](vmimmcComponentP, Int32, const char **) -> const char * { return ""; }, 0),
              reinterpret_cast<vmiCommandP>(c));
    mmcAddCommandParse(c, "set", "help", [](vmimmcComponentP, Uns32, vmiCommandArgValueP) -> const char * { return ""; }, 0);
    // The fake logs "raw" for a callback and "parsed" for user data. The plain form thus passes a
    // callback without user data, and the parsing form passes user data without a callback.
    EXPECT_EQ(fakes.log, (std::vector<std::string>{"command top/c show raw", "command top/c set parsed"}));
}

} // namespace
