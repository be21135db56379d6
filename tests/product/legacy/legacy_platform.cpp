// A platform as a user of the legacy interface writes one: built as a shared object against the
// olx operations alone, it makes the implicit platform (a bus, a memory and the built-in RISC-V
// processor), loads and runs a program, and reports registers, memory and the program's status.
#include <cstring>

#include "legacy/platform_result.h"
#include "session/olx.h"

namespace {

// Builds one small platform, runs a program on it and reports the outcome, all through a single
// exported entry point. The caller's result record is also the user data of the write, start and
// after-processor callbacks, so they count straight into it while the simulation runs. Once the
// run ends, the status, the registers and the bytes at the program's entry are copied into the
// record, and only then is the platform terminated.
platformResult *current;

void onWrite(nlProcessorP, uint64_t, uint32_t, const void *, void *userData, uint64_t) {
    static_cast<platformResult *>(userData)->processorWrites++;
}

void onStart(void *userData, nlModuleP) { static_cast<platformResult *>(userData)->starts++; }

bool afterProcessor(void *, void *userData) {
    static_cast<platformResult *>(userData)->afterProcessor++;
    return true;
}

void readRegisters(nlProcessorP cpu, platformResult *result) {
    for (vmiRegInfoCP reg = olxGetNextReg(cpu, nullptr);
         reg && result->regCount < PLATFORM_MAX_REGS; reg = olxGetNextReg(cpu, reg)) {
        uint8_t buffer[64] = {};
        // A record holds eight bytes per register, so wider ones are left out. The buffer is
        // cleared on each turn, which leaves the upper bytes of a narrower register zero.
        if (olxGetRegInfoBits(reg) > 64 || !olxReadRegInfoValue(cpu, reg, buffer)) {
            continue;
        }
        platformRegister &r = result->regs[result->regCount++];
        // The last byte of the name is left alone, so a long name ends properly only if the caller
        // passes a zeroed record.
        strncpy(r.name, olxGetRegInfoName(reg), sizeof r.name - 1);
        memcpy(&r.value, buffer, 8);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) bool
legacyPlatformRun(const char *program, const char *variant, platformResult *result) {
    current = result;
    olxSetSchedFn(onStart, afterProcessor, result);
    olxInitPlatform("2.5.0", 0, nullptr, 0, "top");

    nlBusP bus = olxNewBus("bus", 64);
    nlMemoryP ram = olxNewMemory("ram", 7, ~uint64_t(0));
    olxConnectMemoryToBus(bus, "sp1", ram, 0);

    const char *model =
        olxGetVlnvString(nullptr, "partner.zlk.org", "processor", "riscv", "1.0", "model");
    nlParamP attrs = olxNewAttrList();
    attrs = olxAddStringAttr(attrs, "variant", variant);
    nlProcessorP cpu =
        olxNewProcessor("cpu", model, 0, OLX_PROC_DEFAULT_SEMIHOST, 0, 0, nullptr, attrs);
    if (!cpu) {
        return false;
    }
    olxConnectProcessorBusses(cpu, bus, bus);
    nlApplicationP application = olxLoadProcessorMemory(cpu, program, 0, false, true);
    if (!application) {
        return false;
    }
    result->entry = olxGetImagefileEntry(application);
    olxAddWriteCallback(cpu, 0, ~uint64_t(0), onWrite, result);

    olxSimulatePlatform();

    result->status = olxGetStatus();
    result->stopReason = olxGetStopReason(cpu);
    result->pc = olxGetPC(cpu);
    result->icount = olxGetProcessorICount(cpu);
    readRegisters(cpu, result);
    // The same bytes are fetched by three routes, so the caller can compare the processor's, the
    // bus's and the memory's view.
    olxReadProcessorMemory(cpu, result->entry, result->viaProcessor, PLATFORM_BYTES);
    olxReadBus(nullptr, bus, result->entry, result->viaBus, PLATFORM_BYTES);
    olxReadMemory(ram, result->entry, result->viaMemory, PLATFORM_BYTES);
    olxTerminate();
    return true;
}
