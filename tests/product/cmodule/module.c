/*
 * A module model written in C against the published interface alone: it builds a bus, a memory
 * and a RISC-V processor, loads the program named by its "program" parameter and watches the
 * program's write of its result word with a watchpoint, which stops the processor.
 */
#include "cmodule.h"

#include "vmi/model_attrs.h"

static bool resultWritten(nlProcessorP processor, nlWatchpointP watchpoint, uint64_t address,
                          uint64_t va, uint32_t bytes, void *userData, void *value) {
    cmoduleState *s = (cmoduleState *)userData;
    (void)processor;
    (void)va;
    (void)bytes;
    (void)value;
    s->writesSeen += watchpoint == s->watch;
    s->writtenAt = address;
    return false;
}

static void construct(nlModuleP module, void *object) {
    cmoduleState *s = (cmoduleState *)object;
    s->bus = opBusNew(module, "bus", 32, NULL, NULL);
    opBusConnection ramBuses[] = {{s->bus, "sp1", 0, 0xfffff, 1, 0}, {0}};
    opConnections ramConnections = {ramBuses, NULL, NULL, NULL};
    opMemoryNew(module, "ram", NL_PRIV_RWX, 0xfffff, &ramConnections, NULL);

    opBusConnection cpuBuses[] = {
        {s->bus, "INSTRUCTION", 0, 0, 0, 0}, {s->bus, "DATA", 0, 0, 0, 0}, {0}};
    opConnections cpuConnections = {cpuBuses, NULL, NULL, NULL};
    nlParamP params = opParamEnumSet(NULL, "variant", "RV32I");
    params = opParamBoolSet(params, "defaultsemihost", true);
    const char *model = opVLNVString(NULL, "partner.zlk.org", NULL, "riscv", "1.0", MDL_PROCESSOR,
                                     0, NL_VLNV_PRINT);
    s->cpu = opProcessorNew(module, model, "cpu", &cpuConnections, params);
    opProcessorApplicationLoad(s->cpu, opObjectParamStringValue((nlObjectP)module, "program"),
                               NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0);
    s->watch =
        opBusWriteWatchpointNew(s->bus, CMODULE_RESULT, CMODULE_RESULT + 3, s, resultWritten);
}

static const opParamSpec *paramSpecs(nlModuleP module, const opParamSpec *previous) {
    static opParamSpec specs[1];
    (void)module;
    specs[0].name = "program";
    specs[0].description = "The program the processor runs";
    specs[0].type = NL_PARAM_STRING;
    return previous ? NULL : &specs[0];
}

__attribute__((visibility("default"))) const nlModuleAttrs modelAttrs = {
    .versionString = NL_OP_VERSION,
    .type = MDL_MODULE,
    .name = "cmodule",
    .objectSize = sizeof(cmoduleState),
    .visibility = NL_VISIBLE,
    .releaseStatus = NL_UNSET,
    .purpose = NL_PP_MODULE,
    .vlnv = {"test.zlk.org", "module", "cmodule", "1.0"},
    .constructCB = construct,
    .paramSpecsCB = paramSpecs,
};
