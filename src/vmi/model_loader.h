// The model loader: turns a path (a file, a directory holding the model, or a virtual path of
// a built-in image) into a loaded shared object, checks its attribute record's type and
// interface version, fills its binding table, and caches the result per kind.
#pragma once

#include "common/pool.h"
#include "vmi/model_attrs.h"
#include "vmi/vmi_stubs.h"

// Fills a loaded model's binding table.
typedef const vmiRunTimeFn *(*mdlBindFn)(vmiStubsP table);

void mdlInit(memoryAccountP account);
void *mdlLoadFile(const char *path, mdlBindFn bind, mdlModelType kind, const char *requiredVersion,
                  bool quiet);
void *mdlLoadModel(const char *path, mdlBindFn bind, const char *tableSymbol,
                   const char *interfaceName, const char *requiredVersion, mdlModelType kind,
                   bool quiet);
// Empties the caches of processors, extensions and memory-model components; module plug-ins
// stay cached.
void mdlFree(void);
const char *mdlModelTypeString(uint32_t type);

// The interface versions a kind of model is built against.
#define MDL_VMI_VERSION "7.48.0"
#define MDL_OP_VERSION "3.7.0"
