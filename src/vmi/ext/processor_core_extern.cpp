// Forwarders of the processor core.
#include "common/message.h"
#include "core/pc_intercept.h"
#include "core/pc_sched.h"
#include "vmi/ext/abort_forwarder.h"
#include "common/model_command.h"
#include "debug/view_object.h"
#include "platform/nl_build.h"
#include "nmi/nmi_services.h"
#include "session/nets.h"
#include "session/save_restore.h"
#include "vmi/ext/harness_extern.h"

namespace {
// The platform root module a scheduler root was made for.
nlModuleP platformRoot(vmiSchedRootP root) {
    // The cast is unchecked, so the root given must be one whose platform root is an nlModuleP.
    // The save and restore functions below all reach their module through here.
    return static_cast<nlModuleP>(pcSchedGetPlatformRoot(reinterpret_cast<pcSchedRoot *>(root)));
}
} // namespace

void *pcExtAddIntercepts(void *attributes, vmiosObjectP instance, memoryAccountP account,
                         void *nextTable, const char *name, void *library) {
    // The attributes, the next table and the library arrive as untyped pointers, and these casts
    // fix what each must point to. The compiler cannot catch a caller that swaps them.
    return itcAddIntercepts(static_cast<const ossAttrs *>(attributes), instance, account,
                            static_cast<itcTable *>(nextTable), name,
                            static_cast<pcInterceptLibrary *>(library));
}
bool pcExtEndInstructionIntercept(void) {
    nmiEndInstructionIntercept();
    // The answer is a constant, so it tells the caller nothing about what the call above did.
    return false;
}
// Commands of processors belong to the processor's platform object; the processor is the
// user value of their callbacks. A raw callback comes as the callback, a parsed one as the
// user value.
vmiCommandP pcExtInstallCommand(vmiProcessorP, void *, const char *name, const char *help,
                                void *callback, void *userValue, vmiProcessorP owner,
                                uint32_t flags) {
    // The owner is passed twice: first as the processor the command is added to, then as the user
    // value its callbacks get back. The unnamed first processor and the unnamed pointer play no
    // part. The two function pointers arrive untyped, so they must really have the cmdRawFn and
    // cmdParsedFn shapes.
    return reinterpret_cast<vmiCommandP>(
        nlProcessorCommandAdd(owner, name, help, reinterpret_cast<cmdRawFn>(callback),
                              reinterpret_cast<cmdParsedFn>(userValue), owner, flags));
}
// Needs the handle of a command that is already installed, and returns the handle that
// pcExtInstallCommandArgEnum takes. The order is therefore command, argument, then the argument's
// enumeration values, one call for each value.
vmiCommandArgP pcExtInstallCommandArg(vmiCommandP command, const char *name, const char *help,
                                      uint32_t type, uint32_t flags, bool mandatory,
                                      void *accessor) {
    // A vmiCommandP is a cmdSpecP under another type, as ossExtInstallCommand also treats it, so
    // the cast just recovers the original pointer.
    return reinterpret_cast<vmiCommandArgP>(cmdArgNew(reinterpret_cast<cmdSpecP>(command), name,
                                                      help, type, flags, mandatory, accessor));
}
void pcExtInstallCommandArgEnum(vmiCommandArgP argument, const char *name, const char *help,
                                uint32_t value) {
    cmdArgEnumNew(reinterpret_cast<cmdArgP>(argument), name, help, value);
}
void pcExtTriggerViewEvent(vmiViewEventP event) { dvTriggerEvent(reinterpret_cast<dvEventP>(event)); }
// The platform layer's nets and the savers of its hierarchy.
void pcExtWriteNet(vmiProcessorP processor, uint32_t netPort, uint64_t value, void *) {
    // The text names the model-facing call the write is made for. The unnamed last parameter is
    // not used.
    nlProcessorNetPropagate("vmirtWriteNetPort", processor, netPort, value);
}
// The six functions from here on form save and restore pairs for nets, connections and MMCs. A
// save must be given an srSaveCxt and a restore an srRestoreCxt; as the stream is a void pointer,
// a mix-up would compile. Each returns the platform layer's result unchanged.
bool pcExtNetSaveAll(void *stream, vmiSchedRootP root) {
    return nlNetSaveHier(static_cast<srSaveCxt *>(stream), platformRoot(root));
}
bool pcExtNetRestoreAll(void *stream, vmiSchedRootP root) {
    return nlNetRestoreHier(static_cast<srRestoreCxt *>(stream), platformRoot(root));
}
// What this interface calls a connection is a FIFO in the platform layer, hence the different name
// in the call.
bool pcExtConnSaveAll(void *stream, vmiSchedRootP root) {
    return nlFIFOSaveHier(static_cast<srSaveCxt *>(stream), platformRoot(root));
}
bool pcExtConnRestoreAll(void *stream, vmiSchedRootP root) {
    return nlFIFORestoreHier(static_cast<srRestoreCxt *>(stream), platformRoot(root));
}
bool pcExtMMCSaveAll(void *stream, vmiSchedRootP root) {
    return nlMMCSaveHier(static_cast<srSaveCxt *>(stream), platformRoot(root));
}
bool pcExtMMCRestoreAll(void *stream, vmiSchedRootP root) {
    return nlMMCRestoreHier(static_cast<srRestoreCxt *>(stream), platformRoot(root));
}

