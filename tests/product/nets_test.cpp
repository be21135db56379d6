// Run-time nets, FIFOs and packet networks on a platform built in this process with the whole
// engine: two RISC-V processors wait in WFI until an interrupt reaches them through a net, one
// of them through a net of a sub-module bound to a module net port; FIFOs and packet networks
// are driven through the platform interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "common/message.h"
#include "common/save_restore.h"
#include "common/strings.h"
#include "common/test_support.h"
#include "core/pc_registers.h"
#include "platform/nl_lookup.h"
#include "platform/nl_builtin.h"
#include "platform/nl_module.h"
#include "platform/nl_root.h"
#include "platform/nl_names.h"
#include "platform/op.h"
#include "session/nets.h"
#include "session/op_net.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "session/save_restore.h"
#include "vmi/model_attrs.h"
#include "vmi/vmi_bindings.h"

namespace {

const std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/wfi.elf";

// A module with one output net port "irq", whose own net "line" is bound to it and watched by
// a monitor of the module.
std::vector<uint64_t> lineSeen;
const opNetPortSpec irqPorts[] = {{"irq", "interrupt request", NL_OUTPUT, 0}, {}};
const opFIFOPortSpec dataPorts[] = {{"data", "words out", 0, 0}, {}};
const opPacketnetPortSpec packetPorts[] = {{"pkt", "packets", 0, 0}, {}};

void irqctlConstruct(nlModuleP module, void *) {
    nlNetP line = opNetNew(module, "line", "irq", nullptr);
    opNetWriteMonitorAdd(
        line, [](void *, uint64_t value) { lineSeen.push_back(value); }, nullptr);
    opFIFONew(module, "inner", 2, "data", nullptr);
    opPacketnetNew(module, "side", "pkt", nullptr);
}

nlModuleAttrs irqctlAttrs() {
    nlModuleAttrs a = {};
    a.versionString = NL_OP_VERSION;
    a.type = 3;
    a.name = "irqctl";
    a.constructCB = irqctlConstruct;
    a.netPortSpecsCB = [](nlModuleP, void *, const opNetPortSpec *previous) {
        const opNetPortSpec *next = previous ? previous + 1 : irqPorts;
        return next->name ? next : nullptr;
    };
    a.FIFOPortSpecCB = [](nlModuleP, void *, const opFIFOPortSpec *previous) {
        const opFIFOPortSpec *next = previous ? previous + 1 : dataPorts;
        return next->name ? next : nullptr;
    };
    a.packetnetPortSpecCB = [](nlModuleP, void *, const opPacketnetPortSpec *previous) {
        const opPacketnetPortSpec *next = previous ? previous + 1 : packetPorts;
        return next->name ? next : nullptr;
    };
    return a;
}
const nlModuleAttrs irqctl = irqctlAttrs();

struct Nets : ::testing::Test {
    static nlModuleP root;
    static nlProcessorP cpu0, cpu1;
    static nlNetP mtip, meip, probe, echo, rep;
    static nlFIFOP outer;
    static nlPacketnetP packetnet;

    static nlProcessorP processor(const char *name, nlBusP bus, const opNetConnection *nets) {
        const opBusConnection buses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections connections = {buses, nets, nullptr, nullptr};
        nlParamP params = opParamEnumSet(nullptr, "variant", "RV32I");
        params = opParamBoolSet(params, "defaultsemihost", true);
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        nlProcessorP cpu = opProcessorNew(root, model, name, &connections, params);
        const opBusConnection ram[] = {{bus, "sp1", 0, 0xffffffff, 1, 0}, {}};
        const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
        opMemoryNew(root, (std::string(name) + "ram").c_str(), 7, 0xffffffff, &ramConnections,
                    nullptr);
        return cpu;
    }

    static void SetUpTestSuite() {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        mtip = opNetNew(root, "mtip", nullptr, nullptr);
        meip = opNetNew(root, "meip", nullptr, nullptr);
        probe = opNetNew(root, "probe", nullptr, nullptr);
        echo = opNetNew(root, "echo", nullptr, nullptr);
        rep = opNetNew(root, "rep", nullptr, nullptr);
        outer = opFIFONew(root, "outer", 3, nullptr, nullptr);
        packetnet = opPacketnetNew(root, "pn", nullptr, nullptr);
        const opNetConnection nets0[] = {
            {mtip, "MTimerInterrupt"}, {probe, "MSWInterrupt"}, {rep, "MExternalInterrupt"}, {}};
        cpu0 = processor("cpu0", opBusNew(root, "bus0", 32, nullptr, nullptr), nets0);
        const opNetConnection nets1[] = {{meip, "MExternalInterrupt"}, {}};
        cpu1 = processor("cpu1", opBusNew(root, "bus1", 32, nullptr, nullptr), nets1);
        const opNetConnection irqNets[] = {{meip, "irq"}, {}};
        const opFIFOConnection irqFIFOs[] = {{outer, "data"}, {}};
        const opPacketnetConnection irqPackets[] = {{packetnet, "pkt"}, {}};
        const opConnections irqConnections = {nullptr, irqNets, irqPackets, irqFIFOs};
        opModuleNewFromAttrs(root, &irqctl, "irqctl", &irqConnections, nullptr);
        // A second instance on a net that only the report looks at.
        const opNetConnection repNets[] = {{rep, "irq"}, {}};
        const opConnections repConnections = {nullptr, repNets, nullptr, nullptr};
        opModuleNewFromAttrs(root, &irqctl, "irqrep", &repConnections, nullptr);
        for (nlProcessorP cpu : {cpu0, cpu1}) {
            ASSERT_TRUE(cpu);
            ASSERT_TRUE(opProcessorApplicationLoad(cpu, program.c_str(),
                                                   NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
        }
        // A bus with a memory that does not start at 0 and a register block served by a read
        // callback, for the bus reports.
        nlBusP rb = opBusNew(root, "rb", 32, nullptr, nullptr);
        const opBusConnection mBuses[] = {{rb, "sp1", 0x1000, 0x1fff, 1, 0}, {}};
        const opConnections mConnections = {mBuses, nullptr, nullptr, nullptr};
        opMemoryNew(root, "m", 3, 0xfff, &mConnections, nullptr);
        opBusSlaveNew(rb, "regs", nullptr, 1, 0x3000, 0x30ff,
                      reinterpret_cast<void *>(+[](void *, uint64_t, void *, uint32_t, void *,
                                                   void *) {}),
                      nullptr, nullptr, nullptr);
        opRootModulePreSimulate(root);
    }
    static void TearDownTestSuite() { opSessionTerminate(); }

    static nlNetP line() {
        return reinterpret_cast<nlNetP>(opiObjectByName(root, "irqctl/line", NL_OBJ_NET));
    }
    static uint64_t reg(nlProcessorP cpu, const char *name) {
        auto core = static_cast<vmiProcessorP>(cpu->vmiProc);
        uint32_t value = 0;
        pcReadReg(core, pcGetRegDescByName(core, name, 0), &value);
        return value;
    }
};
nlModuleP Nets::root;
nlProcessorP Nets::cpu0;
nlProcessorP Nets::cpu1;
nlNetP Nets::mtip;
nlNetP Nets::meip;
nlNetP Nets::probe;
nlNetP Nets::echo;
nlNetP Nets::rep;
nlFIFOP Nets::outer;
nlPacketnetP Nets::packetnet;

// The processors wait in WFI, executing nothing, until their interrupt arrives through a net;
// each wakes only for its own net, takes the trap and ends the program with the cause.
TEST_F(Nets, InterruptsThroughNetsWakeProcessorsWaitingInWfi) {
    EXPECT_EQ(opiProcessorSimulate(cpu0, 1000), uint32_t(NL_SR_HALT));
    EXPECT_EQ(opiProcessorSimulate(cpu1, 1000), uint32_t(NL_SR_HALT));
    uint64_t waited0 = opiProcessorICount(cpu0), waited1 = opiProcessorICount(cpu1);
    EXPECT_LT(waited0, 20u);
    EXPECT_LT(waited1, 20u);
    EXPECT_EQ(opiProcessorSimulate(cpu0, 1000), uint32_t(NL_SR_HALT));
    EXPECT_EQ(opiProcessorICount(cpu0), waited0) << "cpu0 must be waiting, not spinning";

    // A waiting processor's waiter on an empty FIFO is woken by the next put.
    {
        nlFIFOP fifo = opFIFONew(root, "wake", 1, nullptr, nullptr);
        nlFIFOPortConnP conn = opFIFOConnect(nullptr, fifo, "c");
        conn->parent = root;
        nlFlatFIFOInit(conn, 8, 0);
        static vmiProcessorP woken;
        uint8_t byte = 0;
        auto core = static_cast<vmiProcessorP>(cpu0->vmiProc);
        EXPECT_FALSE(nlConnGetOrBlockVMI(
            conn, &byte, [](vmiProcessorP p, void *) { woken = p; }, core));
        EXPECT_TRUE(nlConnPutVMI(conn, &byte));
        EXPECT_EQ(woken, core);
    }

    // The sub-module drives its own net; the processor hears it through the outer net.
    ASSERT_TRUE(line());
    EXPECT_TRUE(opNetWrite(line(), 1));
    EXPECT_EQ(opNetValue(meip), 1u);
    EXPECT_EQ(opiProcessorSimulate(cpu1, 1000), uint32_t(NL_SR_FINISH));
    EXPECT_EQ(reg(cpu1, "a0"), 11u) << "machine external interrupt";
    EXPECT_EQ(opiProcessorSimulate(cpu0, 1000), uint32_t(NL_SR_HALT)) << "cpu0 must still wait";
    EXPECT_EQ(opiProcessorICount(cpu0), waited0);

    EXPECT_TRUE(opNetWrite(mtip, 1));
    EXPECT_EQ(opiProcessorSimulate(cpu0, 1000), uint32_t(NL_SR_FINISH));
    EXPECT_EQ(reg(cpu0, "a0"), 7u) << "machine timer interrupt";
}

// Nets bound through a module port share one value and one set of receivers, whichever object
// is written; receivers are told newest first; the previous value is kept.
TEST_F(Nets, BoundNetsShareValueAndReceiversAndReceiversRunNewestFirst) {
    lineSeen.clear();
    static std::vector<std::string> order;
    static const char *const names[] = {"A", "B", "C"};
    for (const char *const &name : names) {
        opNetWriteMonitorAdd(
            meip,
            [](void *user, uint64_t value) {
                order.push_back(*static_cast<const char *const *>(user) + std::string("=") +
                                std::to_string(value));
            },
            const_cast<const char **>(&name));
    }
    EXPECT_TRUE(opNetWrite(meip, 4));
    EXPECT_EQ(order, (std::vector<std::string>{"C=4", "B=4", "A=4"}));
    EXPECT_EQ(lineSeen, (std::vector<uint64_t>{4})) << "the sub-module's monitor hears it";
    EXPECT_EQ(opNetValue(line()), 4u);

    order.clear();
    EXPECT_TRUE(opNetWrite(line(), 4));
    EXPECT_EQ(order.size(), 3u) << "writing the inner net tells the outer net's receivers";
    EXPECT_EQ(opNetValuePrevious(meip), 4u) << "the same value written twice";
    EXPECT_EQ(opNetValue(meip), 4u);

    nlNetP lonely = reinterpret_cast<nlNetP>(opiObjectByName(root, "echo", NL_OBJ_NET));
    ASSERT_EQ(lonely, echo);
}

// A net with no receiver keeps the value and says nobody heard it; handles of no connection read
// 0 and write nothing.
TEST_F(Nets, UnheardWritesAndUnknownHandles) {
    nlNetP quiet = reinterpret_cast<nlNetP>(opiObjectByName(root, "probe", NL_OBJ_NET));
    ASSERT_TRUE(quiet);
    auto core = static_cast<vmiProcessorP>(cpu0->vmiProc);
    uint32_t handle = nlObjectNetPortHandle("test", core, "MTimerInterrupt");
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(nlObjectNetPortHandle("test", core, "NoSuchPort"), 0u);
    EXPECT_EQ(nlProcessorNetPortRead("test", core, handle), opNetValue(mtip));
    EXPECT_EQ(nlProcessorNetPropagate("test", core, 0, 9), 0u);
    EXPECT_EQ(nlProcessorNetPropagate("test", core, 1000, 9), 0u);
    EXPECT_EQ(nlProcessorNetPortRead("test", core, 1000), 0u);
    uint64_t value = 0;
    EXPECT_TRUE(nlSetNet(core, "mtip", 3));
    EXPECT_TRUE(nlGetNet(core, "mtip", &value));
    EXPECT_EQ(value, 3u);
    EXPECT_FALSE(nlGetNet(core, "nonet", &value));
}

// A receiver that writes its own net again and again is stopped: the value is stored, the
// receivers of the too-deep write are not told, and one warning says so.
TEST_F(Nets, AReceiverWritingItsOwnNetCannotRecurseWithoutEnd) {
    uint32_t calls = 0;
    opNetWriteMonitorAdd(
        echo,
        [](void *user, uint64_t value) {
            ++*static_cast<uint32_t *>(user);
            opNetWrite(Nets::echo, value + 1);
        },
        &calls);
    std::string out = captureStdout([] { EXPECT_TRUE(opNetWrite(echo, 0)); });
    EXPECT_EQ(calls, NL_NET_MAX_NESTING);
    EXPECT_EQ(opNetValue(echo), NL_NET_MAX_NESTING);
    EXPECT_NE(out.find("Warning (OP_NRE) Net 'top/echo' written by its own receivers more than 16 "
                       "deep"),
              std::string::npos)
        << out;
    out = captureStdout([] { opNetWrite(echo, 100); });
    EXPECT_EQ(out, "") << "reported once";
}

// Monitored nets trace each write; only receivers installed while the net was monitored name
// their port.
TEST_F(Nets, MonitoredNetsTraceWritesAndTheReceiversInstalledSinceMonitoring) {
    EXPECT_EQ(nlNetEnableMonitor(probe), root);
    auto core = static_cast<vmiProcessorP>(cpu0->vmiProc);
    ASSERT_TRUE(nlProcessorNetPortCallbackAdd("test", core, "MSWInterrupt",
                                              [](void *, uint64_t) {}, nullptr));
    std::string out = captureStdout([] { opNetWrite(probe, 5); });
    EXPECT_NE(out.find("Info (OP_NWR) GlobalTime:"), std::string::npos) << out;
    EXPECT_NE(out.find(" Net:top/probe 0 => 5"), std::string::npos) << out;
    const std::string traced = "Info (OP_PWR)     -> top/cpu0/MSWInterrupt";
    size_t arrow = out.find(traced);
    EXPECT_NE(arrow, std::string::npos) << out;
    EXPECT_EQ(out.find("->", arrow + traced.size()), std::string::npos)
        << "one traced receiver\n"
        << out;
    nlNetDisableMonitor(probe);
    EXPECT_EQ(captureStdout([] { opNetWrite(probe, 0); }), "");
}

// The net report starts from the outermost net, follows the port into the sub-module and lists
// each receiver under the net it was installed through; a net whose only party is a monitor
// shows that and no "(no connections)".
TEST_F(Nets, NetReportFollowsPortsIntoSubModules) {
    auto inner = reinterpret_cast<nlNetP>(opiObjectByName(root, "irqrep/line", NL_OBJ_NET));
    ASSERT_TRUE(inner);
    std::string expected = "\n"
                           "Net: top/rep   (value:0) connected to:\n"
                           "    top/irqrep/irq (module inout)\n"
                           "    which connects to :\n"
                           "    Net: top/irqrep/line   (value:0) connected to:\n"
                           "        Callback in module top/irqrep\n"
                           "    top/cpu0/MExternalInterrupt (processor input)\n"
                           "    Callback in processor top/cpu0\n";
    EXPECT_EQ(captureStdout([&] { opNetShow(inner); }), expected);
    EXPECT_EQ(captureStdout([&] { opNetShow(rep); }), expected) << "printed once, from the top";
}

// The standard bus layout names each memory, master and callback region with its range; the
// layout of the legacy interface lists the slaves in address order with the gaps between them
// as the memory model sees them, in as many digits as the bus has.
TEST_F(Nets, BusReportsInBothLayouts) {
    auto rb = reinterpret_cast<nlBusP>(opiObjectByName(root, "rb", NL_OBJ_BUS));
    ASSERT_TRUE(rb);
    EXPECT_EQ(captureStdout([&] { opBusShow(rb); }),
              "BUS CONNECTIONS: top/rb   (0:0xffffffff)\n"
              "    memory           top/m                 (rw-) (0x1000:0x1fff)\n"
              "    regs             (rd=cb            )   (r--) (0x3000:0x30ff)\n"
              "\n");
    nlModuleP top = root;
    top->rootData->flags |= uint64_t(1) << NL_RF_OLM_MODE;
    std::string out = captureStdout([&] { opBusShow(rb); });
    top->rootData->flags &= ~(uint64_t(1) << NL_RF_OLM_MODE);
    std::string head = "BUS MASTERS: 0\n"
                       "BUS SLAVES: 1\n"
                       "   0x00000000:0x00000fff: xxxxxxxx unmapped xxxxxxxx\n"
                       "   0x00001000:0x00001fff: PORT 'sp1' of 'top/m'\n"
                       "   0x00002000:0x00002fff: xxxxxxxx unmapped xxxxxxxx\n"
                       "   0x00003000:0x000030ff: MAPPED r-- RCB:0x";
    EXPECT_EQ(out.substr(0, head.size()), head) << out;
    EXPECT_NE(out.find("\n   0x00003100:0xffffffff: xxxxxxxx unmapped xxxxxxxx\n"),
              std::string::npos)
        << out;
}

// The FIFO and packet network reports follow the module ports down like the net report.
TEST_F(Nets, FifoAndPacketnetReportsFollowPortsIntoSubModules) {
    auto inner = reinterpret_cast<nlFIFOP>(opiObjectByName(root, "irqctl/inner", NL_OBJ_FIFO));
    ASSERT_TRUE(inner);
    EXPECT_EQ(captureStdout([&] { opFIFOShow(inner); }),
              "\n"
              "FIFO: top/outer connected to:\n"
              "    top/irqctl/data (module input)\n"
              "    which connects to :\n"
              "    FIFO: top/irqctl/inner connected to:\n"
              "        (no connections)\n");
    EXPECT_EQ(captureStdout([&] { opPacketnetShow(packetnet); }),
              "\n"
              "Packetnet: top/pn connected to:\n"
              "    top/irqctl/pkt (module)\n"
              "    which connects to :\n"
              "    Packetnet: top/irqctl/side connected to:\n"
              "        (no connections)\n");
}

// A FIFO bound to a module port adds its depth to the outer one; the ring wraps; a full or empty
// FIFO registers waiters that the next get or put wakes when their processor still waits.
TEST_F(Nets, FifosWrapAndWakeTheirWaiters) {
    nlFIFOPortConnP writer = opFIFOConnect(nullptr, outer, "w");
    writer->parent = root;
    nlFlatFIFOInit(writer, 12, 1);
    nlFlatFIFOInit(writer, 12, 0);
    nlFIFOInfo info = {};
    nlConnGetInfoVMI(writer, &info);
    EXPECT_EQ(info.depth, 5u) << "3 outside, 2 inside the module";
    EXPECT_EQ(info.bits, 12u);
    EXPECT_EQ(info.outputs, 1u);
    EXPECT_EQ(info.inputs, 1u);
    EXPECT_EQ(opFIFOPortConnWidth(writer), 12u);

    uint16_t in = 0, out = 0;
    for (in = 1; in <= 5; in++) {
        EXPECT_TRUE(nlConnPutVMI(writer, &in));
    }
    EXPECT_FALSE(nlConnPutVMI(writer, &in)) << "full";
    EXPECT_TRUE(nlConnGetVMI(writer, &out));
    EXPECT_EQ(out, 1);
    in = 6;
    EXPECT_TRUE(nlConnPutVMI(writer, &in)) << "lands in the slot the get freed";
    EXPECT_FALSE(nlConnPutVMI(writer, nullptr)) << "a poll of a full FIFO";
    for (uint16_t expect = 2; expect <= 6; expect++) {
        EXPECT_TRUE(nlConnPeekVMI(writer, &out));
        EXPECT_EQ(out, expect);
        EXPECT_TRUE(nlConnGetVMI(writer, &out));
        EXPECT_EQ(out, expect);
    }
    EXPECT_FALSE(nlConnGetVMI(writer, &out)) << "empty";

    // cpu0 is not blocked (it has not run yet, or has ended): its waiter is dropped unheard.
    // A processor's own blocking twice leaves one waiter.
    static uint32_t woken;
    woken = 0;
    auto wake = [](vmiProcessorP, void *) { woken++; };
    auto core = static_cast<vmiProcessorP>(cpu0->vmiProc);
    EXPECT_FALSE(nlConnGetOrBlockVMI(writer, &out, wake, core));
    EXPECT_FALSE(nlConnGetOrBlockVMI(writer, &out, wake, core));
    auto flat = static_cast<nlFlatFIFO *>(outer->flat);
    EXPECT_EQ(nlFlatFIFOWaiters(flat, true), 1u);
    in = 7;
    EXPECT_TRUE(nlConnPutVMI(writer, &in));
    EXPECT_EQ(nlFlatFIFOWaiters(flat, true), 0u);
    EXPECT_EQ(woken, 0u);
}

// The saved FIFO record holds the ring as it is; restoring it cancels the waiters and brings the
// contents back, and a record of another depth or with a head outside the ring is refused.
TEST_F(Nets, FifoAndNetStateSaveAndRestore) {
    nlFIFOP fifo = opFIFONew(root, "f", 2, nullptr, nullptr);
    nlFIFOPortConnP conn = opFIFOConnect(nullptr, fifo, "c");
    conn->parent = root;
    nlFlatFIFOInit(conn, 32, 0);
    uint32_t word = 0x11223344, out = 0;
    EXPECT_TRUE(nlConnPutVMI(conn, &word));
    word = 0xaabbccdd;
    EXPECT_TRUE(nlConnPutVMI(conn, &word));
    EXPECT_TRUE(nlConnGetVMI(conn, &out));
    opNetWrite(probe, 0x55);
    opNetWrite(probe, 0x66);

    srSaveCxt save;
    ASSERT_TRUE(srStartSaveString(&save, 0));
    EXPECT_TRUE(nlFIFOSave(&save, fifo));
    EXPECT_TRUE(nlNetSave(&save, probe));
    stringVar saved = srEndSaveString(&save);
    ASSERT_TRUE(saved);
    const std::string text = svString(saved);
    svOld(saved);
    EXPECT_EQ(text, "FIFO\ntop/f\nWORDS\n00000002\nENTRY_BITS\n00000020\nHEAD_INDEX\n00000001\n"
                    "SIZE\n00000001\nCONTENTS\naabbccdd11223344\n"
                    "NET\nprobe\nCURRENT_VALUE\n0000000000000066\nOLD_VALUE\n0000000000000055\n");

    auto restore = [&](const std::string &stream) {
        stringVar sv = svDup(stream.c_str());
        srRestoreCxt cxt;
        EXPECT_TRUE(srStartRestoreString(&cxt, sv, 0));
        bool ok = nlFIFORestore(&cxt, fifo) && nlNetRestore(&cxt, probe);
        srEndRestoreString(&cxt);
        svOld(sv);
        return ok;
    };
    EXPECT_TRUE(nlConnGetVMI(conn, &out));
    opNetWrite(probe, 1);
    EXPECT_FALSE(nlConnGetOrBlockVMI(conn, &out, [](vmiProcessorP, void *) {},
                                     static_cast<vmiProcessorP>(cpu0->vmiProc)));
    EXPECT_EQ(nlFlatFIFOWaiters(static_cast<nlFlatFIFO *>(fifo->flat), true), 1u);
    EXPECT_TRUE(restore(text));
    EXPECT_EQ(nlFlatFIFOWaiters(static_cast<nlFlatFIFO *>(fifo->flat), true), 0u);
    EXPECT_EQ(opNetValue(probe), 0x66u);
    EXPECT_EQ(opNetValuePrevious(probe), 0x55u);
    EXPECT_TRUE(nlConnGetVMI(conn, &out));
    EXPECT_EQ(out, 0xaabbccddu);
    EXPECT_FALSE(nlConnGetVMI(conn, &out));

    const struct {
        const char *from, *to, *message;
    } bad[] = {
        {"WORDS\n00000002", "WORDS\n00000003",
         "Error (FIFO_RM1) FIFO 'top/f' words mismatch (expected 2, restored 3)"},
        {"ENTRY_BITS\n00000020", "ENTRY_BITS\n00000010",
         "Error (FIFO_RM2) FIFO 'top/f' bits mismatch (expected 32, restored 16)"},
        {"HEAD_INDEX\n00000001", "HEAD_INDEX\n00000005",
         "Error (FIFO_RM3) FIFO 'top/f' head 5 or size 1 outside its 2 words"},
        {"SIZE\n00000001", "SIZE\n00000003",
         "Error (FIFO_RM3) FIFO 'top/f' head 1 or size 3 outside its 2 words"},
    };
    for (const auto &b : bad) {
        std::string edited = text;
        edited.replace(edited.find(b.from), strlen(b.from), b.to);
        bool ok = true;
        std::string printed = captureStdout([&] { ok = restore(edited); });
        EXPECT_FALSE(ok) << b.to;
        EXPECT_NE(printed.find(b.message), std::string::npos) << printed;
        EXPECT_FALSE(nlConnGetVMI(conn, &out)) << "the contents stay as they were: " << b.to;
    }
}

// Entries take the bytes that hold their width; ports of another width on a FIFO are fatal.
TEST_F(Nets, FifoEntrySizesAndWidthMismatch) {
    const struct {
        uint32_t bits, bytes;
    } cases[] = {{12, 2}, {32, 4}, {33, 5}};
    for (const auto &c : cases) {
        nlFIFOP fifo = opFIFONew(root, ("w" + std::to_string(c.bits)).c_str(), 2, nullptr, nullptr);
        nlFIFOPortConnP conn = opFIFOConnect(nullptr, fifo, "c");
        conn->parent = root;
        nlFlatFIFOInit(conn, c.bits, 0);
        uint8_t in[8], out[8] = {};
        memset(in, 0xff, sizeof in);
        EXPECT_TRUE(nlConnPutVMI(conn, in));
        EXPECT_TRUE(nlConnGetVMI(conn, out));
        EXPECT_EQ(out[c.bytes - 1], 0xff) << c.bits;
        EXPECT_EQ(out[c.bytes], 0) << c.bits << " bits take " << c.bytes << " bytes";
    }
    nlFIFOP mixed = opFIFONew(root, "mixed", 2, nullptr, nullptr);
    nlFIFOPortConnP narrow = opFIFOConnect(nullptr, mixed, "narrow");
    nlFIFOPortConnP wide = opFIFOConnect(nullptr, mixed, "wide");
    narrow->parent = wide->parent = root;
    nlFlatFIFOInit(narrow, 8, 1);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlFlatFIFOInit(wide, 16, 0);
        },
        ::testing::ExitedWithCode(1),
        "Fatal \\(OP_FWE\\) FIFO 'top/mixed' is connected to ports of differing widths");
}

// Packets longer than the network's limit are cut with an error, and deliveries nested deeper
// than four are refused; a module does not hear its own packets.
TEST_F(Nets, PacketsAreTruncatedAtTheLimitAndNestingIsBounded) {
    nlPacketnetPortConnP conn = opPacketnetConnect(nullptr, packetnet, "port");
    conn->parent = root;
    nlFlatPacketnetSetData(conn, 8);
    EXPECT_EQ(opPacketnetMaxBytes(packetnet), 8u);

    static std::vector<uint32_t> lengths;
    static uint32_t nested;
    lengths.clear();
    nested = 0;
    // Added through the sub-module's packetnet bound to this one, so it hears packets written
    // by top.
    auto side = reinterpret_cast<nlPacketnetP>(
        opiObjectByName(root, "irqctl/side", NL_OBJ_PACKETNET));
    ASSERT_TRUE(side);
    ASSERT_EQ(side->flat, packetnet->flat);
    opPacketnetWriteMonitorAdd(
        side,
        [](void *data, uint32_t bytes, void *user) {
            lengths.push_back(bytes);
            if (nested && nested-- > 0) {
                opPacketnetWrite(static_cast<nlPacketnetP>(user), data, bytes);
            }
        },
        packetnet);
    opPacketnetWriteMonitorAdd(
        packetnet, [](void *, uint32_t, void *) { ADD_FAILURE() << "heard its own packet"; },
        nullptr);

    char packet[16] = "0123456789";
    std::string out;
    out = captureStdout([&] { EXPECT_EQ(opPacketnetWrite(packetnet, packet, 9), 2u); });
    EXPECT_EQ(out, "Error (OP_PKOVF) Trying to write 9 bytes to packetnet 'top/pn' which has max "
                   "size 8. Packet was truncated.\n");
    EXPECT_EQ(lengths, (std::vector<uint32_t>{8}));

    lengths.clear();
    nested = 10;
    out = captureStdout([&] { opPacketnetWrite(packetnet, packet, 4); });
    EXPECT_EQ(lengths.size(), 4u) << "the first delivery and three nested ones";
    EXPECT_EQ(out, "Warning (OP_PKRE) Packetnet 'top/pn' used in reentrant code\n");
    nested = 0;
    lengths.clear();
    opPacketnetWrite(packetnet, packet, 4);
    EXPECT_EQ(lengths.size(), 1u) << "the depth is back to zero after a refusal";
}

// A byte stream for the callback forms of save and restore.
struct byteStream {
    std::string bytes;
    size_t at = 0;
};
// A count of 0 stands for one byte.
bool writeBytes(const void *data, uint32_t count, void *handle) {
    static_cast<byteStream *>(handle)->bytes.append(static_cast<const char *>(data),
                                                    count ? count : 1);
    return true;
}
bool readBytes(void *buffer, uint32_t count, void *handle) {
    auto *s = static_cast<byteStream *>(handle);
    uint32_t n = count ? count : 1;
    if (s->at + n > s->bytes.size()) {
        return false;
    }
    s->bytes.copy(static_cast<char *>(buffer), n, s->at);
    s->at += n;
    return true;
}

// A FIFO of depth 2 and 32-bit entries holding one word at head index 1.
nlFIFOP fifoHoldingOneWord(nlModuleP root, const char *name, uint32_t word) {
    nlFIFOP fifo = opFIFONew(root, name, 2, nullptr, nullptr);
    nlFIFOPortConnP conn = opFIFOConnect(nullptr, fifo, "c");
    conn->parent = root;
    nlFlatFIFOInit(conn, 32, 0);
    uint32_t first = 0, out = 0;
    EXPECT_TRUE(nlConnPutVMI(conn, &first));
    EXPECT_TRUE(nlConnPutVMI(conn, &word));
    EXPECT_TRUE(nlConnGetVMI(conn, &out));
    return fifo;
}

// What a FIFO of fifoHoldingOneWord holds, emptying it.
std::vector<uint32_t> drain(nlFIFOP fifo) {
    nlFIFOPortConnP conn = opFIFOConnect(nullptr, fifo, "drain");
    conn->parent = fifo->rootModule;
    std::vector<uint32_t> words;
    for (uint32_t word = 0; nlConnGetVMI(conn, &word);) {
        words.push_back(word);
    }
    return words;
}

// A whole platform saved and restored brings back the values of its nets and the contents of
// its FIFOs, wherever they sit in the module tree.
TEST_F(Nets, RootStateCarriesNetsAndFifos) {
    nlFIFOP fifo = fifoHoldingOneWord(root, "kept", 0xfeedf00d);
    nlNetP echo = opNetNew(root, "keptnet", nullptr, nullptr);
    opNetWrite(echo, 0x77);
    opNetWrite(echo, 0x88);
    opNetWrite(line(), 0);
    byteStream saved;
    ASSERT_EQ(opRootModuleStateSave(root, writeBytes, &saved), NL_SAVE_OK);
    for (const char *record : {"NET", "FIFO", "top/kept"}) {
        EXPECT_NE(saved.bytes.find(record), std::string::npos) << record;
    }

    opNetWrite(echo, 1);
    opNetWrite(line(), 1);
    EXPECT_EQ(drain(fifo), (std::vector<uint32_t>{0xfeedf00d}));
    ASSERT_EQ(opRootModuleStateRestore(root, readBytes, &saved), NL_SAVE_OK);
    EXPECT_EQ(saved.at, saved.bytes.size());
    EXPECT_EQ(opNetValue(echo), 0x88u);
    EXPECT_EQ(opNetValuePrevious(echo), 0x77u);
    EXPECT_EQ(opNetValue(line()), 0u);
    EXPECT_EQ(drain(fifo), (std::vector<uint32_t>{0xfeedf00d}));
}

// One net or FIFO saved through the op layer, into a file or through callbacks, and restored;
// a missing file or a cut stream is an error.
TEST_F(Nets, SingleNetsAndFifosThroughTheOpLayer) {
    char pattern[] = "/tmp/zlk_nets_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string dir = pattern;
    const std::string netFile = dir + "/net.state", fifoFile = dir + "/fifo.state";
    nlFIFOP fifo = fifoHoldingOneWord(root, "single", 0x12345678);
    nlNetP echo = opNetNew(root, "singlenet", nullptr, nullptr);
    opNetWrite(echo, 5);
    opNetWrite(echo, 6);
    ASSERT_EQ(opNetStateSaveFile(echo, netFile.c_str()), NL_SAVE_OK);
    ASSERT_EQ(opFIFOStateSaveFile(fifo, fifoFile.c_str()), NL_SAVE_OK);
    byteStream net, words;
    ASSERT_EQ(opNetStateSave(echo, writeBytes, &net), NL_SAVE_OK);
    ASSERT_EQ(opFIFOStateSave(fifo, writeBytes, &words), NL_SAVE_OK);

    opNetWrite(echo, 9);
    EXPECT_EQ(drain(fifo).size(), 1u);
    EXPECT_EQ(opNetStateRestoreFile(echo, netFile.c_str()), NL_SAVE_OK);
    EXPECT_EQ(opFIFOStateRestoreFile(fifo, fifoFile.c_str()), NL_SAVE_OK);
    EXPECT_EQ(opNetValue(echo), 6u);
    EXPECT_EQ(opNetValuePrevious(echo), 5u);
    EXPECT_EQ(drain(fifo), (std::vector<uint32_t>{0x12345678}));

    opNetWrite(echo, 9);
    EXPECT_EQ(opNetStateRestore(echo, readBytes, &net), NL_SAVE_OK);
    EXPECT_EQ(opFIFOStateRestore(fifo, readBytes, &words), NL_SAVE_OK);
    EXPECT_EQ(opNetValue(echo), 6u);
    EXPECT_EQ(drain(fifo), (std::vector<uint32_t>{0x12345678}));

    // The record names its object: another net's record ends the restore.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opNetStateRestoreFile(probe, netFile.c_str());
        },
        ::testing::ExitedWithCode(1),
        "Fatal \\(SRE1\\) Expected 'probe' but found 'singlenet' - terminating restore");
    std::string out = captureStdout([&] {
        EXPECT_EQ(opNetStateRestoreFile(echo, (dir + "/missing").c_str()), NL_SAVE_ERROR);
        EXPECT_EQ(opFIFOStateSaveFile(fifo, (dir + "/no/such/dir").c_str()),
                  NL_SAVE_ERROR);
        byteStream cut;
        cut.bytes = words.bytes.substr(0, words.bytes.size() / 2);
        EXPECT_EQ(opFIFOStateRestore(fifo, readBytes, &cut), NL_SAVE_ERROR);
    });
    EXPECT_EQ(opNetValue(echo), 6u);
    std::filesystem::remove_all(dir);
}

// A model's write to its own net port, through its binding table, reaches the net, its monitors
// and the processors that listen on it.
TEST_F(Nets, AModelWritingItsNetPortReachesTheReceivers) {
    static std::vector<uint64_t> seen;
    seen.clear();
    opNetWriteMonitorAdd(
        probe, [](void *, uint64_t value) { seen.push_back(value); }, nullptr);
    auto core = static_cast<vmiProcessorP>(cpu0->vmiProc);
    Uns32 handle = vmiEngineBindings.getNetPortHandle(core, "MSWInterrupt");
    ASSERT_NE(handle, 0u);
    vmiEngineBindings.writeNetPort(core, handle, 1);
    EXPECT_EQ(opNetValue(probe), 1u);
    EXPECT_EQ(vmiEngineBindings.readNetPort(core, handle), 1u);
    EXPECT_EQ(reg(cpu0, "mip") & 8, 8u) << "the hart hears its software interrupt";
    vmiEngineBindings.writeNetPort(core, handle, 0);
    EXPECT_EQ(reg(cpu0, "mip") & 8, 0u);
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 0}));
}

} // namespace
