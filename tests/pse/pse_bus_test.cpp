// A peripheral written with the kit on a bus beside the RISC-V processor: the processor's
// program reads and writes the peripheral's registers (callbacks, a read that blocks until the
// peripheral answers, N-byte registers behind masks, a bus abort), and a thread of the
// peripheral uses its master port (an address space in chunks with an abort, a bus window).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "debug/view_object.h"

#include <cstring>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "core/pc_sched.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "platform/nl_construct.h"
#include "platform/nl_object.h"
#include "platform/op.h"
#include "pse/model/alias_host.h"
#include "pse/pse.h"
#include "session/nets.h"
#include "session/op_net.h"
#include "session/op_session.h"
#include "vmi/model_attrs.h"

namespace {

const std::string programs = ZLK_PSE_PROGRAMS;
const std::string peripherals = ZLK_PSE_PERIPHERALS;
// The RAM ends at REGS - 1 and the peripheral's slave port starts at REGS, so a bus access below
// this address reaches memory and one from it up to REGS + 0xff reaches a register.
constexpr uint64_t REGS = 0x10000000;

// Gives each test a fresh session: SetUp builds the platform and loads the program without
// simulating, so a test can still seed memory, connect nets or parse flags before it calls run.
// The results are then read from two places, the processor's from RAM over the bus and the
// peripheral's from the peripheral's own memory.
struct BusPeripheral : ::testing::Test {
    nlModuleP root = nullptr;
    nlBusP bus = nullptr;
    nlProcessorP cpu = nullptr;
    nlPeripheralP regs = nullptr;

    void SetUp() override {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        bus = opBusNew(root, "bus", 32, nullptr, nullptr);
        // The list carries no count; the empty entry at its end closes it, as in the RAM's list
        // below.
        const opBusConnection ports[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections connections = {ports, nullptr, nullptr, nullptr};
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        nlParamP params = opParamEnumSet(nullptr, "variant", "RV32I");
        // With exceptions simulated, the bus abort reaches the program as a trap, which lets it
        // record the fault in results 8, 9 and 11.
        params = opParamBoolSet(params, "simulateexceptions", true);
        cpu = opProcessorNew(root, model, "cpu", &connections, params);
        ASSERT_TRUE(cpu);
        const opBusConnection ram[] = {{bus, "sp1", 0, REGS - 1, 1, 0}, {}};
        const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
        opMemoryNew(root, "ram", 7, REGS - 1, &ramConnections, nullptr);
        ASSERT_TRUE(opProcessorApplicationLoad(cpu, (programs + "/bus_cpu.elf").c_str(),
                                               NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
        regs =
            opPeripheralNew(root, (peripherals + "/busregs32").c_str(), "regs", nullptr, nullptr);
        ASSERT_TRUE(regs);
        // The connections below find their port by name, so both ports must be declared first.
        // 0xff is the highest offset in the slave port, which makes it 0x100 bytes long, the same
        // span as REGS to REGS + 0xff.
        declarePort("bport1", NL_SLAVE, 0xff);
        declarePort("mport", NL_MASTER, 0);
        opiPeripheralBusConnectSlave(regs, bus, "bport1", REGS, REGS + 0xff);
        opiPeripheralBusConnectMaster(regs, bus, "mport", 0, 0);
    }
    void TearDown() override { opSessionTerminate(); }

    // The ports the program's description names, where the platform has not read them from it.
    void declarePort(const char *name, uint32_t type, uint64_t high) {
        // A port that is already listed is left as it is, so a description that was read wins over
        // the values given here and no name appears twice.
        for (nlObjectP o = regs->busPorts; o; o = o->next) {
            if (!strcmp(static_cast<nlBusPortP>(o)->name, name)) {
                return;
            }
        }
        nlBusPortP port = nlBusPortNewObject();
        nlBusPortSetName(port, name);
        port->type = type;
        port->addrHi = high;
        // A master port gets its reach from its address bits, here 32 like the bus; a slave port
        // leaves them 0 and is bounded by addrHi.
        port->addrBitsDefault = type == NL_MASTER ? 32 : 0;
        nlPeripheralAddBusPort(regs, port);
    }

    memDomain *busDomain() { return static_cast<memDomain *>(bus->domain); }
    vmiProcessorP core(nlPeripheralP p) { return static_cast<vmiProcessorP>(p->vmiProc); }
    vmiProcessorP cpuCore() { return static_cast<vmiProcessorP>(cpu->vmiProc); }

    // Looks only in the processor's first symbol file. A missing name records a failure but does
    // not stop the test: the caller goes on with address 0.
    static uint64_t symbol(vmiProcessorP processor, const char *name) {
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(processor, nullptr), name);
        EXPECT_TRUE(label) << name;
        return label ? ofdGetLabelAddr(label) : 0;
    }
    // Reads outside simulated time, with 0 for the access attributes, so it does not count as a
    // processor's access. The value starts at 0 and stays so if the read delivers nothing.
    static uint32_t word(memDomain *domain, uint64_t address) {
        uint32_t value = 0;
        memReadNByteDomain(domain, address, &value, 4, nullptr, address, 0);
        return value;
    }
    // The program's results array holds 4-byte words in RAM, so it is read over the bus:
    // result(10) is the word at results + 40.
    uint32_t result(uint32_t index) {
        return word(busDomain(), symbol(cpuCore(), "results") + 4 * index);
    }
    // The peripheral's variables are not on the bus. They are read from the data domain of the
    // peripheral's own core, with the address taken from its own symbols.
    uint32_t peripheralWord(const char *name, uint32_t index = 0) {
        vmiProcessorP p = core(regs);
        return word(pcGetDataDomain(p), symbol(p, name) + 4 * index);
    }
    void setBusWord(uint64_t address, uint32_t value) {
        memWriteNByteDomain(busDomain(), address, &value, 4, nullptr, address, 0);
    }

    // Simulates up to the given time and returns what was printed, which the tests attach to their
    // failure messages. The stop time is set before the simulation starts; 0.003 is 3000 us, which
    // leaves room for the 500 us that the blocking read takes.
    std::string run(double seconds) {
        return captureStdout([&] {
            opRootModuleSetSimulationStopTime(root, seconds);
            opRootModulePreSimulate(root);
            opRootModuleSimulate(root);
        });
    }
};

TEST_F(BusPeripheral, TheProcessorReachesTheRegistersThroughTheBus) {
    setBusWord(0x3000, 0xb0b0);
    std::string out = run(0.003);
    // Checked first and fatally, because the other results mean nothing if the program stopped
    // halfway.
    ASSERT_EQ(result(10), 1u) << "the program finished\n" << out;
    EXPECT_EQ(result(0), 0x12345678u) << "read and write callbacks";

    // The blocking read: the processor is held until the peripheral answers after 500 us.
    EXPECT_EQ(result(1), 0x5107u);
    EXPECT_GE(result(2), 500u) << "the next read happens after the peripheral's delay";

    EXPECT_EQ(result(3), 0x5e1f0001u)
        << "a callback reading its own register runs once and sees the memory behind it";

    // The two checks go together: the processor gets back 0x44332211 as written, while the storage
    // holds the same bytes in opposite order, 0x11223344.
    EXPECT_EQ(result(4), 0x44332211u) << "a byte-reversed register reads back what was written";
    EXPECT_EQ(peripheralWord("beStorage"), 0x11223344u) << "and keeps it reversed";

    // Masks from the fields: mid is not writable, hi is not readable.
    EXPECT_EQ(result(5), 0x2222ffffu);
    // The upper word of the storage is 0xffffffff but reads as 0xffff0000: the low half, which is
    // hi, is masked to 0 on a read. In the lower word, lo took the ones and mid kept its 0x2222.
    EXPECT_EQ(result(6), 0xffff0000u);
    EXPECT_EQ(result(7), 0x2222u) << "a 2-byte write to a read-only field changes nothing";
    EXPECT_EQ(peripheralWord("nbStorage", 0), 0x2222ffffu);
    EXPECT_EQ(peripheralWord("nbStorage", 1), 0xffffffffu) << "hi is written though not readable";

    // 5 is the RISC-V cause code for a load access fault. Together with the address and the
    // program counter checked next, it shows that the trap is precise: it names the very load that
    // was aborted.
    EXPECT_EQ(result(8), 5u) << "a read abort is a load access fault of the processor";
    EXPECT_EQ(result(9), REGS) << "at the register's address";
    EXPECT_EQ(result(11), symbol(cpuCore(), "abortLoad")) << "taken by the load";
}

TEST_F(BusPeripheral, AThreadUsesItsMasterPort) {
    // Must be in RAM before the run, since the peripheral's thread reads this word through its
    // master window while the simulation goes on; windowValue below is compared with it.
    setBusWord(0x3000, 0xb0b0);
    std::string out = run(0.003);
    EXPECT_EQ(peripheralWord("spaceWrite"), 1u) << out;
    EXPECT_EQ(word(busDomain(), 0x2000), 0xcafeu) << "written through the address space";
    EXPECT_EQ(peripheralWord("spaceRead"), 1u);

    // 10000 bytes in chunks of 4096: the second reaches the register that aborts.
    EXPECT_EQ(peripheralWord("abortedRead"), 0u);
    EXPECT_EQ(peripheralWord("abortAddress"), uint32_t(REGS));
    vmiProcessorP p = core(regs);
    // Offset 4096 + 0xf00 is 7936, inside the second chunk (4096 to 8191). A 0 there shows that
    // the chunk was dropped as a whole.
    uint32_t copied = word(pcGetDataDomain(p), symbol(p, "probe") + 4096 + 0xf00);
    EXPECT_EQ(copied, 0u) << "nothing of the aborted chunk is copied";

    EXPECT_EQ(peripheralWord("tryInside"), 1u);
    EXPECT_EQ(peripheralWord("tryBeyond"), 0u) << "a range past the port";
    EXPECT_EQ(peripheralWord("windowValue"), 0xb0b0u) << "the master window shows the bus";
    // Only a difference is required: what the peripheral's own memory holds at that address does
    // not matter, as long as it is no longer the bus word.
    EXPECT_NE(peripheralWord("windowAfterDelete"), 0xb0b0u)
        << "a deleted window gives the addresses back to the peripheral";
}

// The platform reaches the registers through the op interface: reads and writes through the
// callbacks, a write to storage through the field masks, a view of the storage.
TEST_F(BusPeripheral, ThePlatformReadsViewsAndWritesTheRegisters) {
    std::string out = run(0.003);
    nlMMRegisterP scratch = nullptr, nb = nullptr;
    // Registers hang below ports, so the search walks each port and then its registers. Passing
    // null starts a walk and passing the last item continues it.
    for (nlBusPortP port = opObjectBusPortNext(reinterpret_cast<nlObjectP>(regs), nullptr); port;
         port = opObjectBusPortNext(reinterpret_cast<nlObjectP>(regs), port)) {
        for (nlMMRegisterP r = opBusPortMMRegisterNext(port, nullptr); r;
             r = opBusPortMMRegisterNext(port, r)) {
            std::string name = opMMRegisterName(r);
            if (name == "SCRATCH") {
                scratch = r;
            } else if (name == "NB") {
                nb = r;
            }
        }
    }
    ASSERT_TRUE(scratch && nb) << out;

    EXPECT_TRUE(opMMRegisterWrite(scratch, 0x600d));
    uint32_t value = 0;
    // The buffer has to match the register's width: 4 bytes for SCRATCH, and 8 for NB below.
    EXPECT_TRUE(opMMRegisterRead(scratch, &value));
    EXPECT_EQ(value, 0x600du) << "written and read back through the callbacks";

    // NB: lo is read-write, mid read-only, hi write-only.
    EXPECT_TRUE(opMMRegisterWrite(nb, 0x5555666677778888ull));
    uint64_t wide = 0;
    EXPECT_TRUE(opMMRegisterView(nb, &wide));
    EXPECT_EQ(uint16_t(wide), 0x8888u) << "lo takes the write";
    EXPECT_EQ(uint16_t(wide >> 16), 0x2222u) << "mid is read-only";
    // Of the value 0x5555666677778888, lo takes 0x8888 and the 0x7777 meant for mid is dropped, so
    // the lower word becomes 0x22228888.
    EXPECT_EQ(peripheralWord("nbStorage", 0), 0x22228888u);
}

// Each named register shows in the peripheral's view objects: N-byte registers with their value
// (a view, without side effects), registers with only a write callback with the last value
// written, and "read" and "write" events that bus accesses trigger.
TEST_F(BusPeripheral, RegistersShowAsViewObjectsWithTheirEvents) {
    std::vector<std::string> fired;
    // The listener captures nothing, so it can be passed as a plain function pointer; the vector
    // to fill travels in the user argument.
    auto listener = [](dvEventP event, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(dvGetEventPath(event));
    };
    std::string out = run(0.003);
    ASSERT_EQ(result(10), 1u) << "the program finished\n" << out;
    auto view = static_cast<dvObjectP>(pcGetViewObject(core(regs)));
    // Searches direct children only. A null parent gives null, so lookups can be nested, as for
    // the port's address and low objects further down.
    auto child = [](dvObjectP parent, const char *name) -> dvObjectP {
        for (dvObjectP c = parent ? dvGetObjectChild(parent) : nullptr; c;
             c = dvGetObjectSibling(c)) {
            if (!strcmp(dvGetObjectName(c), name)) {
                return c;
            }
        }
        return nullptr;
    };
    dvObjectP nb = child(view, "NB"), scratch = child(view, "SCRATCH"), be = child(view, "BE");
    ASSERT_TRUE(nb && scratch && be) << out;

    uint64_t wide = 0;
    // The size is passed by address and may be changed by the call, so it is set to the buffer's
    // size again before each query.
    uint32_t size = sizeof wide;
    EXPECT_EQ(dvGetObjectValue(nb, &wide, &size), int32_t(DV_VT_UNS64));
    EXPECT_EQ(size, 8u);
    // Only the lower word is compared, because lo and mid are both readable there; in the upper
    // word hi is masked and would differ from the storage.
    EXPECT_EQ(uint32_t(wide), peripheralWord("nbStorage", 0)) << "the register's readable bits";
    uint32_t word = 0;
    size = sizeof word;
    EXPECT_EQ(dvGetObjectValue(be, &word, &size), int32_t(DV_VT_UNS32));
    // The view does not undo the byte reversal: it gives 0x11223344 where a bus read gives
    // 0x44332211.
    EXPECT_EQ(word, peripheralWord("beStorage")) << "a view shows the storage as it is kept";

    dvObjectP last = child(scratch, "value");
    ASSERT_TRUE(last);
    EXPECT_STREQ(dvGetObjectDescription(last), "last write");
    size = sizeof word;
    EXPECT_EQ(dvGetObjectValue(last, &word, &size), int32_t(DV_VT_UNS32));
    EXPECT_EQ(word, 0x12345678u) << "the value the processor wrote";

    std::vector<std::string> events;
    // The listeners are added after the run, so the program's own accesses to SCRATCH are not in
    // the list and the count below covers just the two accesses made here.
    for (dvEventP e = dvGetNextEvent(scratch, nullptr); e; e = dvGetNextEvent(scratch, e)) {
        events.push_back(dvGetEventName(e));
        dvAddEventListener(e, listener, &fired);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"read", "write"}));
    uint32_t value = 7;
    // MEM_AA_PROCESSOR marks the access as a processor's, unlike setBusWord and word, which pass
    // 0. REGS + 4 is SCRATCH, as the event paths confirm.
    memWriteNByteDomain(busDomain(), REGS + 4, &value, 4, nullptr, REGS + 4, MEM_AA_PROCESSOR);
    memReadNByteDomain(busDomain(), REGS + 4, &value, 4, nullptr, REGS + 4, MEM_AA_PROCESSOR);
    EXPECT_EQ(value, 7u);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_NE(fired[0].find("SCRATCH"), std::string::npos);
    EXPECT_NE(fired[0].find("write"), std::string::npos);
    EXPECT_NE(fired[1].find("read"), std::string::npos);
    // The listeners hold a pointer to the local vector, so they must be gone before it is.
    dvRemoveEventListeners();

    // The slave port: its range and size.
    dvObjectP port = child(view, "bport1");
    ASSERT_TRUE(port);
    EXPECT_STREQ(dvGetObjectDescription(port), "slave port");
    uint64_t number = 0;
    size = sizeof number;
    EXPECT_EQ(dvGetObjectValue(child(child(port, "address"), "low"), &number, &size),
              int32_t(DV_VT_ADDR));
    EXPECT_EQ(number, uint64_t(REGS));
    size = sizeof number;
    EXPECT_EQ(dvGetObjectValue(child(child(port, "address"), "high"), &number, &size),
              int32_t(DV_VT_ADDR));
    EXPECT_EQ(number, uint64_t(REGS + 0xff));
    size = sizeof number;
    EXPECT_EQ(dvGetObjectValue(child(port, "size"), &number, &size), int32_t(DV_VT_UNS64));
    // The size counts both ends of the range: 0xff - 0 + 1 = 0x100.
    EXPECT_EQ(number, 0x100u);
}

// The read callback of FAULT reads an inaccessible address when the processor reads FAULT.
TEST_F(BusPeripheral, AFaultInACallbackEndsTheRunNamingThePeripheral) {
    // SetUp has already loaded the program, so its variable can be set in RAM now; it has to
    // happen before the run, as the program reads it while running.
    setBusWord(symbol(cpuCore(), "faultMode"), 1);
    std::string out = run(0.003);
    EXPECT_NE(out.find("Processor Exception (PC_PSX) PSE 'top/regs'"), std::string::npos) << out;
    EXPECT_NE(out.find("No read access at 0x100"), std::string::npos) << out;
    // The fault stops the whole platform, not just the peripheral: the root scheduler reports the
    // end, and the processor never stores its final result.
    EXPECT_TRUE(pcSchedRootSimulationFinished(pcGetSchedRoot(core(regs))));
    EXPECT_EQ(result(10), 0u) << "the processor did not go on";
}

// The peripheral's native library shows the program's memory in a window of its remappable
// slave port, which the platform's map callback is told of, and writes a net of the peripheral.
TEST_F(BusPeripheral, ItsNativeLibraryRemapsAWindowAndWritesANet) {
    ASSERT_TRUE(opiPeripheralExtensionNew(regs, ZLK_PSE_ALIAS_HOST, "host", nullptr));
    // RTLD_NOLOAD opens nothing new: it gives a handle to the copy that the extension already
    // loaded, or null. The test therefore sees the same table that the library filled when it was
    // attached.
    void *library = dlopen(ZLK_PSE_ALIAS_HOST, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(library);
    auto host = static_cast<aliasHostTable *>(dlsym(library, ALIAS_HOST_CALLS_SYMBOL));
    ASSERT_TRUE(host);

    // A dynamic connection is made without an address range. The port appears on the bus only when
    // the library aliases memory to it, so the map callback has to be registered before that call.
    nlBusPortConnP window = opiPeripheralBusConnectSlaveDynamic(regs, bus, "dport");
    struct mapped {
        uint64_t low, high;
        bool added;
    };
    std::vector<mapped> maps;
    opBusPortConnMapNotify(
        window,
        [](void *user, uint64_t low, uint64_t high, bool added) {
            static_cast<std::vector<mapped> *>(user)->push_back({low, high, added});
        },
        &maps);
    nlNetP irq = opNetNew(root, "irq", nullptr, nullptr);
    opiPeripheralNetConnect(regs, irq, "irq");
    std::vector<uint64_t> written;
    opNetWriteMonitorAdd(
        irq, [](void *user, uint64_t value) { static_cast<std::vector<uint64_t> *>(user)->push_back(value); },
        &written);
    std::string out = run(0.003);
    ASSERT_EQ(result(10), 1u) << "the program finished\n" << out;
    ASSERT_EQ(host->peripheral, core(regs)) << "the library is attached to the peripheral";

    // The program lies from 0x10000 up (the page at 0 is kept inaccessible).
    constexpr uint64_t WINDOW = 0x20000000, SIZE = 0x40000;
    memDomain *program = pcGetDataDomain(core(regs));
    // The window runs from 0x20000000 to 0x2003ffff, clear of the RAM and the registers. Its start
    // stands for the program's address 0, so an offset in the window is the program address
    // itself.
    EXPECT_TRUE(host->alias(host->peripheral, "dport", WINDOW, WINDOW + SIZE - 1));
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].low, WINDOW);
    EXPECT_EQ(maps[0].high, WINDOW + SIZE - 1);
    EXPECT_TRUE(maps[0].added);
    uint64_t storage = symbol(core(regs), "nbStorage");
    // A symbol at or above SIZE would fall outside the window, and the bus accesses below would
    // miss it.
    ASSERT_LT(storage, SIZE);
    EXPECT_EQ(word(busDomain(), WINDOW + storage), word(program, storage));
    setBusWord(WINDOW + storage + 4, 0x5eed);
    EXPECT_EQ(word(program, storage + 4), 0x5eedu) << "a bus write lands in the program's memory";

    // The write is immediate: with the simulation already over, both the net's value and the
    // monitor show it as soon as the call returns.
    host->writeNet(host->peripheral, "irq", 5);
    EXPECT_EQ(opNetValue(irq), 5u);
    EXPECT_EQ(written, std::vector<uint64_t>{5});
    host->writeNet(host->peripheral, "nosuch", 6);
    EXPECT_EQ(opNetValue(irq), 5u) << "a port without connection writes nothing";

    // Only a remappable slave port takes a window.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            host->alias(host->peripheral, "bport1", WINDOW, WINDOW + 0xff);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_NDSP\\) Calling vmipseAliasMemory on 'top/regs/bport1' which is not a "
        "remappable slave port");
    // An unknown port name is only refused with false, whereas a known port of the wrong kind ends
    // the process, as checked above.
    EXPECT_FALSE(host->alias(host->peripheral, "nosuch", WINDOW, WINDOW + 0xff));
    // The net entry is the peripheral's: a processor's handle is an internal fault.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlPeripheralNetPropagate("test", cpuCore(), 1, 0);
        },
        testing::ExitedWithCode(1), "nlPeripheralNetPropagate : test wrong object type");
    // Gives back the reference taken by dlopen above; the extension keeps its own.
    dlclose(library);
}

// Register settings of the standard flags reach the peripheral's registers when no processor
// register takes them.
TEST_F(BusPeripheral, RegisterSettingsReachThePeripheralsRegisters) {
    const char *const argv[] = {"test", "--registerset", "regs/SCRATCH=0x5151"};
    // Nothing is simulated: the setting is applied by the pre-simulation step alone. Running on
    // would let the program write its own 0x12345678 to SCRATCH and hide the value under test.
    std::string out = captureStdout([&] {
        opCmdParseStd("test", NL_AC_ALL, 3, argv);
        opRootModulePreSimulate(root);
    });
    nlMMRegisterP scratch = nullptr;
    for (nlBusPortP port = opObjectBusPortNext(reinterpret_cast<nlObjectP>(regs), nullptr); port;
         port = opObjectBusPortNext(reinterpret_cast<nlObjectP>(regs), port)) {
        for (nlMMRegisterP r = opBusPortMMRegisterNext(port, nullptr); r;
             r = opBusPortMMRegisterNext(port, r)) {
            if (!strcmp(opMMRegisterName(r), "SCRATCH")) {
                scratch = r;
            }
        }
    }
    ASSERT_TRUE(scratch) << out;
    uint32_t value = 0;
    EXPECT_TRUE(opMMRegisterRead(scratch, &value));
    EXPECT_EQ(value, 0x5151u) << out;
    EXPECT_EQ(opErrors(), 0u) << out;
}

// A register the peripheral does not have is an error, which ends the build.
TEST_F(BusPeripheral, ARegisterSettingNoRegisterTakesEndsTheBuild) {
    // The flags are parsed inside the death test, so the exit ends only its child process.
    // Platform messages go to stdout while the matcher reads stderr, hence the redirection before
    // them.
    const char *const argv[] = {"test", "--registerset", "NOSUCH=1"};
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opCmdParseStd("test", NL_AC_ALL, 3, argv);
            opRootModulePreSimulate(root);
        },
        testing::ExitedWithCode(1),
        "Error \\(OP_PRNF\\) In command 'NOSUCH=1' register 'NOSUCH' was not found");
}

// The debugger walks the threads of a peripheral program: its one thread, then none.
TEST_F(BusPeripheral, TheDebuggerWalksThePeripheralsThreads) {
    std::string out = run(0.0001);
    // Null asks for the first thread and a thread asks for the one after it, with null at the end
    // of the walk. Each thread leads back to the peripheral's own core, and a null peripheral has
    // no threads.
    vmiProcessorP thread = nlNextPSEThread(core(regs), nullptr);
    ASSERT_TRUE(thread) << "the constructor started the thread \"master\"\n" << out;
    EXPECT_EQ(pseGetPeripheralBase(thread), core(regs));
    EXPECT_EQ(nlNextPSEThread(core(regs), thread), nullptr);
    EXPECT_EQ(nlNextPSEThread(nullptr, nullptr), nullptr);
}

} // namespace
