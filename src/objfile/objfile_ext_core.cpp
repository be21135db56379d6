// Forwarders of program loading to the processor core, apart from the memory forwarders so that
// programs that load files without processors do not link the core.
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_except.h"
#include "core/pc_query.h"
#include "core/pc_sched.h"
#include "core/pc_trace.h"
#include "objfile/objfile_ext.h"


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
// Scopes of object files are scope lists of the processor core.
const char *ofdExtGetScope(vmiProcessorP processor, void **list) {
    auto *scope = reinterpret_cast<pcScopeList *>(list);
    return scope && *scope ? pcGetScope(processor, scope) : nullptr;
}
bool ofdExtActiveScope(vmiProcessorP processor, void **list) {
    auto *scope = reinterpret_cast<pcScopeList *>(list);
    return !scope || !*scope || pcActiveScope(processor, scope);
}
bool ofdExtUpdateScope(vmiProcessorP processor, void **list, const char *text) {
    return pcUpdateScope(processor, reinterpret_cast<pcScopeList *>(list), text);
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
