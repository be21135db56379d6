// Forwarders of the HTTP server. A line ZLK_EXT_ABORTS(...) ends the run naming the forwarder until
// the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/http_extern.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "objfile/objfile.h"
#include "platform/build_ext.h"
#include "platform/nl_names.h"
#include "platform/nl_object.h"
#include "pse/pse_record.h"
#include "vmi/ext/abort_forwarder.h"

// The platform's answers about HTTP owners.
extern "C" {
// These are declared by hand with C linkage, so the linker matches names alone. A parameter or
// return type that differs from the definition would still link, so keep them in step.
bool nlModuleHTTPEnabled(nlModuleP module);
void *nlModuleHTTPObject(nlModuleP module);
const char *nlModuleHTTPDirParam(nlModuleP module);
const char *nlPeriphHTTPDirParam(vmiProcessorP processor);
// The linker looks for exactly this spelling, HTPP; changing it here alone would leave the call
// unresolved.
const char *nlInterceptHTPPath(void *library);
const char *nlInterceptHTTPName(void *library);
bool nlInterceptHTTPEnabled(void *library);
void *nlInterceptHTTPObject(void *library);
const char *nlInterceptHTTPDirParam(void *library);
}

namespace {

// The root module of a peripheral program's platform object.
nlModuleP peripheralRoot(vmiProcessorP processor) {
    // Goes from the processor to its user object and then to a peripheral. The cast's result is
    // tested because it can be null, and that null passes to the callers as "no root".
    nlPeripheralP peripheral =
        nlCastPeripheral(static_cast<nlObjectP>(nlExtProcessorGetUserObject(processor)));
    return peripheral ? nlPeripheralGetRootModule(peripheral) : nullptr;
}

} // namespace

// The HTTP server's owners: a module, an intercept library or a peripheral program.
const char *HTTPextPSEPath(vmiProcessorP processor) {
    // A processor without an object descriptor yields a null path, so the file name is not asked
    // of a null descriptor.
    ofdObjDescP program = pcGetObjDesc(processor);
    return program ? ofdGetObjDescFileName(program) : nullptr;
}
const char *HTTPextPSEName(vmiProcessorP processor) { return pcGetName(processor); }
HTTPObjectP HTTPextPSEObject(vmiProcessorP processor) {
    // The HTTP object belongs to the root module, not to the processor, hence the detour. Without
    // a root the answer is null.
    nlModuleP root = peripheralRoot(processor);
    return root ? static_cast<HTTPObjectP>(nlModuleHTTPObject(root)) : nullptr;
}
bool HTTPextPSEEnabled(vmiProcessorP processor) {
    nlModuleP root = peripheralRoot(processor);
    // The test of root comes first, so a peripheral program without a root module counts as
    // disabled and the module is not queried.
    return root && nlModuleHTTPEnabled(root);
}
bool HTTPextRecord(recStateP state) { return recRecordActive(state); }
bool HTTPextReplay(recStateP state) { return recReplayActive(state); }
void HTTPExtRecordEvent(recStateP state, uint32_t type, const void *data, uint32_t bytes) {
    // The order changes here: this function takes data before bytes, while recRecordEvent wants
    // bytes before data.
    recRecordEvent(state, type, bytes, data);
}
void HTTPExtRecordNullEvent(recStateP state, uint32_t type) {
    // An event without a payload is still passed on with its type, as zero bytes and a null
    // pointer.
    recRecordEvent(state, type, 0, nullptr);
}
uint8_t HTTPExtReplayEvent(recStateP state, recEventP event, void *buffer, uint32_t bufferSize) {
    return recReplayEvent(state, event, buffer, bufferSize);
}
// Passes on the address of the caller's pointer, not the state itself, so the finishing call is
// able to change that pointer.
void HTTPExtRecordClose(recStateP *statePointer) { recRecordFinish(statePointer); }
void HTTPExtReplayClose(recStateP *statePointer) { recReplayFinish(statePointer); }
const char *HTTPextModulePath(nlModuleP module) { return nlModuleGetPath(module); }
const char *HTTPextModuleName(nlModuleP module) { return nlObjectHierName(module); }
HTTPObjectP HTTPextModuleObject(nlModuleP module) {
    return static_cast<HTTPObjectP>(nlModuleHTTPObject(module));
}
bool HTTPextModuleEnabled(nlModuleP module) { return nlModuleHTTPEnabled(module); }
// The library handle converts to void * without a cast, so the compiler would accept other object
// pointers here too.
const char *HTTPextInterceptPath(vmiosObjectP library) { return nlInterceptHTPPath(library); }
const char *HTTPextInterceptName(vmiosObjectP library) { return nlInterceptHTTPName(library); }
HTTPObjectP HTTPextInterceptObject(vmiosObjectP library) {
    return static_cast<HTTPObjectP>(nlInterceptHTTPObject(library));
}
bool HTTPextInterceptEnabled(vmiosObjectP library) { return nlInterceptHTTPEnabled(library); }
// Passes the processor itself, unlike the object and enabled queries above, which go through the
// root module.
const char *HTTPextPSEDirParam(vmiProcessorP processor) { return nlPeriphHTTPDirParam(processor); }
const char *HTTPExtModuleDirParam(nlModuleP module) { return nlModuleHTTPDirParam(module); }
const char *HTTPExtInterceptDirParam(vmiosObjectP library) {
    return nlInterceptHTTPDirParam(library);
}
