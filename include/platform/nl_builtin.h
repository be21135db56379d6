// Built-in formals: the system formals the engine gives each kind of object, and the flag words
// made from the boolean ones.
#pragma once

#include <stdint.h>

#include "platform/nl_object.h"

NL_EXTERN_C_BEGIN

// Bits of the root flags word that the engine reads by number.
NL_ENUM_TYPE(nlRootFlagBit){
    NL_RF_ENABLE_INTERCEPTS = 0,
    NL_RF_STOP_ON_CONTROL_C = 1,
    NL_RF_VERBOSE = 2,
    NL_RF_WALLCLOCK = 3,
    NL_RF_VERBOSE_DICTIONARY = 4,
    NL_RF_SHOW_FORMALS = 5,
    NL_RF_SHOW_MODEL_FORMALS = 6,
    NL_RF_TRACE_SHARED_DATA = 7,
    NL_RF_QDX_TAVLIN = 8,
    NL_RF_SHOW_COMMANDS = 9,
    NL_RF_SUPPRESS_BANNER = 10,
    NL_RF_PARALLEL_PERIPHERALS = 11,
    NL_RF_RSP_NO_WAIT = 12,
    NL_RF_GDB_CONSOLE = 13,
    NL_RF_GDB_TAVLIN = 14,
    NL_RF_QDX_CONSOLE = 16,
    NL_RF_NO_OPTIMIZE = 18,
    NL_RF_DEBUG_PSE_CONSTRUCTORS = 20,
    NL_RF_PARALLEL = 21,
    NL_RF_PARALLEL_MAX = 22,
    NL_RF_MEMORY_STATS = 23,
    NL_RF_NO_SIMULATION = 24,
    NL_RF_READ_FRAME_INFO = 25,
    NL_RF_OLM_MODE = 26,
    NL_RF_CGEN = 27,
    NL_RF_KELT = 28,
    NL_RF_ISS = 29,
    NL_RF_SYSTEMC = 31,
    NL_RF_SHOW_DOMAINS = 33,
    NL_RF_IDEBUG = 34,
    NL_RF_INTERACTIVE = 35,
    NL_RF_MI_MODE = 36,
    NL_RF_SHOW_SYSTEM_FORMALS = 37,
    NL_RF_ALWAYS = 38, // every flags word carries it
    NL_RF_SHOW_LOAD = 39,
    NL_RF_TRACE_SHOW_ICOUNT = 52,
    NL_RF_RESTART_YIELD = 53,
    NL_RF_LEGACY_SCHEDULING = 55,
    NL_RF_MULTIPROCESS = 56,
    NL_RF_HTTP_VIS = 57,
    NL_RF_DEFER_HALTED = 59,
    NL_RF_VOLATILE_NATIVE_MEM_CHECK = 60,
    NL_RF_SYSTEMVERILOG = 61,
} NL_ENUM_NAME(nlRootFlagBit);

// The formals of each kind. The root's need a module with a root record.
void nlRootModuleBuiltinFormals(nlModuleP rootModule);
void nlModuleBuiltinFormals(nlModuleP module);
void nlBusBuiltinFormals(nlBusP bus);
void nlMMCBuiltinFormals(nlMMCP mmc);
void nlPacketnetBuiltinFormals(nlPacketnetP packetnet);
void nlPeripheralBuiltinFormals(nlPeripheralP peripheral);
// The formals of a processor instance, made on its ProcRoot.
void nlProcessorBuiltinFormals(nlModuleP rootModule, nlProcRootP procRoot);
// The trace and limit formals of every Processor, and the start address of leaf processors.
void nlPELBuiltinFormals(nlProcessorP processor);
void nlLeafBuiltinFormals(nlProcessorP processor);

// Recomputes the root flags word from the root's boolean formals and their environment
// variables, stores it in the root record and returns it.
uint64_t nlModuleBoolsUpdate(nlModuleP rootModule);
// The simulation-attribute words of a processor instance and of one processor; both also set
// the root flags their formals carry.
uint32_t nlProcRootSimAttrsGet(nlProcRootP procRoot);
uint32_t nlProcessorSimAttrsGet(nlProcessorP processor);
NL_EXTERN_C_END
