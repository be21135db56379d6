// Forwarders of the processor core.
#include "common/message.h"
#include "common/model_command.h"
#include "debug/view_object.h"
#include "platform/nl_build.h"
#include "nmi/nmi_services.h"
#include "session/save_restore.h"
#include "vmi/ext/harness_extern.h"

// itcAddIntercepts: the processor core.
void *pcExtAddIntercepts(void *, vmiosObjectP, memoryAccountP, void *, const char *, void *) {
    ZLK_ABORT("%s", __func__);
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
// nlProcessorNetPropagate and the hierarchy savers: the platform layer's nets and save/restore.
void pcExtWriteNet(vmiProcessorP, uint32_t, uint64_t, void *) { ZLK_ABORT("%s", __func__); }
bool pcExtNetSaveAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtNetRestoreAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtConnSaveAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtConnRestoreAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtMMCSaveAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtMMCRestoreAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtRootModuleStateSaveCxt(void *stream, void *rootModule) {
    return nlRootModuleStateSaveCxt(static_cast<nlModuleP>(rootModule),
                                    static_cast<srSaveCxt *>(stream));
}
bool pcExtRootModuleStateRestoreCxt(void *stream, void *rootModule) {
    return nlRootModuleStateRestoreCxt(static_cast<nlModuleP>(rootModule),
                                       static_cast<srRestoreCxt *>(stream));
}
