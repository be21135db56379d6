// Fakes of the forwarders of the memory-model components that leave the memory model: the
// scheduler's list and the platform's name and command services. The platform object the tests
// give a component is its name.
#include <string>

#include "mem_fakes.h"
#include "memory/mem_ext.h"
#include "memory/mmc.h"

void **mmcExtGetList(pcSchedRoot *root) { return &root->mmcList; }
const char *mmcExtGetComponentName(vmimmcComponentP component) {
    return static_cast<const char *>(mmcGetComponentObject(component));
}
vmiCommandP mmcExtInstallCommand(vmimmcComponentP component, const char *name, const char *,
                                 const char *, vmiCommandFn callback, void *userData, uint32_t) {
    fakes.log.push_back(std::string("command ") + mmcExtGetComponentName(component) + " " + name +
                        (callback ? " raw" : "") + (userData ? " parsed" : ""));
    return reinterpret_cast<vmiCommandP>(component);
}
