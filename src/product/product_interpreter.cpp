// The product's command interpreter: its own commands and the script and console runs.
#include "product/product_interpreter.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/pc_registers.h"
#include "host/console.h"
#include "platform/op.h"
#include "session/driver.h"
#include "session/runtime_control.h"
#include "session/tcl_host.h"
#include "session/tcl_interp.h"

namespace {

struct simulateArgs {
    uint64_t instructions;
};

struct registerArgs {
    const char *name;
};

// Runs in slices that keep the processor's instruction target far from the top of the count, so
// that "until the end" is a loop of slices that stops at the first other reason. The instructions
// are those icount counts (executed ones): a fetch exception takes an instruction's time without
// executing one, so a run is followed by another for what is left, until a run executes nothing.
bool simulate(uint64_t given, void *block, void *user, void *) {
    constexpr uint64_t SLICE = 1ull << 32;
    auto *cpu = static_cast<nlProcessorP>(user);
    bool bounded = given & 2;
    uint64_t wanted = bounded ? static_cast<simulateArgs *>(block)->instructions : 0;
    uint64_t start = opiProcessorICount(cpu), left = wanted;
    uint32_t reason = NL_SR_SCHED;
    while (!bounded || left) {
        uint64_t slice = bounded && left < SLICE ? left : SLICE;
        uint64_t before = opiProcessorICount(cpu);
        reason = opiProcessorSimulate(cpu, slice);
        if (reason != NL_SR_SCHED) {
            break;
        }
        uint64_t now = opiProcessorICount(cpu);
        if (bounded) {
            left = now - start < wanted && now != before ? wanted - (now - start) : 0;
        }
    }
    tclSetResult(opiStopReasonString(reason));
    return true;
}

bool readRegister(uint64_t, void *block, void *user, void *) {
    auto *cpu = static_cast<nlProcessorP>(user);
    const char *name = static_cast<registerArgs *>(block)->name;
    vmiProcessorP processor = opiProcessorData(cpu);
    vmiRegInfoCP reg = processor ? pcGetRegDescByName(processor, name, VMI_REGLIST_ALL) : nullptr;
    if (!reg) {
        opMessage("E", "FP_RNF", "Register '%s' not found", name);
        return false;
    }
    uint32_t bytes = pcGetRegisterBytes(reg);
    std::string buffer(bytes, '\0');
    if (!pcReadReg(processor, reg, buffer.data())) {
        opMessage("E", "FP_RRF", "Register '%s' could not be read", name);
        return false;
    }
    // Little-endian bytes, shown most significant first.
    std::string text = "0x";
    for (uint32_t i = bytes; i-- > 0;) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(buffer[i]));
        text += digits;
    }
    tclSetResult(text.c_str());
    return true;
}

bool instructionCount(uint64_t, void *, void *user, void *) {
    char text[32];
    snprintf(text, sizeof text, "%" PRIu64, opiProcessorICount(static_cast<nlProcessorP>(user)));
    tclSetResult(text);
    return true;
}

void addCommands(nlProcessorP cpu) {
    tclCommandP c = tclAddCommand("", "simulate", "Run the processor",
                                  "Runs the processor for the given number of instructions, or "
                                  "until the simulation stops; the result is the stop reason",
                                  cpu, simulate, nullptr);
    tclAddArgument(c, "instructions", TCL_AT_UNS64, "The most instructions to run", false, false,
                   offsetof(simulateArgs, instructions), 1);
    c = tclAddCommand("", "readregister", "Read a register of the processor",
                      "The result is the register's value in hexadecimal", cpu, readRegister,
                      nullptr);
    tclAddArgument(c, "register", TCL_AT_NAME, "The register's name", true, false,
                   offsetof(registerArgs, name), 1);
    tclAddCommand("", "icount", "The number of instructions the processor has executed", nullptr,
                  cpu, instructionCount, nullptr);
}

} // namespace

bool productInterpreterRun(const char *argv0, const char *script, bool console,
                           const productPlatform &platform) {
    tclInit(argv0, false);
    tclHostSetRoot(platform.root);
    tclSetUnionSize(16);
    addCommands(platform.cpu);
    bool ok = true;
    if (script) {
        ok = tclEvaluateFile(script);
    }
    if (console) {
        tosConsoleP c = tosConsoleInitialize(-1, nullptr, false);
        tclSetConsole(c);
        tclInteractive("riscvZLKsim > ");
        tclSetConsole(nullptr);
        tosConsoleRelease(c);
    }
    tclHostSetRoot(nullptr);
    tclTerminate();
    return ok;
}
