// The peripheral interface as the program sees it: every bhm... and ppm... function of the
// program is intercepted by name and served here, and the handlers of start, end and messages.
#include <dlfcn.h>

#include <cstring>

#include "common/message.h"
#include "core/pc_intercept.h"
#include "core/pc_stop.h"
#include "pse/pse_ext.h"
#include "pse/pse_info.h"
#include "pse/pse_internal.h"
#include "pse/pse_record.h"
#include "pse/pse_save.h"
#include "pse/pse_serial.h"

// Handlers of other files of the engine.
vmiProcessorP pseValidateThread(vmiProcessorP instance, const char *functionName);
// These prototypes are repeated by hand and have to follow the definitions. Parameter types are
// part of a C++ function's linked name, so a difference there shows up at link time, but a
// different return type does not. The parameters must also fit the letters of the function's row
// in the intercepts table, here "pcaasa".
uint32_t pseCreateThread(vmiProcessorP instance, const char *functionName, uint64_t startAddress,
                         uint64_t userData, uint64_t nameAddress, uint64_t stack);
uint32_t pseThisThread(vmiProcessorP instance);
// Returns a bool, so the table refers to the wrapper killThread, which widens the result to the
// 32-bit word the program reads. pseEventDelete and pseTriggerCancel are wrapped for the same
// reason.
bool pseKillThread(vmiProcessorP instance, uint32_t handle);
uint32_t pseEventCreate(vmiProcessorP instance);
uint32_t pseNamedEventCreate(vmiProcessorP instance, uint64_t name, uint64_t description);
bool pseEventDelete(vmiProcessorP instance, const char *functionName, uint32_t handle);
uint32_t pseEventWait(vmiProcessorP instance, const char *functionName, uint32_t handle);
// Takes a real double, whereas an intercepted call delivers one as integer bits. The table
// therefore goes through triggerAfter, and pseDelay is reached through waitDelay.
bool pseEventTriggerAfter(vmiProcessorP instance, const char *functionName, uint32_t handle,
                          double delay);
bool pseTriggerCancel(vmiProcessorP instance, uint32_t handle);
uint32_t pseGetSystemEvent(vmiProcessorP instance, uint32_t index);
bool pseDelay(vmiProcessorP instance, const char *functionName, double delay);
// Has no parameter for the function name that the row "pc" supplies; currentTime takes that
// argument and drops it.
double pseGetCurrentTime(vmiProcessorP instance);
double pseGetLocalTime(vmiProcessorP instance);
void pseInstallDiagCB(vmiProcessorP instance, uint64_t address);
uint32_t pseEthernetOpenAuto(vmiProcessorP instance, const char *functionName);
uint32_t pseEthernetOpen(vmiProcessorP instance, const char *functionName, uint64_t tapAddress,
                         uint64_t redirAddress, uint64_t tftpAddress);
// The unnamed uint32_t holds the slot of the letter 4 in "pc4aa". Taking it out would move
// callback and userData one argument forward. The other Ethernet functions with an unnamed
// parameter keep it for the same reason.
void pseEthernetInstallCB(vmiProcessorP instance, const char *functionName, uint32_t,
                          uint64_t callback, uint64_t userData);
uint32_t pseEthernetReadFrameN(vmiProcessorP instance, const char *functionName, uint32_t,
                               uint64_t address, uint32_t size);
uint32_t pseEthernetReadFrameB(vmiProcessorP instance, const char *functionName, uint32_t,
                               uint64_t address, uint32_t size);
uint32_t pseEthernetWriteFrameN(vmiProcessorP instance, const char *functionName, uint32_t,
                                uint64_t address, uint32_t bytes);
uint32_t pseEthernetWriteFrameB(vmiProcessorP instance, const char *functionName, uint32_t,
                                uint64_t address, uint32_t bytes);
// The one Ethernet handler without a processor: its row "c4a" starts with the function name.
uint32_t pseEthernetGetStatus(const char *functionName, uint32_t, uint64_t);
uint32_t pseEthernetClose(vmiProcessorP instance, const char *functionName, uint32_t);
uint32_t psePacketnetWrite(vmiProcessorP instance, uint32_t handle, uint64_t address,
                           uint32_t bytes);

// Bus windows, address spaces and aborts.
uint32_t pseOpenExternalBusPort(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t,
                                uint64_t);
uint32_t pseAccessExternalBus(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t, uint64_t);
// The order differs from the two functions above: the row is "pcs88a", with the two 64-bit values
// ahead of the program address, where theirs is "pcsa88". All of these are uint64_t, so the
// compiler would not notice a swap.
uint32_t pseExposeLocalBus(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t, uint64_t);
uint32_t pseOpenSlaveBusPort(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t);
void pseCreateLocalMemory(vmiProcessorP, const char *, uint64_t, uint32_t, uint32_t);
uint32_t pseChangeRemoteLoAddress(vmiProcessorP, const char *, uint32_t, uint64_t);
uint32_t pseChangeLocalLoAddress(vmiProcessorP, const char *, uint32_t, uint64_t);
uint32_t pseDeleteExternalBusHandle(vmiProcessorP, const char *, uint32_t);
uint32_t pseDeleteLocalBusHandle(vmiProcessorP, const char *, uint32_t);
uint32_t pseCreateDynamicBridge(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t, uint64_t,
                            uint64_t);
uint32_t pseCreateDynamicSlavePort(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t,
                               uint64_t);
// Serves two rows, ppmDeleteDynamicBridge and ppmDeleteDynamicSlavePort, which both pass "pcs88".
// A change to its parameters has to suit both.
void pseDeleteDynamicBridge(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t);
uint32_t pseOpenAddressSpace(vmiProcessorP, const char *, uint64_t);
uint32_t pseReadAddressSpace(vmiProcessorP, const char *, uint32_t, uint64_t, uint32_t, uint64_t);
uint32_t pseWriteAddressSpace(vmiProcessorP, const char *, uint32_t, uint64_t, uint32_t, uint64_t);
// The two try functions take the arguments of the plain read and write except the last one, the
// program address: "pck84" against "pck84a".
uint32_t pseTryReadAddressSpace(vmiProcessorP, const char *, uint32_t, uint64_t, uint32_t);
uint32_t pseTryWriteAddressSpace(vmiProcessorP, const char *, uint32_t, uint64_t, uint32_t);
uint32_t pseCloseAddressSpace(vmiProcessorP, const char *, uint32_t);
// One of two handlers with a 64-bit integer result, the other being pseReadNetPort. Their rows
// carry the result letter 8, so that the upper half is not lost.
uint64_t pseGetAbortAddress(vmiProcessorP);
void pseReadAbort(vmiProcessorP);
void pseWriteAbort(vmiProcessorP);

// Bus callbacks and registers.
void pseInstallPeripheralReadCB(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t,
                                uint32_t);
void pseInstallPeripheralWriteCB(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t,
                                 uint32_t);
void pseInstallPeripheralChangeCB(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t,
                                  uint32_t);
// Four addresses followed by six 32-bit values, as in "pcaaaa44bbbb": truth values come in as
// whole uint32_t arguments, not as bool.
void pseInstallPeripheralNByteCB(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t,
                                 uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t);
// The letters "pcssa44aaaab" show how the uint64_t arguments divide: two strings and an address
// before the two 32-bit values, four more addresses after them, and a truth value at the end.
uint32_t pseCreateRegister(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t, uint32_t,
                           uint32_t, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t);
uint32_t pseCreateInternalRegister(vmiProcessorP, const char *, uint64_t, uint64_t, uint32_t,
                                   uint64_t, uint64_t);
uint32_t pseCreateNByteRegister(vmiProcessorP, const char *, uint64_t, uint64_t, uint64_t,
                                uint32_t, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t, uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t pseCreateNByteInternalRegister(vmiProcessorP, const char *, uint64_t, uint64_t, uint32_t,
                                        uint64_t, uint64_t, uint64_t);
// Begins with a handle in place of the function name: the row is "pkss44bb", and the k is a 32-bit
// argument.
void pseCreateRegisterField(vmiProcessorP, uint32_t, uint64_t, uint64_t, uint32_t, uint32_t,
                            uint32_t, uint32_t);
// The channel number it returns is the first argument after the processor in the four HTTP
// functions below, which ignore 0.
uint32_t pseHTTPOpen(vmiProcessorP instance, uint64_t recordAddress, uint64_t directoryAddress);
void pseHTTPAppendBuffer(vmiProcessorP instance, uint32_t channel, uint64_t textAddress);
void pseHTTPTruncateBuffer(vmiProcessorP instance, uint32_t channel, uint32_t count);
void pseHTTPSend(vmiProcessorP instance, uint32_t channel);
void pseHTTPClose(vmiProcessorP instance, uint32_t channel);

namespace {

// Gives an empty string for a null address as well as for an unreadable one. Returning a copy
// matters to pseMessageBuffer, which holds three strings of the program at the same time.
std::string programString(vmiProcessorP instance, uint64_t address) {
    const char *s = address ? pseExtGetString(pseExtDataDomain(instance), address) : nullptr;
    return s ? s : "";
}

// Runs ahead of the program's main and parks the program on system event 2. If that event has
// already been triggered there is nothing to wait for, and main starts at once.
void pseStopAtMain(vmiProcessorP instance) {
    if (pseSystemEventTriggered(instance, 2)) {
        return;
    }
    pseExtSetPC(instance, pseExtGetPC(instance));
    pseEventWait(instance, "main", pseGetSystemEvent(instance, 2));
}

void psePrintfBuffer(vmiProcessorP instance, uint64_t text) {
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it stands.
    iPrintf("%s", programString(instance, text).c_str());
}

// Issues a message on behalf of the program, with the peripheral's name put before the text. An
// unknown severity does not lose the message: a warning is printed first, and the message then
// follows as an error.
void pseMessageBuffer(vmiProcessorP instance, uint64_t severityAddress, uint64_t idAddress,
                      uint64_t textAddress) {
    std::string severity = programString(instance, severityAddress);
    std::string id = programString(instance, idAddress);
    std::string text = programString(instance, textAddress);
    // Only the first character decides. The test for an empty string is needed because strchr also
    // finds the terminating zero of its list, so an empty severity would otherwise pass as known.
    if (severity.empty() || !strchr("DIWEFa", severity[0])) {
        iMessage("W", "PP_BSEV",
                 "PSE %s: message has unrecognised severity (%s). Should be D, I, W, E, F or a",
                 pseName(instance), severity.c_str());
        severity.assign(1, 'E'); // (assigning a literal trips a false -Wrestrict in GCC 12)
    }
    // Comes after the correction above, so an unrecognised severity is handled as E here too and
    // not only in the message.
    pcTriggerBreakOnAssertion(instance, severity.c_str());
    iMessage(severity.c_str(), id.c_str(), "%s: %s", pseName(instance), text.c_str());
}

// Accepts the function name that the row "pc" passes and leaves it unused, because
// pseGetDiagnosticLevel needs only the instance.
uint32_t diagnosticLevel(vmiProcessorP instance, const char *) {
    return pseGetDiagnosticLevel(instance);
}
// Returns a true double, matched by the result letter d in its row; only double arguments need the
// conversion through asDouble.
double currentTime(vmiProcessorP instance, const char *) { return pseGetCurrentTime(instance); }
double localTime(vmiProcessorP instance, const char *) { return pseGetLocalTime(instance); }
// Takes no arguments at all, in agreement with the empty letter string of its row.
void stop(void) { pseExtStopNext(); }

// A double argument reaches its handler as the 64 bits the model extracted from the program's
// registers, in an integer argument slot.
double asDouble(uint64_t bits) {
    double d;
    // Copies the bit pattern instead of converting the number. A delay of 1.0 arrives as
    // 0x3FF0000000000000 and becomes 1.0 again, where a cast would make it about 4.6e18.
    memcpy(&d, &bits, sizeof d);
    return d;
}
// Truth values reach the program as whole 32-bit words: a handler's bool fills only the low byte
// of the result register, and the program reads all of it.
uint32_t waitDelay(vmiProcessorP instance, const char *name, uint64_t delay) {
    // The bool of pseDelay is widened by the return type: true becomes the word 1 and false the
    // word 0, with no stale upper bytes.
    return pseDelay(instance, name, asDouble(delay));
}
// The letters "pc4d" put the delay in the fourth slot, as raw bits. Declaring it double here would
// make the function look for it in a floating-point register instead.
uint32_t triggerAfter(vmiProcessorP instance, const char *name, uint32_t handle, uint64_t delay) {
    return pseEventTriggerAfter(instance, name, handle, asDouble(delay));
}
uint32_t killThread(vmiProcessorP instance, uint32_t handle) {
    return pseKillThread(instance, handle);
}
uint32_t triggerCancel(vmiProcessorP instance, uint32_t handle) {
    return pseTriggerCancel(instance, handle);
}
uint32_t eventDelete(vmiProcessorP instance, const char *name, uint32_t handle) {
    return pseEventDelete(instance, name, handle);
}
// Wraps pseEventTrigger, which the headers declare, in the same way as the functions above wrap
// the handlers declared at the top.
uint32_t eventTrigger(vmiProcessorP instance, const char *name, uint32_t handle) {
    return pseEventTrigger(instance, name, handle);
}

// Turns a handler of whatever signature into the untyped pointer a table row holds. The type is
// lost here, so the compiler cannot compare a handler with its letters: whoever edits a row has to
// check both by hand.
template <typename F> const void *fn(F f) { return reinterpret_cast<const void *>(f); }

constexpr uint32_t REPLACE = ITC_TYPE_INTERCEPT | ITC_TYPE_OPAQUE;
// Used for main alone, which must still run after its handler. It therefore leaves out the opaque
// flag that REPLACE carries, with which the handler stands in for the program's own function.
constexpr uint32_t BEFORE = ITC_TYPE_INTERCEPT | 0x1;
// EXIT and FINISH are codes cast to a pointer type so that they fit the handler column. They are
// not addresses of functions and must not be called; their rows have a null letter string.
const void *const EXIT = reinterpret_cast<const void *>(ITC_CALL_EXIT);
const void *const FINISH = reinterpret_cast<const void *>(ITC_CALL_FINISH);

// A row gives the result letter (0 for none), the function's name in the program, the argument
// letters, the handler and the flags. In the letters, p stands for the processor and c for the
// function's name; a, s and 8 fill uint64_t parameters, s being the address of a string; 4, b and
// k fill uint32_t ones, k being a handle; d is a double as 64 bits. So "pc4d" calls triggerAfter
// with the processor, the name, a 32-bit handle and the bits of the delay. The empty row at the
// end closes the table and must stay last.
const itcCallDesc intercepts[] = {
    {0, "bhmFuncExit", nullptr, EXIT, REPLACE},
    {0, "main", "p", fn(pseStopAtMain), BEFORE},
    {0, "ppmInstallReadCallback", "pcaaa4", fn(pseInstallPeripheralReadCB), REPLACE},
    {0, "ppmInstallWriteCallback", "pcaaa4", fn(pseInstallPeripheralWriteCB), REPLACE},
    {0, "ppmInstallChangeCallback", "pcaaa4", fn(pseInstallPeripheralChangeCB), REPLACE},
    {0, "ppmInstallNByteCallbacks", "pcaaaa44bbbb", fn(pseInstallPeripheralNByteCB), REPLACE},
    {'4', "bhmCreateThread", "pcaasa", fn(pseCreateThread), REPLACE},
    {'4', "bhmThisThread", "p", fn(pseThisThread), REPLACE},
    {'b', "bhmDeleteThread", "p4", fn(killThread), REPLACE},
    {'b', "bhmCancelTrigger", "p4", fn(triggerCancel), REPLACE},
    {'4', "bhmCreateEvent", "p", fn(pseEventCreate), REPLACE},
    {'4', "bhmCreateNamedEvent", "pss", fn(pseNamedEventCreate), REPLACE},
    {'b', "bhmDeleteEvent", "pc4", fn(eventDelete), REPLACE},
    {'4', "bhmWaitEvent", "pc4", fn(pseEventWait), REPLACE},
    {'b', "bhmTriggerEvent", "pc4", fn(eventTrigger), REPLACE},
    {'b', "bhmTriggerAfter", "pc4d", fn(triggerAfter), REPLACE},
    {'4', "bhmGetSystemEvent", "p4", fn(pseGetSystemEvent), REPLACE},
    {'b', "bhmWaitDelay", "pcd", fn(waitDelay), REPLACE},
    {'d', "bhmGetCurrentTime", "pc", fn(currentTime), REPLACE},
    {'d', "bhmGetLocalTime", "pc", fn(localTime), REPLACE},
    {0, "bhmPrintfBuffer", "ps", fn(psePrintfBuffer), REPLACE},
    {0, "bhmMessageBuffer", "psss", fn(pseMessageBuffer), REPLACE},
    {'4', "bhmGetDiagnosticLevel", "pc", fn(diagnosticLevel), REPLACE},
    {0, "bhmInstallDiagCB", "pa", fn(pseInstallDiagCB), REPLACE},
    {0, "bhmFinish", nullptr, FINISH, REPLACE},
    {0, "bhmStop", "", fn(stop), REPLACE},
    {'k', "ppmAccessExternalBus", "pcsa88", fn(pseAccessExternalBus), REPLACE},
    {'k', "ppmOpenMasterBusPort", "pcsa88", fn(pseOpenExternalBusPort), REPLACE},
    {'k', "ppmExposeLocalBus", "pcs88a", fn(pseExposeLocalBus), REPLACE},
    {'k', "ppmOpenSlaveBusPort", "pcsa8", fn(pseOpenSlaveBusPort), REPLACE},
    {0, "ppmCreateLocalMemory", "pca44", fn(pseCreateLocalMemory), REPLACE},
    {'b', "ppmChangeRemoteLoAddress", "pck8", fn(pseChangeRemoteLoAddress), REPLACE},
    {'b', "ppmChangeLocalLoAddress", "pcka", fn(pseChangeLocalLoAddress), REPLACE},
    {'b', "ppmDeleteExternalBusHandle", "pck", fn(pseDeleteExternalBusHandle), REPLACE},
    {'b', "ppmDeleteLocalBusHandle", "pck", fn(pseDeleteLocalBusHandle), REPLACE},
    {'b', "ppmCreateDynamicBridge", "pcs88s8", fn(pseCreateDynamicBridge), REPLACE},
    {0, "ppmDeleteDynamicBridge", "pcs88", fn(pseDeleteDynamicBridge), REPLACE},
    {'b', "ppmCreateDynamicSlavePort", "pcs88a", fn(pseCreateDynamicSlavePort), REPLACE},
    {0, "ppmDeleteDynamicSlavePort", "pcs88", fn(pseDeleteDynamicBridge), REPLACE},
    {'k', "ppmOpenAddressSpace", "pcs", fn(pseOpenAddressSpace), REPLACE},
    {'b', "ppmReadAddressSpace", "pck84a", fn(pseReadAddressSpace), REPLACE},
    {'b', "ppmWriteAddressSpace", "pck84a", fn(pseWriteAddressSpace), REPLACE},
    {'b', "ppmTryReadAddressSpace", "pck84", fn(pseTryReadAddressSpace), REPLACE},
    {'b', "ppmTryWriteAddressSpace", "pck84", fn(pseTryWriteAddressSpace), REPLACE},
    {'b', "ppmCloseAddressSpace", "pck", fn(pseCloseAddressSpace), REPLACE},
    {'8', "ppmGetAbortAddress", "p", fn(pseGetAbortAddress), REPLACE},
    {0, "ppmReadAbort", "p", fn(pseReadAbort), REPLACE},
    {0, "ppmWriteAbort", "p", fn(pseWriteAbort), REPLACE},
    {'k', "ppmOpenNetPort", "pcs", fn(pseOpenNetPort), REPLACE},
    {0, "ppmWriteNet", "pk8", fn(pseWriteNetPort), REPLACE},
    {'8', "ppmReadNet", "pk", fn(pseReadNetPort), REPLACE},
    {0, "ppmInstallNetCallback", "pkaa", fn(pseInstallNetCallback), REPLACE},
    {'b', "ppmConnPut", "pka", fn(pseConnPut), REPLACE},
    {'b', "ppmConnGet", "pkab", fn(pseConnGet), REPLACE},
    {'b', "ppmRegisterConnOutputEvent", "pk4", fn(pseRegisterConnOutputEvent), REPLACE},
    {'b', "ppmRegisterConnInputEvent", "pk4", fn(pseRegisterConnInputEvent), REPLACE},
    {'4', "ppmGetConnOutputValueSize", "pk", fn(pseGetConnValueSize), REPLACE},
    {'4', "ppmGetConnInputValueSize", "pk", fn(pseGetConnValueSize), REPLACE},
    {0, "ppmConnGetInputInfo", "pka", fn(pseConnGetInfo), REPLACE},
    {0, "ppmConnGetOutputInfo", "pka", fn(pseConnGetInfo), REPLACE},
    {'k', "ppmCreateRegister", "pcssa44aaaab", fn(pseCreateRegister), REPLACE},
    {'k', "ppmCreateInternalRegister", "pcss4aa", fn(pseCreateInternalRegister), REPLACE},
    {'k', "ppmCreateNByteRegister", "pcssa44aaaaabbb4", fn(pseCreateNByteRegister), REPLACE},
    {'k', "ppmCreateNByteInternalRegister", "pcss4aaa", fn(pseCreateNByteInternalRegister),
     REPLACE},
    {0, "ppmCreateRegisterField", "pkss44bb", fn(pseCreateRegisterField), REPLACE},
    {'k', "ppmAddViewObject", "pkss", fn(pseAddViewObject), REPLACE},
    {0, "ppmSetViewObjectConstValue", "pk4a", fn(pseSetViewObjectConstValue), REPLACE},
    {0, "ppmSetViewObjectValueCallbackInt", "pkaa", fn(pseSetViewObjectValueCallback), REPLACE},
    {0, "ppmAddViewAction", "pkssaa", fn(pseAddViewAction), REPLACE},
    {'k', "ppmAddViewEvent", "pkss", fn(pseAddViewEvent), REPLACE},
    {'k', "ppmNextViewEvent", "pkk", fn(pseNextViewEvent), REPLACE},
    {0, "ppmTriggerViewEvent", "pk", fn(pseTriggerViewEvent), REPLACE},
    {0, "ppmDeleteViewObject", "pk", fn(pseDeleteViewObject), REPLACE},
    {'b', "bhmBoolAttribute", "pcs", fn(pseBoolAttribute), REPLACE},
    {'b', "bhmDoubleAttribute", "pcsa", fn(pseDoubleAttribute), REPLACE},
    {'b', "bhmInt32Attribute", "pcsa", fn(pseInt32Attribute), REPLACE},
    {'b', "bhmInt64Attribute", "pcsa", fn(pseInt64Attribute), REPLACE},
    {'b', "bhmUns32Attribute", "pcsa", fn(pseUns32Attribute), REPLACE},
    {'b', "bhmUns64Attribute", "pcsa", fn(pseUns64Attribute), REPLACE},
    {'b', "bhmStringAttribute", "pcsa4", fn(pseStringAttribute), REPLACE},
    {'b', "bhmBoolParamValue", "pcsa", fn(pseBoolParameter), REPLACE},
    {'b', "bhmDoubleParamValue", "pcsa", fn(pseDoubleParameter), REPLACE},
    {'b', "bhmEndianParamValue", "pcsa", fn(pseEndianParameter), REPLACE},
    {'b', "bhmEnumParamValue", "pcsa", fn(pseEnumParameter), REPLACE},
    {'b', "bhmPtrParamValue", "pcsa", fn(psePtrParameter), REPLACE},
    {'b', "bhmInt32ParamValue", "pcsa", fn(pseInt32Parameter), REPLACE},
    {'b', "bhmInt64ParamValue", "pcsa", fn(pseInt64Parameter), REPLACE},
    {'b', "bhmUns32ParamValue", "pcsa", fn(pseUns32Parameter), REPLACE},
    {'b', "bhmUns64ParamValue", "pcsa", fn(pseUns64Parameter), REPLACE},
    {'b', "bhmStringParamValue", "pcsa4", fn(pseStringParameter), REPLACE},
    {'b', "bhmRecordStart", "pc", fn(pseRecordStart), REPLACE},
    {'b', "bhmReplayStart", "pc", fn(pseReplayStart), REPLACE},
    {0, "bhmRecordEvent", "p44a", fn(pseRecordEvent), REPLACE},
    {'4', "bhmReplayEvent", "paa4a", fn(pseReplayEvent), REPLACE},
    {0, "bhmRecordFinish", "p", fn(pseRecordFinish), REPLACE},
    {0, "bhmReplayFinish", "p", fn(pseReplayFinish), REPLACE},
    {'4', "bhmSave", "pcsa4", fn(pseSaveValue), REPLACE},
    {'4', "bhmRestore", "pcsa4", fn(pseRestoreValue), REPLACE},
    {'4', "bhmSaveElement", "pcssa4", fn(pseSaveElement), REPLACE},
    {'4', "bhmRestoreElement", "pcssa4", fn(pseRestoreElement), REPLACE},
    {'4', "bhmSerOpenAuto", "pc", fn(pseSerOpenAuto), REPLACE},
    {'4', "bhmSerOpen", "pcassssbbbbb44", fn(pseSerOpen), REPLACE},
    {'4', "bhmSerReadN", "pc4a4", fn(pseSerReadN), REPLACE},
    {'4', "bhmSerWriteN", "pc4a4", fn(pseSerWriteN), REPLACE},
    {'4', "bhmSerReadB", "pc4a4", fn(pseSerReadB), REPLACE},
    {'4', "bhmSerWriteB", "pc4a4", fn(pseSerWriteB), REPLACE},
    {0, "bhmSerClose", "p4", fn(pseSerClose), REPLACE},
    {'4', "bhmSerLastError", "p4", fn(pseSerlastError), REPLACE},
    {'4', "bhmEthernetOpenAuto", "pc", fn(pseEthernetOpenAuto), REPLACE},
    {'4', "bhmEthernetOpen", "pcaaa", fn(pseEthernetOpen), REPLACE},
    {0, "bhmEthernetInstallCB", "pc4aa", fn(pseEthernetInstallCB), REPLACE},
    {'4', "bhmEthernetReadFrameN", "pc4a444", fn(pseEthernetReadFrameN), REPLACE},
    {'4', "bhmEthernetReadFrameB", "pc4a444", fn(pseEthernetReadFrameB), REPLACE},
    {'4', "bhmEthernetWriteFrameN", "pc4a4", fn(pseEthernetWriteFrameN), REPLACE},
    {'4', "bhmEthernetWriteFrameB", "pc4a4", fn(pseEthernetWriteFrameB), REPLACE},
    {'4', "bhmEthernetGetStatus", "c4a", fn(pseEthernetGetStatus), REPLACE},
    {'4', "bhmEthernetClose", "pc4", fn(pseEthernetClose), REPLACE},
    {'4', "ppmPacketnetWrite", "pka4", fn(psePacketnetWrite), REPLACE},
    {'k', "bhmHTTPOpen", "pas", fn(pseHTTPOpen), REPLACE},
    {0, "bhmHTTPAppendBuffer", "pka", fn(pseHTTPAppendBuffer), REPLACE},
    {0, "bhmHTTPTruncateBuffer", "pk4", fn(pseHTTPTruncateBuffer), REPLACE},
    {0, "bhmHTTPSend", "pk", fn(pseHTTPSend), REPLACE},
    {0, "bhmHTTPClose", "pk", fn(pseHTTPClose), REPLACE},
    {'k', "ppmDocAddSection", "pks", fn(pseDocAddSection), REPLACE},
    {'k', "ppmDocAddText", "pks", fn(pseDocAddText), REPLACE},
    {'k', "ppmDocAddFields", "pks4", fn(pseDocAddFields), REPLACE},
    {'k', "ppmDocAddField", "pks44", fn(pseDocAddField), REPLACE},
    {'k', "ppmDocAddConstField", "pk844", fn(pseDocAddConstField), REPLACE},
    {},
};

} // namespace

// Normally returns the table above. When pseInterceptsFromLibrary says so, it returns one exported
// by a shared library, which replaces the built-in table as a whole: rows of the two are not
// merged.
const itcCallDesc *pseGetPeripheralIntercepts(void) {
    if (!pseInterceptsFromLibrary()) {
        return intercepts;
    }
    // The name has no slash, so the dynamic linker looks along its usual search path. RTLD_NOW
    // makes an unresolved symbol fail here and not at a later call, and RTLD_GLOBAL offers the
    // library's symbols to libraries loaded afterwards. The handle is not closed, since the
    // returned table and its handlers live inside the library.
    void *library = dlopen("intercepts.so", RTLD_NOW | RTLD_GLOBAL);
    ZLK_ASSERT(library, "unable to open %s", "intercepts.so");
    // The lookup is by the plain name, so the library has to export the table under exactly this
    // symbol; a const array in C++ needs extern for that.
    void *table = dlsym(library, "intercepts");
    ZLK_ASSERT(table, "%s", "unable to locate symbol intercepts");
    // dlsym gives the address of the symbol itself. The library must therefore define an array of
    // itcCallDesc, not a pointer to one, and be built with the same layout of that structure.
    return static_cast<const itcCallDesc *>(table);
}
