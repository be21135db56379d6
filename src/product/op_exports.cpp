// Every op entry of the platform interface, by name, and the opi and nl functions nothing else in
// the product calls: linking this table into the product brings each into the executable, whose
// version script then exports it for module models.
#include "product/op_exports.h"

#include "platform/op.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/op_net.h"
#include "session/olx.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "session/save_restore.h"

namespace {

template <class F> exportedEntryFn entry(F *function) { return reinterpret_cast<exportedEntryFn>(function); }

} // namespace

const exportedEntry exportedEntries[] = {
#define OP_ENTRY(result, name, parameters, arguments) {"op" #name, entry(op##name)},
#include "platform/op_entries.def"
#include "platform/op_runtime_entries.def"
#include "platform/op_session_entries.def"
#include "platform/debug_control_entries.def"
#include "platform/op_net_entries.def"
#include "platform/op_watchpoint_entries.def"
#include "platform/save_restore_entries.def"
#undef OP_ENTRY
    {"opMessage", entry(opMessage)},
    {"opPrintf", entry(opPrintf)},
    {"opPrintfTrace", entry(opPrintfTrace)},
    {"opSprintf", entry(opSprintf)},
// Interface functions that nothing in the product calls, which module models may.
    {"nlFlagTypeAsString", entry(nlFlagTypeAsString)},
    {"nlArgClassAsString", entry(nlArgClassAsString)},
    {"nlPrivAsString", entry(nlPrivAsString)},
    {"nlWatchpointAdd", entry(nlWatchpointAdd)},
    {"nlTriggeredWatchpointFirst", entry(nlTriggeredWatchpointFirst)},
    {"nlTriggeredWatchpointNext", entry(nlTriggeredWatchpointNext)},
    {"opiProcessorFIFOPortNext", entry(opiProcessorFIFOPortNext)},
    {"opiProcessorFIFOPortByName", entry(opiProcessorFIFOPortByName)},
    {"opiProcessorProcessor", entry(opiProcessorProcessor)},
    {"nlNextPSEThread", entry(nlNextPSEThread)},
    {"nlMMCStringAttribute", entry(nlMMCStringAttribute)},
    {"nlMMCBoolAttribute", entry(nlMMCBoolAttribute)},
    {"nlMMCUns32Attribute", entry(nlMMCUns32Attribute)},
    {"nlMMCUns64Attribute", entry(nlMMCUns64Attribute)},
    {"nlMMCDoubleAttribute", entry(nlMMCDoubleAttribute)},
// The legacy interface.
#define OLX_ENTRY(result, name, parameters, flags, expression) {"olx" #name, entry(olx##name)},
#define OLX_OWN(result, name, parameters) {"olx" #name, entry(olx##name)},
#define OLX_NOTHING(name, parameters) {"olx" #name, entry(olx##name)},
#define OLX_NOT_IMPLEMENTED(name, parameters) {"olx" #name, entry(olx##name)},
#include "session/olx_entries.def"
#undef OLX_NOT_IMPLEMENTED
#undef OLX_NOTHING
#undef OLX_OWN
#undef OLX_ENTRY
    {nullptr, nullptr},
};
