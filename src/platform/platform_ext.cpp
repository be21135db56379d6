// Forwarders of the platform object model to the other subsystems. The session serves the holder
// of root modules and the values flags give formals; the processor core that serves the others is
// not part of this build yet.
#include "platform/platform_ext.h"
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_intercept.h"
#include "memory/mmc.h"
#include "vmi/vmi_processor_attrs.h"
#include "platform/nl_build.h"
#include "session/control_file.h"
#include "session/flags_apply.h"
#include "session/session.h"

// The port lists of processor instances and memory-model components are copied by the builders.
// Only programs that build platforms link the builders, and only the builders make the objects
// whose ports are asked for, so the references are weak: linking the object model alone does not
// drag the builders and everything they reach into a program.
#pragma weak nlProcRootCopyBusPorts
#pragma weak nlProcRootCopyNetPorts
#pragma weak nlProcRootCopyFIFOPorts
#pragma weak nlMMCCopyBusPorts

namespace {

template <class T> void copyPorts(void (*copy)(T *), T *owner, const char *what) {
    if (!copy) {
        ZLK_ABORT("%s", what);
    }
    copy(owner);
}

} // namespace

void nlExtProcRootCopyBusPorts(nlProcRootP procRoot) {
    copyPorts(nlProcRootCopyBusPorts, procRoot, "the processor builder is not linked");
}
void nlExtProcRootCopyNetPorts(nlProcRootP procRoot) {
    copyPorts(nlProcRootCopyNetPorts, procRoot, "the processor builder is not linked");
}
void nlExtProcRootCopyFIFOPorts(nlProcRootP procRoot) {
    copyPorts(nlProcRootCopyFIFOPorts, procRoot, "the processor builder is not linked");
}
void nlExtMMCCopyBusPorts(nlMMCP mmc) {
    copyPorts(nlMMCCopyBusPorts, mmc, "the memory-model component builder is not linked");
}

const char *nlExtProcessorCoreName(void *vmiProc) { return pcGetName(static_cast<vmiProcessorP>(vmiProc)); }

nlModuleP nlExtRoot(void) { return opiRoot(); }

const char *nlExtObjectParameterString(nlObjectP object, const char *formal, bool report) {
    return cfObjectParameterString(object, formal, report);
}

// The first pass lists the parameters that decide the others (the variant), the second all.
const vmiParamSpecS *nlExtProcessorParamSpecNext(void *vmiProc, const vmiParamSpecS *previous,
                                                 void *parameterBlock, bool firstPass) {
    auto processor = static_cast<vmiProcessorP>(vmiProc);
    const pcIASAttrs *model = pcGetIASAttrs(processor);
    vmiParameterFn next = firstPass ? model->preParamSpecsCB : model->paramSpecsCB;
    return next ? reinterpret_cast<const vmiParamSpecS *>(next(processor, reinterpret_cast<vmiParameterCP>(previous))) : nullptr;
}

const vmiParamSpecS *nlExtInterceptParamSpecNext(void *vmiProc, void *library,
                                                 const vmiParamSpecS *previous) {
    return ossParamSpecNext(static_cast<vmiosObjectP>(library), previous);
}

const vmiParamSpecS *nlExtMMCParamSpecNext(void *component, const vmiParamSpecS *previous) {
    return mmcGetNextParameter(static_cast<vmimmcComponentP>(component), previous);
}

void nlExtCmdAddStandardFlags(argParserP parser) { cfAddControlFileFlagDefs(parser); }
bool nlExtCmdReadControlFiles(argParserP parser) { return cfControlFileReadWithParser(parser); }
void nlExtCmdActions(void) { cfActions(); }
const char *nlExtCmdDefaultApplication(void) { return cfDefaultObjectFile(); }
