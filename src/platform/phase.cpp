// Simulator phases of root modules and the enumeration conversions of the model interface.
#include "common/message.h"
#include "platform/nl_phase.h"
#include "platform/nl_root.h"

namespace {

// Keeps the simulation phase in the root module's data and answers phase queries for an object
// through its root module, as a number or as text. The setter lets the phase stay or move forward,
// never back, by assertion. The other functions convert enumerations between the model interface
// and the platform.
const char *phaseName(uint32_t phase) {
    switch (phase) {
    case NL_PH_UNKNOWN: return "unknown";
    case NL_PH_CONSTRUCT: return "construction";
    case NL_PH_PRE_SIMULATE: return "pre-simulation";
    case NL_PH_SIMULATE: return "simulation";
    case NL_PH_POST_SIMULATE: return "post-simulation";
    case NL_PH_REPORT: return "report";
    case NL_PH_DESTRUCT: return "destruction";
    case NL_PHS_QUERY: ZLK_ABORT("Illegal Phase");
    default: return "???";
    }
}

} // namespace

extern "C" {

void nlRootModulePhaseSet(nlModuleP rootModule, uint32_t phase) {
    nlRootData *root = rootModule->rootData;
    ZLK_ASSERT(root, "Setting phase of non-root module");
    ZLK_ASSERT(phase >= root->phase, "Setting root module to an earlier phase");
    root->phase = phase;
}

uint32_t opiObjectSimulatorPhase(nlObjectP object) {
    nlModuleP root = object->rootModule;
    // An object without a root module, or whose root module has no root data yet, reports
    // NL_PH_UNKNOWN instead of failing.
    return root && root->rootData ? root->rootData->phase : NL_PH_UNKNOWN;
}

const char *opiObjectSimulatorPhaseString(nlObjectP object) {
    return phaseName(opiObjectSimulatorPhase(object));
}

// These three kinds are numbered one higher on the platform side, so model type 0 becomes 1; the
// conversions that follow share the model's numbering.
uint32_t nlBusPortTypeFromVMI(uint32_t type) { return type + 1; }
uint32_t nlNetPortTypeFromVMI(uint32_t type) { return type + 1; }
uint32_t nlParamTypeFromVMI(uint32_t type) { return type + 1; }
uint32_t nlBusPortDomainTypeFromVMI(uint32_t type) { return type; }
uint32_t nlArgTypeFromVMI(uint32_t type) { return type; }
uint32_t nlFIFOPortTypeFromVMI(uint32_t type) { return type; }
uint32_t nlEndianFromOrd(uint32_t endian) { return endian; }
uint32_t opiPrivMap(uint32_t priv) { return priv; }
}
