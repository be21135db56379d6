// Forwarders of the processor core.
#include "common/message.h"
#include "nmi/nmi_services.h"
#include "vmi/ext/harness_extern.h"

// itcAddIntercepts: the processor core.
void *pcExtAddIntercepts(void *, vmiosObjectP, memoryAccountP, void *, const char *, void *) {
    ZLK_ABORT("%s", __func__);
}
bool pcExtEndInstructionIntercept(void) {
    nmiEndInstructionIntercept();
    return false;
}
// nlProcessorCommandAdd, nlCommandGetSpec, dvTriggerEvent, nlProcessorNetPropagate and the
// hierarchy savers: the platform layer, the session and the view objects.
vmiCommandP pcExtInstallCommand(vmiProcessorP, void *, const char *, const char *, void *, void *,
                                vmiProcessorP, uint32_t) {
    ZLK_ABORT("%s", __func__);
}
vmiCommandArgP pcExtInstallCommandArg(vmiCommandP, const char *, const char *, uint32_t, uint32_t,
                                      bool, void *) {
    ZLK_ABORT("%s", __func__);
}
void pcExtInstallCommandArgEnum(vmiCommandArgP, const char *, const char *, uint32_t) {
    ZLK_ABORT("%s", __func__);
}
void pcExtTriggerViewEvent(vmiViewEventP) { ZLK_ABORT("%s", __func__); }
void pcExtWriteNet(vmiProcessorP, uint32_t, uint64_t, void *) { ZLK_ABORT("%s", __func__); }
bool pcExtNetSaveAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtNetRestoreAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtConnSaveAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtConnRestoreAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtMMCSaveAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtMMCRestoreAll(void *, vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool pcExtRootModuleStateSaveCxt(void *, void *) { ZLK_ABORT("%s", __func__); }
bool pcExtRootModuleStateRestoreCxt(void *, void *) { ZLK_ABORT("%s", __func__); }
