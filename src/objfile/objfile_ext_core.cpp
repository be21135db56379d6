// Forwarders of program loading to the processor core, apart from the memory forwarders so that
// programs that load files without processors do not link the core.
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_except.h"
#include "core/pc_query.h"
#include "core/pc_sched.h"
#include "objfile/objfile_ext.h"

#define OFD_MISSING(function, what) ZLK_ABORT("%s: %s is not built", function, what)

void **ofdExtGetProcessorObjFileChain(vmiProcessorP processor) {
    return pcGetObjFileChainAddress(processor);
}
uint32_t ofdExtGetProcessorCodeEndian(vmiProcessorP processor) {
    return pcGetProcessorCodeEndian(processor);
}
uint32_t ofdExtGetProcessorDataEndian(vmiProcessorP processor) {
    return pcGetProcessorDataEndian(processor);
}
// The model's information callback, straight from its attribute record.
const void *ofdExtGetProcInfo(vmiProcessorP processor) {
    vmiProcInfoFn info = pcGetIASAttrs(processor)->procInfoCB;
    return info ? info(processor) : nullptr;
}
const char *ofdExtGetProcessorName(vmiProcessorP processor) { return pcGetName(processor); }
// Scopes of object files need the intercept libraries' scope lists, which are not built; an
// empty list (the only kind there can be) matches everywhere.
const char *ofdExtGetScope(vmiProcessorP, void **list) {
    if (list && *list) {
        OFD_MISSING("pcGetScope", "the scope list");
    }
    return nullptr;
}
bool ofdExtActiveScope(vmiProcessorP, void **list) {
    if (list && *list) {
        OFD_MISSING("pcActiveScope", "the scope list");
    }
    return true;
}
bool ofdExtUpdateScope(vmiProcessorP, void **, const char *) {
    OFD_MISSING(__func__, "the processor core");
}
memDomain *ofdExtGetCodeDomain(vmiProcessorP processor) { return pcGetCodeDomain(processor); }
memDomain *ofdExtGetDataDomain(vmiProcessorP processor) { return pcGetDataDomain(processor); }
memDomain *ofdExtGetExternalCodeDomain(vmiProcessorP processor) {
    return pcGetExternalCodeDomain(processor);
}
memDomain *ofdExtGetExternalDataDomain(vmiProcessorP processor) {
    return pcGetExternalDataDomain(processor);
}
vmiProcessorP ofdExtGetLeafProcessor(vmiProcessorP processor) {
    return pcSchedObjectGetProcessor(pcSchedObjectGetFirstLeaf(pcGetSchedObject(processor)));
}
