// Forwarders of the memory-model components.
#include "common/model_command.h"
#include "memory/mmc.h"
#include "platform/nl_build.h"
#include "platform/nl_names.h"
#include "vmi/ext/harness_extern.h"

const char *mmcExtGetComponentName(vmimmcComponentP component) {
    return opiObjectHierName(static_cast<nlObjectP>(mmcGetComponentObject(component)));
}

// The command layer calls a command with one user value, the component, which is all a
// component's command function takes first. A raw function comes as the callback, a parsed one
// as the user value.
vmiCommandP mmcExtInstallCommand(vmimmcComponentP component, const char *name, const char *help,
                                 const char *, vmiCommandFn callback, void *userData,
                                 uint32_t flags) {
    auto mmc = static_cast<nlMMCP>(mmcGetComponentObject(component));
    auto raw = reinterpret_cast<cmdRawFn>(reinterpret_cast<void *>(callback));
    auto parsed = reinterpret_cast<cmdParsedFn>(userData);
    return reinterpret_cast<vmiCommandP>(
        nlMMCCommandAdd(component, mmc, name, help, raw, parsed, flags));
}
