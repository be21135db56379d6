// Forwarders of the processor core.
#include "common/message.h"
#include "core/pc_intercept.h"
#include "vmi/ext/abort_forwarder.h"
#include "common/model_command.h"
#include "debug/view_object.h"
#include "platform/nl_build.h"
#include "nmi/nmi_services.h"
#include "vmi/ext/harness_extern.h"

void *pcExtAddIntercepts(void *attributes, vmiosObjectP instance, memoryAccountP account,
                         void *nextTable, const char *name, void *library) {
    return itcAddIntercepts(static_cast<const ossAttrs *>(attributes), instance, account,
                            static_cast<itcTable *>(nextTable), name,
                            static_cast<pcInterceptLibrary *>(library));
}
bool pcExtEndInstructionIntercept(void) {
    nmiEndInstructionIntercept();
    return false;
}
// Commands of processors belong to the processor's platform object; the processor is the
// user value of their callbacks. A raw callback comes as the callback, a parsed one as the
// user value.
vmiCommandP pcExtInstallCommand(vmiProcessorP, void *, const char *name, const char *help,
                                void *callback, void *userValue, vmiProcessorP owner,
                                uint32_t flags) {
    return reinterpret_cast<vmiCommandP>(
        nlProcessorCommandAdd(owner, name, help, reinterpret_cast<cmdRawFn>(callback),
                              reinterpret_cast<cmdParsedFn>(userValue), owner, flags));
}
vmiCommandArgP pcExtInstallCommandArg(vmiCommandP command, const char *name, const char *help,
                                      uint32_t type, uint32_t flags, bool mandatory,
                                      void *accessor) {
    return reinterpret_cast<vmiCommandArgP>(cmdArgNew(reinterpret_cast<cmdSpecP>(command), name,
                                                      help, type, flags, mandatory, accessor));
}
void pcExtInstallCommandArgEnum(vmiCommandArgP argument, const char *name, const char *help,
                                uint32_t value) {
    cmdArgEnumNew(reinterpret_cast<cmdArgP>(argument), name, help, value);
}
void pcExtTriggerViewEvent(vmiViewEventP event) { dvTriggerEvent(reinterpret_cast<dvEventP>(event)); }
// The platform layer's nets and the savers of its hierarchy.
ZLK_EXT_ABORTS(void, pcExtWriteNet, (vmiProcessorP, uint32_t, uint64_t, void *),
               "nlProcessorNetPropagate");
ZLK_EXT_ABORTS(bool, pcExtNetSaveAll, (void *, vmiSchedRootP), "nlNetSaveHier");
ZLK_EXT_ABORTS(bool, pcExtNetRestoreAll, (void *, vmiSchedRootP), "nlNetRestoreHier");
ZLK_EXT_ABORTS(bool, pcExtConnSaveAll, (void *, vmiSchedRootP), "nlFIFOSaveHier");
ZLK_EXT_ABORTS(bool, pcExtConnRestoreAll, (void *, vmiSchedRootP), "nlFIFORestoreHier");
ZLK_EXT_ABORTS(bool, pcExtMMCSaveAll, (void *, vmiSchedRootP), "nlMMCSaveHier");
ZLK_EXT_ABORTS(bool, pcExtMMCRestoreAll, (void *, vmiSchedRootP), "nlMMCRestoreHier");

