/*
 * exitControl: ends the run where a test program says it is done: at an address or symbol,
 * before an instruction of a given encoding, when the program calls terminate() or
 * write_tohost(), or at an ecall. With ecallResultReg, the register it names tells whether the
 * test passed, by the RISC-V test convention for gp and t3 (1 is pass, otherwise the failing
 * test is the value shifted right by one) and as an exit code for any other register (0 is
 * pass). Pass or fail changes only the error count: the run itself always finishes normally.
 *
 * Every condition is found at translation (the morph override) and acts from translated code
 * before the instruction. The ecall and the opcode are replaced, so that neither pk nor the
 * processor sees them; at an address or a function the instruction is left to the others
 * (signatureDump's write_tohost callback runs there too) and the run finishes after it.
 */
#include "../common/riscv_lib.h"

#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr Uns32 ECALL = 0x00000073;

struct exitParams {
    Uns32 ecallResultReg;
    Uns32 pad0;
    Uns64 address;
    const char *symbol;
    Uns64 onOpcode;
    Uns8 onTerminate;
    Uns8 onWriteToHost;
    Uns8 ecallResultRegSet;
    Uns8 addressSet;
    Uns8 onOpcodeSet;
};

// Where the run ends; kept as user data of the callback.
enum Reason : uintptr_t {
    AT_ADDRESS,
    AT_SYMBOL,
    AT_OPCODE,
    AT_TERMINATE,
    AT_WRITE_TOHOST,
    AT_ECALL
};

struct exitObject {
    exitParams params;
    Bool resolved;
    Bool finished;
    Bool haveAddress, haveSymbol, haveTerminate, haveWriteToHost;
    Addr address, symbolAddress, terminateAddress, writeToHostAddress;
    vmiRegInfoCP resultReg; // null without ecallResultReg
};

exitObject *objectOf(vmiosObjectP object) { return reinterpret_cast<exitObject *>(object); }

// The addresses of the conditions. A symbol the program does not define is an error; a missing
// terminate() or write_tohost() leaves that condition without effect, which is worth a warning.
void resolve(vmiProcessorP processor, exitObject *e) {
    if (e->resolved)
        return;
    e->resolved = true;
    const exitParams &p = e->params;
    if (p.addressSet) {
        e->haveAddress = true;
        e->address = p.address;
    }
    if (p.symbol && *p.symbol) {
        e->haveSymbol = vmirtAddressLookup(processor, p.symbol, &e->symbolAddress);
        if (!e->haveSymbol)
            vmiMessage("E", "EXIT_NSYM", "Symbol '%s' is not defined by the program", p.symbol);
    }
    if (p.onTerminate) {
        static const char *const names[] = {"terminate"};
        e->haveTerminate = riscvlib::findSymbol(processor, names, 1, &e->terminateAddress);
        if (!e->haveTerminate)
            vmiMessage("W", "EXIT_NTRM",
                       "The program has no function terminate(): onTerminate has no effect");
    }
    if (p.onWriteToHost) {
        static const char *const names[] = {"write_tohost", "write_to_host"};
        e->haveWriteToHost = riscvlib::findSymbol(processor, names, 2, &e->writeToHostAddress);
        if (!e->haveWriteToHost)
            vmiMessage("W", "EXIT_NWTH",
                       "The program has no function write_tohost(): onWriteToHost has no effect");
    }
}

const char *reasonText(Reason reason) {
    switch (reason) {
    case AT_ADDRESS:
        return "address";
    case AT_SYMBOL:
        return "symbol";
    case AT_OPCODE:
        return "opcode";
    case AT_TERMINATE:
        return "terminate()";
    case AT_WRITE_TOHOST:
        return "write_tohost()";
    case AT_ECALL:
        return "ecall";
    }
    return "?";
}

// Pass or fail from the result register.
void reportResult(vmiProcessorP processor, exitObject *e) {
    Uns32 n = e->params.ecallResultReg;
    Uns64 value = riscvlib::readRegister(processor, e->resultReg);
    const char *name = riscvlib::abiNames[n];
    bool testConvention = n == 3 || n == 28;
    bool pass = testConvention ? value == 1 : value == 0;
    if (pass) {
        vmiMessage("I", "EXIT_PASS", "Test passed (%s = %" PRIu64 ")", name, value);
    } else if (testConvention) {
        vmiMessage("E", "EXIT_FAIL", "Test %" PRIu64 " failed (%s = 0x%" PRIx64 ")", value >> 1,
                   name, value);
    } else {
        vmiMessage("E", "EXIT_FAIL", "Test failed with code %" PRIu64 " (%s = 0x%" PRIx64 ")",
                   value, name, value);
    }
}

void finish(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, const char *name,
            void *userData, Bool atOpaqueIntercept) {
    exitObject *e = objectOf(object);
    if (e->finished)
        return;
    e->finished = true;
    Reason reason = (Reason)(uintptr_t)userData;
    char what[96];
    if (reason == AT_SYMBOL)
        snprintf(what, sizeof what, "symbol '%s'", e->params.symbol);
    else if (reason == AT_OPCODE)
        snprintf(what, sizeof what, "opcode 0x%" PRIx64, e->params.onOpcode);
    else
        snprintf(what, sizeof what, "%s", reasonText(reason));
    vmiMessage("I", "EXIT_AT", "Finishing at %s (0x%" PRIx64 ")", what, (Uns64)thisPC);
    if (e->resultReg)
        reportResult(processor, e);
    vmirtFinish(0);
}

vmiosInterceptFn morph(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, Uns8 slotOffset,
                       Bool firstInBlock, Bool trace, Bool *replace, const char **name,
                       void **userData) {
    exitObject *e = objectOf(object);
    resolve(processor, e);
    const exitParams &p = e->params;
    Reason reason;
    if (e->haveAddress && thisPC == e->address)
        reason = AT_ADDRESS;
    else if (e->haveSymbol && thisPC == e->symbolAddress)
        reason = AT_SYMBOL;
    else if (e->haveTerminate && thisPC == e->terminateAddress)
        reason = AT_TERMINATE;
    else if (e->haveWriteToHost && thisPC == e->writeToHostAddress)
        reason = AT_WRITE_TOHOST;
    else if (!p.onOpcodeSet && !e->resultReg)
        return nullptr;
    else {
        Uns32 bytes;
        Uns32 encoding = riscvlib::instructionAt(processor, thisPC, &bytes);
        if (p.onOpcodeSet && bytes && encoding == p.onOpcode)
            reason = AT_OPCODE;
        else if (e->resultReg && bytes == 4 && encoding == ECALL)
            reason = AT_ECALL;
        else
            return nullptr;
        *replace = true;
    }
    *name = "exitControl";
    *userData = (void *)(uintptr_t)reason;
    return finish;
}

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP parent,
                 void *parameterValues) {
    exitObject *e = objectOf(object);
    e->params = *static_cast<const exitParams *>(parameterValues);
    if (e->params.ecallResultRegSet) {
        e->resultReg = riscvlib::integerRegister(processor, e->params.ecallResultReg);
        if (!e->resultReg)
            vmiMessage("E", "EXIT_NREG", "ecallResultReg %u is not a register of this processor",
                       e->params.ecallResultReg);
    }
    // Symbols are known once the program is loaded; otherwise at the first translation.
    if (riscvlib::programLoaded(processor))
        resolve(processor, e);
}

Uns32 paramSize(vmiProcessorP processor, const void *attrs, vmiosObjectP parent) {
    return sizeof(exitParams);
}

#define NUMBER(name, type, field, description)                                                     \
    {                                                                                              \
        name, type, 0, offsetof(exitParams, field), offsetof(exitParams, field##Set), description, \
            nullptr, nullptr, {}                                                                   \
    }

const vmiParamSpec params[] = {
    NUMBER("ecallResultReg", VMI_PT_UNS32, ecallResultReg,
           "At an ecall, end the run; this register tells pass or fail (3=gp, 10=a0 or 28=t3)"),
    NUMBER("address", VMI_PT_UNS64, address, "End the run when this address is executed"),
    {"symbol",
     VMI_PT_STRING,
     0,
     offsetof(exitParams, symbol),
     0,
     "End the run when this symbol is executed",
     nullptr,
     nullptr,
     {}},
    NUMBER("onOpcode", VMI_PT_UNS64, onOpcode,
           "End the run before an instruction with this encoding"),
    {"onTerminate",
     VMI_PT_BOOL,
     0,
     offsetof(exitParams, onTerminate),
     0,
     "End the run when the function terminate() is called",
     nullptr,
     nullptr,
     {}},
    {"onWriteToHost",
     VMI_PT_BOOL,
     0,
     offsetof(exitParams, onWriteToHost),
     0,
     "End the run when the function write_tohost() is called",
     nullptr,
     nullptr,
     {}},
    {},
};

// Save and restore: whether the run has been ended here (the signature written) already.
void save(vmiProcessorP, vmiosObjectP object, vmiSaveContextP cxt, Uns32) {
    Uns8 flag = objectOf(object)->finished ? 1 : 0;
    vmirtSave(cxt, "EXIT_FINISHED", &flag, 1);
}

void restore(vmiProcessorP, vmiosObjectP object, vmiRestoreContextP cxt, Uns32) {
    Uns8 flag = 0;
    if (vmirtRestore(cxt, "EXIT_FINISHED", &flag, 1))
        objectOf(object)->finished = flag != 0;
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "exit",
            .objectSize = sizeof(exitObject),
            .saveCB = save,
            .restoreCB = restore,
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .morphCB = morph,
            .paramSpecs = params,
            .paramSizeCB = paramSize,
            .vlnv = {"riscv.zlk.org", "intercept", "exitControl", "1.0"},
        },
    .intercepts = {{}},
};
