// Forwarders of the platform object model to the other subsystems. The processor core, the
// session and the processor and MMC builders that serve most of them are not part of this build
// yet.
#include "platform/platform_ext.h"
#include "common/message.h"
#include "session/control_file.h"

const char *nlExtProcessorCoreName(void *vmiProc) {
    ZLK_ABORT("processor core names are not available in this build");
}

void nlExtProcRootCopyBusPorts(nlProcRootP procRoot) {
    ZLK_ABORT("bus ports of processor models are not available in this build");
}

void nlExtProcRootCopyNetPorts(nlProcRootP procRoot) {
    ZLK_ABORT("net ports of processor models are not available in this build");
}

void nlExtProcRootCopyFIFOPorts(nlProcRootP procRoot) {
    ZLK_ABORT("FIFO ports of processor models are not available in this build");
}

void nlExtMMCCopyBusPorts(nlMMCP mmc) {
    ZLK_ABORT("bus ports of memory-model components are not available in this build");
}

nlModuleP nlExtRoot(void) {
    ZLK_ABORT("the holder of root modules is not available in this build");
}

// Flags become overrides only once they are applied to platforms, which this build cannot do
// yet; with no flag entries at all there is nothing to apply.
const char *nlExtObjectParameterString(nlObjectP object, const char *formal, bool report) {
    if (!cfNextEntry(nullptr)) {
        return nullptr;
    }
    ZLK_ABORT("applying flags to platforms is not available in this build");
}

const vmiParamSpecS *nlExtProcessorParamSpecNext(void *vmiProc, const vmiParamSpecS *previous,
                                                 void *parameterBlock, bool firstPass) {
    ZLK_ABORT("parameters of processor models are not available in this build");
}

const vmiParamSpecS *nlExtInterceptParamSpecNext(void *vmiProc, void *library,
                                                 const vmiParamSpecS *previous) {
    ZLK_ABORT("parameters of intercept libraries are not available in this build");
}

const vmiParamSpecS *nlExtMMCParamSpecNext(void *component, const vmiParamSpecS *previous) {
    ZLK_ABORT("parameters of memory-model components are not available in this build");
}

void nlExtCmdAddStandardFlags(argParserP parser) { cfAddControlFileFlagDefs(parser); }
bool nlExtCmdReadControlFiles(argParserP parser) { return cfControlFileReadWithParser(parser); }
void nlExtCmdActions(void) { cfActions(); }
const char *nlExtCmdDefaultApplication(void) { return cfDefaultObjectFile(); }
