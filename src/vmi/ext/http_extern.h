// Forwarders of the HTTP visualisation server: the owners of its channels (modules, intercept
// libraries and peripheral programs) and record and replay.
// Each calls the one function that serves the request; one whose service is not built yet ends
// the run with "Abort reached" naming it.
#pragma once

#include "platform/nl_object.h"
#include "vmi/ext/extern_handles.h"
#include "vmi/vmi_types.h"

// The HTTP server's owners: a module, an intercept library or a peripheral program.
const char *HTTPextPSEPath(vmiProcessorP peripheral);
const char *HTTPextPSEName(vmiProcessorP peripheral);
HTTPObjectP HTTPextPSEObject(vmiProcessorP peripheral);
bool HTTPextPSEEnabled(vmiProcessorP peripheral);
bool HTTPextRecord(recStateP state);
bool HTTPextReplay(recStateP state);
void HTTPExtRecordEvent(recStateP state, uint32_t type, const void *data, uint32_t bytes);
void HTTPExtRecordNullEvent(recStateP state, uint32_t type);
uint8_t HTTPExtReplayEvent(recStateP state, recEventP event, void *buffer, uint32_t bufferSize);
void HTTPExtRecordClose(recStateP *statePointer);
void HTTPExtReplayClose(recStateP *statePointer);
const char *HTTPextModulePath(nlModuleP module);
const char *HTTPextModuleName(nlModuleP module);
HTTPObjectP HTTPextModuleObject(nlModuleP module);
bool HTTPextModuleEnabled(nlModuleP module);
const char *HTTPextInterceptPath(vmiosObjectP library);
const char *HTTPextInterceptName(vmiosObjectP library);
HTTPObjectP HTTPextInterceptObject(vmiosObjectP library);
bool HTTPextInterceptEnabled(vmiosObjectP library);
const char *HTTPextPSEDirParam(vmiProcessorP peripheral);
const char *HTTPExtModuleDirParam(nlModuleP module);
const char *HTTPExtInterceptDirParam(vmiosObjectP library);
