// Every op entry of the platform interface, by name: linking this table into the product brings
// each entry into the executable, whose version script then exports it for module models.
#include "product/op_exports.h"

#include "platform/op.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/op_net.h"
#include "session/olx.h"
#include "session/op_session.h"

namespace {

template <class F> exportedEntryFn entry(F *function) { return reinterpret_cast<exportedEntryFn>(function); }

} // namespace

const exportedEntry exportedEntries[] = {
#define OP_ENTRY(result, name, parameters, arguments) {"op" #name, entry(op##name)},
#define OP_ABSENT(result, name, parameters, service) OP_ENTRY(result, name, parameters, service)
#include "platform/op_entries.def"
#include "platform/op_runtime_entries.def"
#include "session/op_session_entries.def"
#include "session/debug_control_entries.def"
#include "session/op_net_entries.def"
#undef OP_ABSENT
#undef OP_ENTRY
    {"opMessage", entry(opMessage)},
    {"opPrintf", entry(opPrintf)},
    {"opPrintfTrace", entry(opPrintfTrace)},
    {"opSprintf", entry(opSprintf)},
    {"opBusReadWatchpointNew", entry(opBusReadWatchpointNew)},
    {"opBusWriteWatchpointNew", entry(opBusWriteWatchpointNew)},
    {"opBusAccessWatchpointNew", entry(opBusAccessWatchpointNew)},
    {"opMemoryReadWatchpointNew", entry(opMemoryReadWatchpointNew)},
    {"opMemoryWriteWatchpointNew", entry(opMemoryWriteWatchpointNew)},
    {"opMemoryAccessWatchpointNew", entry(opMemoryAccessWatchpointNew)},
    {"opProcessorReadWatchpointNew", entry(opProcessorReadWatchpointNew)},
    {"opProcessorWriteWatchpointNew", entry(opProcessorWriteWatchpointNew)},
    {"opProcessorAccessWatchpointNew", entry(opProcessorAccessWatchpointNew)},
    {"opProcessorRegWatchpointNew", entry(opProcessorRegWatchpointNew)},
    {"opProcessorModeWatchpointNew", entry(opProcessorModeWatchpointNew)},
    {"opProcessorExceptionWatchpointNew", entry(opProcessorExceptionWatchpointNew)},
    {"opWatchpointAddressLo", entry(opWatchpointAddressLo)},
    {"opWatchpointAddressHi", entry(opWatchpointAddressHi)},
    {"opWatchpointReg", entry(opWatchpointReg)},
    {"opWatchpointRegCurrentValue", entry(opWatchpointRegCurrentValue)},
    {"opWatchpointRegPreviousValue", entry(opWatchpointRegPreviousValue)},
    {"opWatchpointType", entry(opWatchpointType)},
    {"opWatchpointUserData", entry(opWatchpointUserData)},
    {"opWatchpointTriggeredBy", entry(opWatchpointTriggeredBy)},
    {"opWatchpointReset", entry(opWatchpointReset)},
    {"opWatchpointDelete", entry(opWatchpointDelete)},
    {"opRootModuleWatchpointNext", entry(opRootModuleWatchpointNext)},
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
