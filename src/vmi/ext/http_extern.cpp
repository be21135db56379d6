// Forwarders of the HTTP server. A line ZLK_EXT_ABORTS(...) ends the run naming the forwarder until
// the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/http_extern.h"
#include "platform/nl_names.h"
#include "vmi/ext/abort_forwarder.h"

// The HTTP server's owners: a module, an intercept library or a peripheral program.
ZLK_EXT_ABORTS(const char *, HTTPextPSEPath, (vmiProcessorP),
               "pcGetObjDesc, ofdGetObjDescFileName");
ZLK_EXT_ABORTS(const char *, HTTPextPSEName, (vmiProcessorP), "pcGetName");
ZLK_EXT_ABORTS(HTTPObjectP, HTTPextPSEObject, (vmiProcessorP),
               "pcGetUserObject, nlPeripheralGetRootModule, nlModuleGetRootData");
ZLK_EXT_ABORTS(bool, HTTPextPSEEnabled, (vmiProcessorP), "the root module's \"httpvis\"");
ZLK_EXT_ABORTS(bool, HTTPextRecord, (recStateP), "recRecordActive");
ZLK_EXT_ABORTS(bool, HTTPextReplay, (recStateP), "recReplayActive");
ZLK_EXT_ABORTS(void, HTTPExtRecordEvent, (recStateP, uint32_t, const void *, uint32_t),
               "recRecordEvent (state, type, bytes, data)");
ZLK_EXT_ABORTS(void, HTTPExtRecordNullEvent, (recStateP, uint32_t),
               "recRecordEvent (state, type, 0, NULL)");
ZLK_EXT_ABORTS(uint8_t, HTTPExtReplayEvent, (recStateP, recEventP, void *, uint32_t),
               "recReplayEvent");
ZLK_EXT_ABORTS(void, HTTPExtRecordClose, (recStateP *), "recRecordFinish");
ZLK_EXT_ABORTS(void, HTTPExtReplayClose, (recStateP *), "recReplayFinish");
ZLK_EXT_ABORTS(const char *, HTTPextModulePath, (nlModuleP), "nlModuleGetPath");
const char *HTTPextModuleName(nlModuleP module) { return nlObjectHierName(module); }
ZLK_EXT_ABORTS(HTTPObjectP, HTTPextModuleObject, (nlModuleP), "nlModuleHTTPObject");
ZLK_EXT_ABORTS(bool, HTTPextModuleEnabled, (nlModuleP), "nlModuleHTTPEnabled");
ZLK_EXT_ABORTS(const char *, HTTPextInterceptPath, (vmiosObjectP), "nlInterceptHTPPath");
ZLK_EXT_ABORTS(const char *, HTTPextInterceptName, (vmiosObjectP), "nlInterceptHTTPName");
ZLK_EXT_ABORTS(HTTPObjectP, HTTPextInterceptObject, (vmiosObjectP), "nlInterceptHTTPObject");
ZLK_EXT_ABORTS(bool, HTTPextInterceptEnabled, (vmiosObjectP), "nlInterceptHTTPEnabled");
ZLK_EXT_ABORTS(const char *, HTTPextPSEDirParam, (vmiProcessorP), "nlPeriphHTTPDirParam");
ZLK_EXT_ABORTS(const char *, HTTPExtModuleDirParam, (nlModuleP), "nlModuleHTTPDirParam");
ZLK_EXT_ABORTS(const char *, HTTPExtInterceptDirParam, (vmiosObjectP), "nlInterceptHTTPDirParam");
