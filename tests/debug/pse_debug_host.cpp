// A platform for the peripheral-debugging tests, run as a process of its own beside gdb: a RISC-V
// processor reads the count register of the kit peripheral "ticker" for ever, and the debugger
// attaches to the peripheral (the port goes to the file CORVANE_PORT_FILE names). The run ends
// after 2 ms of simulated time, with status 1 when errors were counted.
// Arguments: the processor's program, the peripheral's directory, and "constructors" to let the
// debugger in before the peripheral's main runs.
#include <cstdlib>
#include <cstring>

#include "builtin_images.h"
#include "platform/nl_construct.h"
#include "platform/nl_object.h"
#include "platform/op.h"
#include "session/op_session.h"
#include "vmi/model_attrs.h"

namespace {

constexpr uint64_t COUNT = 0x10000000;

// The slave port as the program's description names it, where the platform has not read it.
void declareSlavePort(nlPeripheralP peripheral, const char *name, uint64_t high) {
    for (nlObjectP o = peripheral->busPorts; o; o = o->next) {
        if (!strcmp(static_cast<nlBusPortP>(o)->name, name)) {
            return;
        }
    }
    nlBusPortP port = nlBusPortNewObject();
    nlBusPortSetName(port, name);
    port->type = NL_SLAVE;
    port->addrHi = high;
    nlPeripheralAddBusPort(peripheral, port);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        return 2;
    }
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    nlParamP rootParams = opParamUns32Set(nullptr, "remotedebugport", 0);
    if (argc > 3 && !strcmp(argv[3], "constructors")) {
        rootParams = opParamBoolSet(rootParams, "debugpseconstructors", true);
    }
    nlModuleP root = opRootModuleNew(nullptr, "top", rootParams);
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    const opBusConnection ports[] = {
        {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
    const opConnections connections = {ports, nullptr, nullptr, nullptr};
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    nlProcessorP cpu = opProcessorNew(root, model, "cpu", &connections,
                                      opParamEnumSet(nullptr, "variant", "RV32I"));
    const opBusConnection ram[] = {{bus, "sp1", 0, COUNT - 1, 1, 0}, {}};
    const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
    opMemoryNew(root, "ram", 7, COUNT - 1, &ramConnections, nullptr);
    if (!cpu ||
        !opProcessorApplicationLoad(cpu, argv[1], NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0)) {
        return 3;
    }
    nlPeripheralP ticker = opPeripheralNew(root, argv[2], "ticker", nullptr, nullptr);
    if (!ticker) {
        return 4;
    }
    declareSlavePort(ticker, "bport1", 3);
    opiPeripheralBusConnectSlave(ticker, bus, "bport1", COUNT, COUNT + 3);
    opPeripheralDebug(ticker);
    opRootModuleSetSimulationStopTime(root, 0.002);
    opRootModulePreSimulate(root);
    opRootModuleSimulate(root);
    uint32_t errors = opErrors();
    opSessionTerminate();
    return errors ? 1 : 0;
}
