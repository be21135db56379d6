// A peripheral program built with the kit (programs/info.c), for RV32 and RV64, on the built-in
// peripheral-program models of a platform made through the platform interface: its description
// read from its memory becomes formals, ports and identity of the peripheral; parameter values
// from the platform and from --override reach its variables and its calls; its view objects,
// events and actions appear in the view-object tree; its documentation in the peripheral's
// documentation; and its nets carry values to the platform and to its own callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "debug/view_object.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "platform/nl_formal.h"
#include "platform/nl_object.h"
#include "platform/nl_periph.h"
#include "platform/op.h"
#include "pse/pse.h"
#include "session/nets.h"
#include "session/op_session.h"
#include "vmi/doc.h"
#include "vmi/model_attrs.h"
#include "vmi/vmi_proc_info.h"

namespace {

// Holds one directory per register width, info32 and info64, each with the program in a file named
// pse.pse.
const std::string programs = ZLK_PSE_KIT_PROGRAMS;

// The test parameter is the register width, 32 or 64, and picks the program. SetUp makes just the
// session and the root module; each test calls build itself, because parameters and command-line
// overrides have to be in place before the peripheral is constructed. Until build has run, info is
// null and core, symbol, bytes, value, call and viewOf must not be used.
struct PeripheralInfo : testing::TestWithParam<int> {
    nlModuleP root = nullptr;
    nlPeripheralP info = nullptr;
    nlNetP irqNet = nullptr;
    nlNetP spareNet = nullptr;
    nlBusP bus = nullptr;
    nlFIFOP fifo = nullptr;
    // Values written to irqNet, in order of arrival, appended by the monitor that build installs.
    std::vector<uint64_t> monitored;

    void SetUp() override {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
    }
    // Ends the session while the fixture still exists, which matters because the net monitor holds
    // a pointer to it.
    void TearDown() override { opSessionTerminate(); }

    // Gives a directory, not a file: for parameter 32 the path ends in "/info32", and the engine
    // looks for pse.pse inside it.
    std::string program() const { return programs + "/info" + std::to_string(GetParam()); }

    // The peripheral on a bus, its irq looped back to its watched input, its spare input on a
    // net of its own.
    nlPeripheralP build(nlParamP params = nullptr, const std::string &path = "") {
        bus = opBusNew(root, "bus", 32, nullptr, nullptr);
        irqNet = opNetNew(root, "irqnet", nullptr, nullptr);
        spareNet = opNetNew(root, "sparenet", nullptr, nullptr);
        // The monitor is a plain function pointer, so the lambda captures nothing and gets the
        // fixture back through the user argument.
        opiNetWriteMonitorAdd(
            irqNet, [](void *user, uint64_t v) { static_cast<PeripheralInfo *>(user)->monitored.push_back(v); },
            this);
        // The window spans 0x1000 bytes, the size the program declares for bport1 (top offset
        // 0xfff). The port mport is left unconnected on purpose; the bus port queries rely on
        // that. An empty row ends each of these lists.
        const opBusConnection buses[] = {{bus, "bport1", 0x10000000, 0x10000fff, 1, 0}, {}};
        // With irq and intin on one net, a write by the program to its output comes back to its
        // own input callback. The spare input needs its own net so that writes to irq do not
        // disturb its count.
        const opNetConnection nets[] = {
            {irqNet, "irq"}, {irqNet, "intin"}, {spareNet, "spare"}, {}};
        fifo = opFIFONew(root, "fifo", 4, nullptr, nullptr);
        // The FIFO joins out0 to in0, so one thread of the program can feed another. The port in1
        // stays unconnected, and the FIFO test expects handle 0 for it.
        const opFIFOConnection fifos[] = {{fifo, "out0"}, {fifo, "in0"}, {}};
        const opConnections connections = {buses, nets, nullptr, fifos};
        // An empty path selects the program of the current width; another path lets a test load an
        // altered copy through the same connections.
        info = opPeripheralNew(root, (path.empty() ? program() : path).c_str(), "info",
                               &connections, params);
        return info;
    }

    vmiProcessorP core() const { return static_cast<vmiProcessorP>(info->vmiProc); }
    uint64_t symbol(const char *name) const {
        // Passing null asks for the first symbol file of the core. A missing name records a
        // failure and gives address 0 instead of leaving the test, since a gtest ASSERT cannot be
        // used in a function that returns a value.
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(core(), nullptr), name);
        EXPECT_TRUE(label) << name;
        return label ? ofdGetLabelAddr(label) : 0;
    }
    // Copies raw bytes from the peripheral's data memory, starting offset bytes after the symbol.
    // Zeros are kept and the length is always count, so callers can check terminators and
    // untouched bytes behind a string.
    std::string bytes(const char *name, uint32_t count, uint32_t offset = 0) const {
        std::string b(count, '\0');
        uint64_t address = symbol(name) + offset;
        memReadNByteDomain(pcGetDataDomain(core()), address, b.data(), count, nullptr, address,
                           MEM_AA_ARTEFACT);
        return b;
    }
    // Here index counts elements of T, not bytes: value<uint32_t>("results", 3) reads four bytes
    // at offset 12. T has to have the size the program gave the variable, and the bytes are taken
    // in the host's order.
    template <typename T> T value(const char *name, uint32_t index = 0) const {
        T v;
        std::string b = bytes(name, sizeof v, uint32_t(index * sizeof v));
        // Copied rather than cast, because the string's buffer holds characters and not an object
        // of type T.
        memcpy(&v, b.data(), sizeof v);
        return v;
    }
    // Calls a function of the program without arguments and returns its 32-bit result. The address
    // is cut to 32 bits for RV64 too, so the program's code has to lie below 4 GB.
    uint32_t call(const char *function) const {
        return pseInvokeUserFunction(core(), uint32_t(symbol(function)), nullptr, 0);
    }

    // Searches direct children only, not the whole subtree. A null parent gives null, so a lookup
    // below a missing object ends in the caller's check instead of a crash.
    static dvObjectP child(dvObjectP parent, const char *name) {
        for (dvObjectP c = parent ? dvGetObjectChild(parent) : nullptr; c; c = dvGetObjectSibling(c)) {
            if (!strcmp(dvGetObjectName(c), name)) {
                return c;
            }
        }
        return nullptr;
    }
    dvObjectP viewOf() const { return static_cast<dvObjectP>(pcGetViewObject(core())); }
};


// The description: formals of each type with their defaults and limits, enumerations, the four
// kinds of ports in declaration order with their numbering, and the identity and flags.
TEST_P(PeripheralInfo, TheProgramsDescriptionBecomesFormalsPortsAndIdentity) {
    captureStdout([&] { build(); });
    // The second part matters as much as the first: the remaining checks and symbol lookups go
    // through the peripheral's core.
    ASSERT_TRUE(info && info->vmiProc);

    uint32_t u32min, u32max, u32dflt;
    nlFormalP period = opiObjectFormalByName(info, "period");
    ASSERT_TRUE(period);
    EXPECT_EQ(opiFormalType(period), uint32_t(NL_PARAM_UNS32));
    EXPECT_STREQ(opiFormalDescription(period), "microseconds per count");
    ASSERT_TRUE(opiFormalUns32Limits(period, &u32min, &u32max, &u32dflt));
    EXPECT_EQ(u32min, 1u);
    EXPECT_EQ(u32max, 1000u);
    EXPECT_EQ(u32dflt, 10u);

    // On RV32 the 64-bit default and limits lie at 16, 24 and 32, not next to the 32-bit ones.
    int64_t i64min, i64max, i64dflt;
    ASSERT_TRUE(opiFormalInt64Limits(opiObjectFormalByName(info, "wide"), &i64min, &i64max, &i64dflt));
    EXPECT_EQ(i64dflt, 5);
    EXPECT_EQ(i64min, 1);
    EXPECT_EQ(i64max, 9);
    double dmin, dmax, ddflt;
    ASSERT_TRUE(opiFormaldoubleLimits(opiObjectFormalByName(info, "scale"), &dmin, &dmax, &ddflt));
    EXPECT_DOUBLE_EQ(ddflt, 1.5);
    EXPECT_TRUE(opiFormalBoolDefaultValue(opiObjectFormalByName(info, "enabled")));
    EXPECT_STREQ(opiFormalStringDefaultValue(opiObjectFormalByName(info, "label")), "abcdef");

    nlFormalP mode = opiObjectFormalByName(info, "mode");
    ASSERT_TRUE(mode);
    std::vector<std::pair<std::string, uint32_t>> values;
    // Null starts the walk and the previous entry continues it. Comparing the collected list as a
    // whole also checks the order and that no third value exists.
    for (nlFormalEnumP e = opiFormalEnumNext(mode, nullptr); e; e = opiFormalEnumNext(mode, e)) {
        values.emplace_back(e->name, e->value);
    }
    EXPECT_EQ(values, (std::vector<std::pair<std::string, uint32_t>>{{"slow", 3}, {"fast", 7}}));
    nlFormalP nomode = opiObjectFormalByName(info, "nomode");
    ASSERT_TRUE(nomode);
    EXPECT_EQ(opiFormalEnumNext(nomode, nullptr), nullptr) << "an empty list declares no values";

    // Ports form a linked list in declaration order, so bport1 has to come first and mport follows
    // through next.
    auto bport = nlCastBusPort(info->busPorts);
    ASSERT_TRUE(bport);
    EXPECT_STREQ(bport->name, "bport1");
    EXPECT_EQ(bport->type, uint32_t(NL_SLAVE));
    EXPECT_EQ(bport->addrHi, 0xfffu);
    EXPECT_TRUE(bport->mustConnect);
    EXPECT_FALSE(bport->isDynamic);
    auto mport = nlCastBusPort(bport->next);
    ASSERT_TRUE(mport);
    EXPECT_STREQ(mport->name, "mport");
    EXPECT_EQ(mport->type, uint32_t(NL_MASTER));
    EXPECT_TRUE(mport->isDynamic);
    EXPECT_EQ(mport->addrBitsMin, 12u);
    EXPECT_EQ(mport->addrBitsMax, 64u);

    // Handles count from 1 in declaration order. The flags callback and handlePtr say whether the
    // description supplied a function and a variable for the handle; spare has neither, as main
    // opens it and installs its callback at run time.
    struct NetRow {
        const char *name;
        uint32_t type, handle;
        bool callback, handlePtr;
    } nets[] = {{"irq", NL_OUTPUT, 1, false, true},
                {"intin", NL_INPUT, 2, true, true},
                {"spare", NL_INPUT, 3, false, false}};
    nlObjectP o = info->netPorts;
    for (const NetRow &row : nets) {
        auto port = nlCastNetPort(o);
        ASSERT_TRUE(port) << row.name;
        EXPECT_STREQ(port->name, row.name);
        EXPECT_EQ(port->type, row.type) << row.name;
        EXPECT_EQ(port->handle, row.handle) << row.name;
        EXPECT_EQ(port->periphCB != nullptr, row.callback) << row.name;
        EXPECT_EQ(port->periphHandlePtr != nullptr, row.handlePtr) << row.name;
        o = o->next;
    }
    // The walk has consumed three ports, so a null here proves that the description produced no
    // extra one.
    EXPECT_EQ(o, nullptr);

    auto packet = nlCastPacketnetPort(info->packetnetPorts);
    ASSERT_TRUE(packet);
    EXPECT_STREQ(packet->name, "pkt");
    EXPECT_EQ(packet->handle, 1u);
    EXPECT_EQ(packet->sharedDataBytes, 64u);
    // The pointer field carries an address in the program's memory, not in the host's, so it is
    // compared as a number and must not be dereferenced.
    EXPECT_EQ(uint64_t(uintptr_t(packet->sharedData)), symbol("packetData"));

    // FIFO inputs, then outputs, numbered together.
    struct FifoRow {
        // Type is 0 for an input and 1 for an output, and width is in bits. Because numbering runs
        // on from inputs to outputs, out0 gets 3 and not 1.
        const char *name;
        uint32_t type, width, handle;
    } fifos[] = {{"in0", 0, 32, 1}, {"in1", 0, 8, 2}, {"out0", 1, 32, 3}};
    o = info->fifoPorts;
    for (const FifoRow &row : fifos) {
        auto port = nlCastFIFOPort(o);
        ASSERT_TRUE(port) << row.name;
        EXPECT_STREQ(port->name, row.name);
        EXPECT_EQ(port->type, row.type) << row.name;
        EXPECT_EQ(port->width, row.width) << row.name;
        EXPECT_EQ(port->handle, row.handle) << row.name;
        o = o->next;
    }

    EXPECT_STREQ(nlPeripheralType(core()), "info");
    auto *vlnv = static_cast<const vmiVLNV *>(info->vlnv);
    ASSERT_TRUE(vlnv);
    EXPECT_STREQ(vlnv->vendor, "zlk.org");
    EXPECT_STREQ(vlnv->library, "peripheral");
    EXPECT_STREQ(vlnv->version, "2.0");
    EXPECT_EQ(info->releaseStatus, 2u);
    EXPECT_EQ(info->visibility, 1u);
    EXPECT_TRUE(info->saveRestore);
    EXPECT_FALSE(info->noRecursive);
}

// What the engine asks of a bus port connection when the program opens a window on it.
TEST_P(PeripheralInfo, BusPortQueriesAnswerFromTheConnections) {
    captureStdout([&] { build(); });
    // The outputs start with values opposite to the expected ones, so a query that left one of
    // them unwritten would fail the checks below.
    uint64_t low = 0, high = 0;
    bool isMaster = true, isDynamic = true;
    void *callback = this, *user = this;
    memDomainP domain = nlPeripheralPortAttrs(core(), "bport1", &low, &high, &isMaster,
                                              &isDynamic, nullptr, &callback, &user);
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain, static_cast<memDomainP>(bus->domain));
    EXPECT_EQ(low, 0x10000000u);
    EXPECT_EQ(high, 0x10000fffu);
    EXPECT_FALSE(isMaster);
    EXPECT_FALSE(isDynamic);
    EXPECT_EQ(callback, nullptr);
    // All outputs may be null when just the domain is wanted. For this unconnected port the
    // peripheral's query quietly returns null, while the query for intercept libraries below ends
    // the run.
    EXPECT_EQ(nlPeripheralPortAttrs(core(), "mport", nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr),
              nullptr)
        << "declared but not connected";
    EXPECT_EQ(nlExtensionPortAttrs(core(), "bport1", &low, &high, &isMaster, &isDynamic), domain)
        << "the same for the peripheral's intercept libraries";
    // The statement runs in a child process, so the fatal exit leaves this session usable for the
    // checks that follow. Simulator messages go to stdout but gtest matches stderr, hence the
    // redirection.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlExtensionPortAttrs(core(), "mport", &low, &high, &isMaster, &isDynamic);
        },
        testing::ExitedWithCode(1), "Fatal \\(OP_MBPC\\) No bus port connection 'mport' on 'top/info'");
    // The first lookup takes the name of the peripheral's port, the second the name of the bus;
    // both lead to the same domain.
    EXPECT_EQ(nlPeripheralPortDomain(core(), "bport1"), domain);
    EXPECT_EQ(nlPeripheralBusDomain(core(), "bus"), domain);

    std::string out = captureStdout([&] {
        EXPECT_EQ(nlPeripheralBusDomain(core(), "nobus"), nullptr);
        // The size differs from the definition, which gives a warning but does not stop the
        // change: the connection's local range is still updated, as checked at the end of the
        // test.
        nlPeripheralPortTypeSet(core(), "bport1", false, 0x100, 0x2000);
        nlPeripheralPortTypeSet(core(), "noport", true, 0, 0);
    });
    EXPECT_NE(out.find("Error (OP_BPE) No bus called 'nobus' was found in the scope of peripheral "
                       "'top/info'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Warning (OP_BPAE) Size of bus port bport1 required by the platform "
                       "(0x2000) does not match its definition (0xfff)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Error (OP_BPDNF) Peripheral 'top/info' tried to connect to bus port "
                       "'noport' which is undefined in the model"),
              std::string::npos)
        << out;
    auto conn = nlCastBusPortConn(info->busPortConns);
    ASSERT_TRUE(conn);
    // The range starts at the requested 0x100 and covers 0x2000 bytes, so its last address is
    // 0x100 + 0x2000 - 1 = 0x20ff.
    EXPECT_EQ(conn->localLo, 0x100u);
    EXPECT_EQ(conn->localHi, 0x20ffu);
}

// Values set by --override and by the platform reach the program's variables before main, cut to
// the buffer of a string; main's own calls get them by the rules of each kind of call.
TEST_P(PeripheralInfo, ParameterValuesReachTheProgram) {
    // The name is the path of module, peripheral and parameter. Parsing has to come before build,
    // because the values are written into the program while the peripheral is constructed. The
    // value 25 lies within the limits 1 to 1000 and differs from the default 10.
    const char *args[] = {"test", "--override", "top/info/period=25"};
    opCmdParseStd("test", NL_AC_SIM, 3, args);
    // Null starts a new parameter list; each call returns the list to hand to the next one.
    nlParamP params = opParamInt64Set(nullptr, "wide", 7);
    // Set by name; the program receives the number that its enumeration gives to "fast", which is
    // 7.
    params = opParamEnumSet(params, "mode", "fast");
    captureStdout([&] { build(params); });
    ASSERT_TRUE(info);

    // Written before main.
    EXPECT_EQ(value<uint32_t>("period"), 25u) << "from --override";
    EXPECT_EQ(value<int64_t>("wide"), 7) << "from the platform";
    EXPECT_EQ(value<uint8_t>("enabled"), 1u) << "a default: one byte";
    EXPECT_DOUBLE_EQ(value<double>("scale"), 1.5);
    EXPECT_EQ(value<uint32_t>("mode"), 7u) << "the value of the enumeration";
    // The default "abcdef" is cut to three characters plus a terminator. The explicit length 4
    // keeps that zero in the expected string, which a plain literal would lose.
    EXPECT_EQ(bytes("label", 4), std::string("abc\0", 4)) << "six characters in four bytes";
    EXPECT_EQ(bytes("tag", 4), "xyZZ") << "two characters and no terminating zero";

    // Pre-simulation lets main run, and main makes the parameter calls whose outcomes are read
    // below. The checks above had to come first, as they look at the variables before main.
    std::string out = captureStdout([&] { opRootModulePreSimulate(root); });
    // Each row names a word of the program's results array and the answer expected there: 1 if the
    // call reported a value, 0 if not. Parameters left at their defaults give 0 even where the
    // default is written.
    struct Result {
        uint32_t index, found;
        const char *what;
    } results[] = {{0, 1, "Attribute of a set parameter"},
                   {1, 0, "Attribute of an unset parameter"},
                   {2, 0, "ParamValue of an unset parameter"},
                   {3, 0, "a string as long as its buffer"},
                   {4, 1, "a string shorter than its buffer"},
                   {5, 1, "bhmBoolAttribute gives the value"},
                   {6, 1, "Int64 set by the platform"},
                   {7, 0, "Double left at its default"},
                   {8, 1, "Enum set by the platform"},
                   {9, 0, "Bool left at its default"}};
    for (const Result &r : results) {
        EXPECT_EQ(value<uint32_t>("results", r.index), r.found) << r.what;
    }
    EXPECT_EQ(value<uint32_t>("periodAttr"), 25u);
    EXPECT_EQ(value<uint32_t>("unsetAttr"), 0xdeadu) << "Attribute writes only a set value";
    EXPECT_EQ(value<uint32_t>("unsetParam"), 42u) << "ParamValue writes the default";
    // The eight characters would leave no room for a terminator, so the call fails and the buffer
    // keeps its dashes; seven characters and the zero fill the next buffer exactly.
    EXPECT_EQ(bytes("text8", 8), "--------");
    EXPECT_EQ(bytes("text7", 8), std::string("1234567\0", 8));
    EXPECT_EQ(value<int64_t>("wideParam"), 7);
    EXPECT_DOUBLE_EQ(value<double>("scaleParam"), 1.5);
    EXPECT_EQ(value<uint32_t>("modeParam"), 7u);
    EXPECT_EQ(value<uint8_t>("enabledParam"), 1u) << "one byte";

    // Parameters belong to construction: once the simulation runs, asking is fatal.
    opRootModuleSimulate(root);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            call("lateParameter");
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_SR\\) fetch an integer parameter: illegal after simulation has started");
}

// A net written by the program's thread reaches the platform's monitor and the program's own
// input callback; a net written by the platform reaches a callback the program installed at run
// time; the net port's view object shows the net's value.
TEST_P(PeripheralInfo, NetsCarryValuesBetweenTheProgramAndThePlatform) {
    // Level 16 is the lowest that lies above 15, which the trace message checked below needs.
    captureStdout([&] { build(opParamUns32Set(nullptr, "diagnosticlevel", 16)); });
    std::string out = captureStdout([&] {
        opRootModulePreSimulate(root);
        // The stop time is in seconds: 0.001 is 1000 us, long enough for the program's thread to
        // wake and write the net.
        opRootModuleSetSimulationStopTime(root, 0.001);
        opRootModuleSimulate(root);
    });
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_NE(out.find("Info (PP_WNT) NetPort top/info/irq=1 (0x1)"), std::string::npos)
        << "traced above diagnostic level 15\n"
        << out;
    EXPECT_EQ(value<uint32_t>("irq"), 1u) << "the handle the program asked for";
    EXPECT_EQ(value<uint32_t>("spare"), 3u) << "ppmOpenNetPort";
    // Comparing with a one-element list checks the value and also that the net was written just
    // once.
    EXPECT_EQ(monitored, std::vector<uint64_t>{1}) << "the platform saw the write";
    EXPECT_EQ(value<uint32_t>("inCount"), 1u) << "the port's callback ran";
    EXPECT_EQ(value<uint64_t>("lastIn"), 1u);
    EXPECT_EQ(value<uint64_t>("readBack"), 1u) << "ppmReadNet";
    EXPECT_EQ(opiNetValue(irqNet), 1u);

    // The write reaches the program before the call returns, so no simulation step is needed
    // before the checks. The value needs 33 bits; cut to 32 it would arrive as 0x23456789.
    opiNetWrite(spareNet, 0x123456789ull);
    EXPECT_EQ(value<uint32_t>("spareCount"), 1u) << "the callback installed by main ran";
    EXPECT_EQ(value<uint64_t>("lastSpare"), 0x123456789ull) << "with all 64 bits";

    dvObjectP irqView = child(viewOf(), "irq");
    ASSERT_TRUE(irqView);
    // The size goes in as the room in the buffer, so it has to be set before the call.
    uint32_t v = 0, size = sizeof v;
    EXPECT_EQ(dvGetObjectValue(irqView, &v, &size), int32_t(DV_VT_UNS32));
    EXPECT_EQ(v, 1u);

    // Opening a port that the description lacks reports an error and returns handle 0, but the run
    // goes on.
    out = captureStdout([&] { EXPECT_EQ(call("openUndeclared"), 0u); });
    EXPECT_NE(out.find("Error (OP_NPDNF) Peripheral 'top/info' tried to connect to net port "
                       "'nosuchport' which is undefined in the model"),
              std::string::npos)
        << out;
}

// Two FIFO ports of the program joined by a FIFO: a thread waits on the event that a put
// triggers, and gets the entry another thread put.
TEST_P(PeripheralInfo, FIFOsCarryEntriesAndTriggerTheProgramsEvents) {
    captureStdout([&] {
        build();
        opRootModulePreSimulate(root);
        opRootModuleSetSimulationStopTime(root, 0.001);
        opRootModuleSimulate(root);
    });
    EXPECT_EQ(value<uint32_t>("fifoHandles", 0), 1u);
    EXPECT_EQ(value<uint32_t>("fifoHandles", 1), 0u) << "in1 is not connected";
    // The output keeps its declared number 3 although in1 before it could not be opened.
    EXPECT_EQ(value<uint32_t>("fifoHandles", 2), 3u);
    EXPECT_EQ(value<uint32_t>("fifoRegistered"), 1u);
    EXPECT_EQ(value<uint32_t>("fifoSize"), 4u) << "bytes of a 32-bit entry";
    EXPECT_EQ(value<uint32_t>("fifoEmptyGet"), 0u) << "a get from the empty FIFO fails";
    EXPECT_EQ(value<uint32_t>("fifoPutOk"), 1u);
    // The program read these while one entry was in the FIFO: of a depth of 4, one is filled and
    // three are free.
    const uint32_t status[] = {4, 32, 1, 3, 1, 1};
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(value<uint32_t>("fifoInfo", i), status[i])
            << "depth, bits, filled, available, inputs, outputs: word " << i;
    }
    EXPECT_EQ(value<uint32_t>("fifoGotOk"), 1u) << "the put's event woke the consumer";
    EXPECT_EQ(value<uint32_t>("fifoGot"), 0xfeedbeefu);
}

// The peripheral's interrupt output drives the machine external interrupt of a RISC-V processor
// beside it: the processor's handler runs once the peripheral's thread raises the net.
TEST_P(PeripheralInfo, AnInterruptThroughANetReachesTheProcessor) {
    captureStdout([&] { build(); });
    const opBusConnection buses[] = {{bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
    // The net now has two listeners, the processor's interrupt input and the peripheral's own
    // intin, both driven by irq.
    const opNetConnection nets[] = {{irqNet, "MExternalInterrupt"}, {}};
    const opConnections connections = {buses, nets, nullptr, nullptr};
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    nlProcessorP cpu = opProcessorNew(root, model, "cpu", &connections,
                                      opParamEnumSet(nullptr, "variant", "RV32I"));
    ASSERT_TRUE(cpu);
    // The RAM ends at 0x0fffffff, just below the peripheral's window at 0x10000000 on the same
    // bus, so the two do not overlap.
    const opBusConnection ram[] = {{bus, "sp1", 0, 0x0fffffff, 1, 0}, {}};
    const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
    opMemoryNew(root, "ram", 7, 0x0fffffff, &ramConnections, nullptr);
    ASSERT_TRUE(opProcessorApplicationLoad(cpu, ZLK_PSE_IRQ_PROGRAM,
                                           NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
    auto cpuCore = static_cast<vmiProcessorP>(cpu->vmiProc);
    // Reads a word by symbol from the processor's memory; the fixture's value would look the name
    // up in the peripheral's program instead.
    auto word = [&](const char *name) {
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(cpuCore, nullptr), name);
        EXPECT_TRUE(label) << name;
        uint32_t v = 0;
        uint64_t address = label ? ofdGetLabelAddr(label) : 0;
        memReadNByteDomain(pcGetDataDomain(cpuCore), address, &v, 4, nullptr, address,
                           MEM_AA_ARTEFACT);
        return v;
    };
    captureStdout([&] {
        opRootModulePreSimulate(root);
        // Stops at 50 us, halfway to the thread's wake-up at 100 us.
        opRootModuleSetSimulationStopTime(root, 0.00005);
        opRootModuleSimulate(root);
    });
    EXPECT_EQ(word("interrupts"), 0u) << "nothing before the peripheral's thread wakes at 100 us";
    captureStdout([&] {
        // Moving the stop time on to 1000 us lets the same simulation continue past the wake-up.
        opRootModuleSetSimulationStopTime(root, 0.001);
        opRootModuleSimulate(root);
    });
    EXPECT_EQ(word("interrupts"), 1u);
    // On RV32 the top bit of the cause marks an interrupt, and the low bits give code 11, the
    // machine external interrupt.
    EXPECT_EQ(word("cause"), 0x8000000bu) << "machine external interrupt";
    EXPECT_EQ(value<uint32_t>("inCount"), 1u) << "the peripheral's own input heard it too";
}

// View objects under the peripheral's own, keyed by their handles: a constant, a value callback
// that returns more than the first buffer holds, an action, events, and an object deleted with
// its event.
TEST_P(PeripheralInfo, ViewObjectsAppearInTheViewTree) {
    // Pre-simulation is needed here because the objects come from the running program, not from
    // its description.
    captureStdout([&] {
        build();
        opRootModulePreSimulate(root);
    });
    dvObjectP status = child(viewOf(), "status");
    ASSERT_TRUE(status);
    EXPECT_EQ(dvGetObjectKey(status), value<uint32_t>("status"));
    EXPECT_EQ(value<uint32_t>("status"), 0x04000001u) << "the first handle of its table";
    EXPECT_STREQ(dvGetObjectDescription(status), "the peripheral's status");
    uint32_t v = 0, size = sizeof v;
    EXPECT_EQ(dvGetObjectValue(status, &v, &size), int32_t(DV_VT_UNS32));
    EXPECT_EQ(v, 0x1234abcdu);

    // The tree offers a small buffer first; the program's value asks for 200 bytes and its
    // callback runs again for the larger buffer.
    dvObjectP detail = child(status, "detail");
    ASSERT_TRUE(detail);
    // Filled with '?' so that the zero found at position 199, the last of the 200 bytes, must have
    // come from the program.
    std::string text(256, '?');
    size = uint32_t(text.size());
    EXPECT_EQ(dvGetObjectValue(detail, text.data(), &size), int32_t(DV_VT_STRING));
    EXPECT_EQ(value<uint32_t>("valueCalls"), 2u) << "called twice for one value";
    // The text repeats the alphabet, so 28 characters are the 26 letters followed by "ab".
    EXPECT_EQ(text.substr(0, 28), "abcdefghijklmnopqrstuvwxyzab");
    EXPECT_EQ(text[199], '\0');
    // A buffer of 16 bytes cannot hold the value; the call then reports the lack of space and sets
    // size to the 200 bytes needed.
    char small[16];
    size = sizeof small;
    EXPECT_EQ(dvGetObjectValue(detail, small, &size), int32_t(DV_VT_NOSPACE));
    EXPECT_EQ(size, 200u);

    dvActionP reset = dvGetNextAction(status, nullptr);
    ASSERT_TRUE(reset);
    EXPECT_STREQ(dvGetActionName(reset), "reset");
    // The action calls the program's function directly, so the counter has changed by the next
    // line without simulating.
    dvInvokeAction(reset);
    EXPECT_EQ(value<uint32_t>("actions"), 1u);

    EXPECT_EQ(value<uint32_t>("tick"), 0x05000001u);
    EXPECT_EQ(value<uint32_t>("firstEvent"), value<uint32_t>("tick"));
    EXPECT_EQ(value<uint32_t>("afterTick"), 0u);
    EXPECT_EQ(child(status, "temp"), nullptr) << "deleted";
    // Null asks for the first event of the object.
    dvEventP tick = dvNextEvent(status, nullptr);
    ASSERT_TRUE(tick);
    int heard = 0;
    // The listener has to be in place before the run, since the thread triggers the event while
    // simulating. The counter is a local that outlives that run.
    dvAddEventListener(tick, [](dvEventP, void *user) { ++*static_cast<int *>(user); }, &heard);
    captureStdout([&] {
        opRootModuleSetSimulationStopTime(root, 0.001);
        opRootModuleSimulate(root);
    });
    EXPECT_EQ(heard, 1) << "the thread triggered the event; the deleted object's event is gone";
}

// The documentation constructor runs when the peripheral's documentation is first asked for; a
// parent that is no documentation node stops the run.
TEST_P(PeripheralInfo, DocumentationNodesBelongToThePeripheral) {
    // No pre-simulation here: the documentation is available without main having run.
    captureStdout([&] { build(); });
    auto node = static_cast<docNodeP>(opObjectDocNodeNext(info, nullptr));
    ASSERT_TRUE(node);
    EXPECT_STREQ(docText(node), "Description");
    docNodeP text = docChild(node);
    ASSERT_TRUE(text);
    EXPECT_STREQ(docText(text), "A peripheral that reports what it is told.");
    // The register is a sibling of the text, and its fields are its children. EN takes bit 0 and
    // the constant bits 1 to 16 of the 32.
    docNodeP fields = docNext(text);
    ASSERT_TRUE(fields);
    EXPECT_STREQ(docText(fields), "CTRL");
    EXPECT_EQ(docFieldWidth(fields), 32u);
    docNodeP en = docChild(fields);
    ASSERT_TRUE(en);
    EXPECT_STREQ(docText(en), "EN");
    EXPECT_EQ(docFieldOffset(en), 0u);
    EXPECT_EQ(docFieldWidth(en), 1u);
    docNodeP constant = docNext(en);
    ASSERT_TRUE(constant);
    EXPECT_STREQ(docText(constant), "0x1234");
    EXPECT_EQ(docFieldOffset(constant), 1u);
    EXPECT_EQ(docFieldWidth(constant), 16u);
    // Passing the previous node asks for the next one at the top level.
    EXPECT_EQ(opObjectDocNodeNext(info, node), nullptr) << "one top-level node";

    // In hexadecimal the rejected number is 0x06000063, of the same form as the handles 0x04000001
    // and 0x05000001 of view objects and events.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            call("badDocParent");
        },
        testing::ExitedWithCode(1),
        "Fatal \\(PSE_NPD\\) top/info: Parent documentation node 100663395 does not exist");
}

// A program compiled for another interface version is refused, naming the program.
TEST_P(PeripheralInfo, AnotherInterfaceVersionIsFatal) {
    std::string elf = readFile(program() + "/pse.pse");
    // Looks for the whole string "2.5" by including the zeros around it, so a longer text
    // containing it does not match. The first zero is written with three octal digits because a
    // shorter escape would swallow the digit 2. The length 5 is explicit, as the zeros would
    // otherwise end the string.
    size_t at = elf.find(std::string("\0002.5\0", 5));
    ASSERT_NE(at, std::string::npos);
    // The match starts at the zero, so the major digit is one further on. Replacing one character
    // turns 2.5 into 3.5 and leaves all offsets in the file as they were.
    elf[at + 1] = '3';
    char dir[] = "/tmp/pse_info_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    // The copy has to be called pse.pse, since build is given the directory and the engine looks
    // for that name in it.
    const std::string path = std::string(dir) + "/pse.pse";
    writeFile(path, elf);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            build(nullptr, dir);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(PSE_VCMP\\) Peripheral model '.*/pse.pse' compiled with PPM interface version "
        "3.5, Product interface version is 2.5 - please recompile the model");
    // The peripheral was built in the child process, which has exited by now. The file goes first
    // because rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);
}

// Runs each test once per width. The suffix RV32 or RV64 shows in the test's name which program
// failed.
INSTANTIATE_TEST_SUITE_P(Widths, PeripheralInfo, testing::Values(32, 64),
                         [](const testing::TestParamInfo<int> &i) {
                             return "RV" + std::to_string(i.param);
                         });

} // namespace
