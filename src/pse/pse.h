// The peripheral engine: peripheral models run as programs on instances of the engine's own
// processor core.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

struct pcSchedRoot;

// Bytes the core reserves in front of every peripheral-program processor for the engine.
constexpr uint32_t PSE_HEADER_SIZE = 128;

// Reads the engine's debug settings; called once by the harness initialisation. True when the
// engine can run peripheral programs.
bool pseInit(void);

// Debug settings read by pseInit: operations on peripheral threads are traced; the intercept
// table of peripheral programs is taken from a library instead of the built-in one.
bool pseTraceThreads(void);
bool pseInterceptsFromLibrary(void);

uint32_t pseHeaderSize(void);

// Brings up a peripheral on its processor: loads the program, installs the intercepts and runs
// the program until it waits at main. interceptAttrs: the native semihost library or null.
void pseInitialize(vmiProcessorP processor, const char *programPath, void *peripheral,
                   const void *interceptAttrs);
// Ends the peripheral's threads and frees its records.
void pseFinalize(vmiProcessorP processor);
// The peripheral object given to pseInitialize.
void *psePeripheralObject(vmiProcessorP processor);

// The threads of a peripheral: the first (previous NULL) or the one after previous; NULL after
// the last.
vmiProcessorP pseNextThread(vmiProcessorP peripheral, vmiProcessorP previous);
// The base of a thread or callback instance; the processor itself otherwise.
vmiProcessorP pseGetPeripheralBase(vmiProcessorP processor);
bool pseIsBase(vmiProcessorP instance);
void pseSetNoRecursive(vmiProcessorP instance, bool flag);
uint32_t psePtrSize(vmiProcessorP instance);
// Replaces the text with the peripheral's name, with "/thread" appended unless the thread is
// "main" (then 0 is returned, else 1).
typedef struct stringVarS *stringVar;
uint32_t pseDisplayName(vmiProcessorP instance, stringVar name);
// Triggers a user event of the instance's peripheral now (false for a non-event).
bool pseEventTrigger(vmiProcessorP instance, const char *functionName, uint32_t handle);

// Copies between host memory and the program's memory; a refused copy warns and gives false.
bool pseReadNBytePSEDomain(vmiProcessorP instance, uint64_t address, void *buffer, uint32_t bytes);
bool pseWriteNBytePSEDomain(vmiProcessorP instance, uint64_t address, const void *buffer,
                            uint32_t bytes);

// Threads run by the scheduler at its quantum boundaries and after events.
void pseRunScheduledThreads(pcSchedRoot *root);
void pseRunScheduledThreadsPSE(vmiProcessorP instance);
void pseActivateQuantumThreads(pcSchedRoot *root);

// Asynchronous intercepts. Translated code of an intercept marked asynchronous calls
// pseAsynchronousIntercept (its address comes from pseGetAsyncInterceptCB) with the intercept
// function and that function's arguments: the function runs on a host thread of its own. The
// instance is not run again until its outstanding threads have ended.
void pseAsynchronousIntercept(void *function, vmiProcessorP instance, uint64_t a1, uint64_t a2,
                              uint64_t a3, uint64_t a4, uint32_t a5);
void *pseGetAsyncInterceptCB(void);
bool pseHasAsynchronousThreads(vmiProcessorP instance);
void pseWaitForAsynchronousThreads(vmiProcessorP instance);
void pseKillAsynchronousThreads(vmiProcessorP instance);

// Callbacks into the program from the host.
void pseInterrupt(vmiProcessorP processor, uint32_t callback, uint32_t userData, uint64_t value,
                  const char *portName);
uint32_t pseInvokeUserFunction(vmiProcessorP processor, uint32_t function, const uint32_t *values,
                               uint32_t count);
uint64_t pseInvokeViewCallback(vmiProcessorP processor, uint32_t callback, uint32_t userData);
void pseSetDiagnostics(vmiProcessorP instance, uint32_t level);
uint32_t pseGetDiagnosticLevel(vmiProcessorP instance);

// Triggers system event index (0 start of simulation, 1 end, 2 end of pre-simulation) for every
// peripheral program of the scheduler, once per event and run: the scheduler records the trigger
// and tells its notifier; a repeated trigger does nothing.
void pseSystemEventTrigger(pcSchedRoot *root, uint32_t index);
// Frees every event of every peripheral of the scheduler (after the run).
void pseFreeEvents(pcSchedRoot *root);

// Called by the memory model while it defines device callbacks of a peripheral's local bus:
// replaces the range's read and write functions and their user data by the engine's dispatch of
// the description; true when an existing information record was shared.
bool pseGetDeviceRWInfo(vmiProcessorP peripheral, void **readFunction, void **writeFunction,
                        void **deviceInfo, void *description);

// Registers of a peripheral, for debuggers and reports (none: the end of the list).
struct pseRegister;
pseRegister *pseGetNextRegister(vmiProcessorP peripheral, pseRegister *previous);
pseRegister *pseGetNthRegister(vmiProcessorP peripheral, uint32_t n);
pseRegister *pseGetRegisterByName(vmiProcessorP peripheral, const char *name);
const char *pseGetRegisterName(pseRegister *reg);
const char *pseGetRegisterDescription(pseRegister *reg);
uint32_t pseGetRegisterBytes(pseRegister *reg);
uint32_t pseGetRegisterOffset(pseRegister *reg);
// Reads without side effects; reads as a bus read would; writes as the bus would.
bool pseViewRegisterValue(pseRegister *reg, void *buffer);
bool pseReadRegisterValue(pseRegister *reg, void *buffer);
bool pseSetRegisterValue(pseRegister *reg, const void *data);

// Runs a program's HTTP GET or POST callback with (channel id, buffer address, user data), the
// request text (bytes, with its terminator) copied into the program's buffer first. 0 when the
// text could not be written (the callback still runs), else 1.
uint32_t pseHTTPMethodCall(vmiProcessorP processor, uint64_t callback, uint64_t userData,
                           uint64_t bufferAddress, const char *text, uint32_t channelId,
                           uint32_t bytes);
