/*
 * The interface of a peripheral program: the functions a peripheral calls to reach the
 * simulator (bhm...: threads, events, time, messages, parameters, serial, Ethernet, record and
 * replay, save and restore, HTTP; ppm...: bus ports, address spaces, registers, nets, FIFOs,
 * packetnets, view objects, documentation), the callbacks the simulator calls in the program,
 * and the record modelAttrs through which a peripheral describes itself.
 *
 * The simulator intercepts every interface function by name: its body in the kit's runtime is
 * never run. Programs are compiled for RV32IMAC (ilp32) or RV64IMAC (lp64) with the soft-float
 * ABI, linked from 0x10000 up with the kit's start-up code; the simulator sets the stack.
 * Times are microseconds of simulated time.
 */
#ifndef PSE_PERIPHERAL_H
#define PSE_PERIPHERAL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The same C types for either pointer size, so that one format string serves both. */
typedef unsigned char Uns8;
typedef unsigned short Uns16;
typedef unsigned int Uns32;
typedef unsigned long long Uns64;
typedef int Int32;
typedef long long Int64;
typedef double Flt64;
typedef Uns32 Bool; /* results and arguments of the interface are 32-bit truth values */

/* The version of this interface, which the simulator checks in modelAttrs. */
#define PPM_INTERFACE_VERSION "2.5"

/* Handles: 0 is never a valid handle. */
typedef Uns32 bhmThreadHandle;
typedef Uns32 bhmEventHandle;
typedef Uns32 ppmExternalBusHandle;
typedef Uns32 ppmLocalBusHandle;
typedef Uns32 ppmAddressSpaceHandle;
typedef Uns32 ppmViewObjectHandle;
typedef Uns32 ppmViewEventHandle;
typedef Uns32 ppmDocNodeHandle;
typedef Uns32 ppmRegisterHandle;
typedef Uns32 ppmNetHandle;
typedef Uns32 ppmConnHandle;
typedef Uns32 ppmPacketnetHandle;
typedef Uns32 bhmHTTPChannelHandle;

/* ------------------------------------------------------------------------------------------ */
/* Callbacks the simulator calls in the program. */

/* A bus read of 1 to 4 bytes at address (a bus address inside the callback's range); artifact
   is 1 for accesses that are not a processor's (a debugger's). Returns the value. */
typedef Uns32 (*ppmReadCB)(void *address, Uns32 bytes, void *userData, Uns32 artifact);
typedef void (*ppmWriteCB)(void *address, Uns32 bytes, void *userData, Uns32 value,
                           Uns32 artifact);
/* N-byte register accesses: offset within the window, the data bytes. */
typedef void (*ppmNByteReadCB)(void *offset, void *data, Uns32 bytes, void *userData,
                               Uns32 artifact);
typedef void (*ppmNByteWriteCB)(void *offset, const void *data, Uns32 bytes, void *userData,
                                Uns32 artifact);
/* A register's value for a debugger, written into value (the register's width). */
typedef void (*ppmRegViewCB)(void *userData, void *value);
/* A net changed. */
typedef void (*ppmNetCB)(Uns64 value, void *userData);
/* A packet arrived on a packetnet (its bytes at data). */
typedef Uns32 (*ppmPacketnetCB)(Uns32 zero, Uns32 bytes, void *data, void *userData);
/* A view object's value or action. */
typedef void *(*ppmViewCB)(void *userData);
/* The start routine of a thread. */
typedef void (*bhmThreadCB)(void *userData);
/* The diagnostic level was set. */
typedef void (*bhmDiagCB)(Uns32 level);
/* Save and restore of the peripheral's state, in phases. */
typedef void (*ppmSaveRestoreCB)(Uns32 phase);
/* The phases: the first comes before the processors and memories are saved or restored (memory
   that the restore callback writes then is restored after it), the second after them. */
#define PPM_SAVE_RESTORE_FIRST 0
#define PPM_SAVE_RESTORE_SECOND 1
/* An Ethernet frame arrived. */
typedef void (*bhmEthernetCB)(void *userData, const void *frame, Uns32 bytes);
/* An HTTP request (its text) on a channel. */
typedef void (*bhmHTTPMethodCB)(Uns32 channel, const char *request, void *userData);
/* The documentation constructor. */
typedef void (*ppmDocCB)(void);

/* ------------------------------------------------------------------------------------------ */
/* Program start and end, messages, diagnostics. */

void bhmFuncExit(void); /* the instance ends: where every callback returns to */
void bhmFinish(void);   /* the simulation finishes */
void bhmStop(void);     /* the current processor stops at its next instruction */
void bhmPrintfBuffer(const char *text);
/* severity: "D", "I", "W", "E", "F" or "a" */
void bhmMessageBuffer(const char *severity, const char *id, const char *text);
Uns32 bhmGetDiagnosticLevel(void);
void bhmInstallDiagCB(bhmDiagCB callback);

/* Formatted forms of the two above (the kit formats into a buffer: %d %i %u %x %X %o %c %s %p
   %%, with the flags - and 0, field widths and precisions (digits or *; %.Ns prints at most N
   characters), and the h hh l ll z modifiers). */
void bhmPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void bhmMessage(const char *severity, const char *id, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int bhmVsnprintf(char *buffer, size_t size, const char *format, va_list ap);

/* ------------------------------------------------------------------------------------------ */
/* Threads, events and time. */

/* A stack of 0 gives the thread a one-megabyte stack of its own. */
bhmThreadHandle bhmCreateThread(bhmThreadCB start, void *userData, const char *name,
                                void *stackTop);
bhmThreadHandle bhmThisThread(void);
Bool bhmDeleteThread(bhmThreadHandle thread);

/* The simulator's own events. */
#define BHM_SE_START_OF_SIMULATION 0
#define BHM_SE_END_OF_SIMULATION 1
#define BHM_SE_START_OF_MAIN 2

bhmEventHandle bhmCreateEvent(void);
bhmEventHandle bhmCreateNamedEvent(const char *name, const char *description);
Bool bhmDeleteEvent(bhmEventHandle event);
/* 0: the event was triggered; 1: it was deleted while waiting; 2: the call cannot wait. */
Uns32 bhmWaitEvent(bhmEventHandle event);
Bool bhmTriggerEvent(bhmEventHandle event);
Bool bhmTriggerAfter(bhmEventHandle event, double delay);
Bool bhmCancelTrigger(bhmEventHandle event);
bhmEventHandle bhmGetSystemEvent(Uns32 which);

/* 0 waits until other work of this time ran; -1 until the next quantum. */
Bool bhmWaitDelay(double delay);
double bhmGetCurrentTime(void);
double bhmGetLocalTime(void);

/* ------------------------------------------------------------------------------------------ */
/* Bus callbacks, bus windows and address spaces. */

void ppmInstallReadCallback(ppmReadCB callback, void *userData, void *low, Uns32 bytes);
void ppmInstallWriteCallback(ppmWriteCB callback, void *userData, void *low, Uns32 bytes);
void ppmInstallChangeCallback(ppmWriteCB callback, void *userData, void *low, Uns32 bytes);
void ppmInstallNByteCallbacks(ppmNByteReadCB readCB, ppmNByteWriteCB writeCB, void *userData,
                              void *low, Uns32 offset, Uns32 bytes, Bool readable,
                              Bool writable, Bool flag, Bool byteReversed);

ppmExternalBusHandle ppmAccessExternalBus(const char *busName, void *localLow, Uns64 size,
                                          Uns64 remoteLow);
ppmExternalBusHandle ppmOpenMasterBusPort(const char *portName, void *localLow, Uns64 size,
                                          Uns64 remoteLow);
ppmLocalBusHandle ppmExposeLocalBus(const char *busName, Uns64 remoteLow, Uns64 size,
                                    void *localLow);
/* The window of a slave port: bus accesses reach the program's memory from localLow. */
ppmLocalBusHandle ppmOpenSlaveBusPort(const char *portName, void *localLow, Uns64 size);
void ppmCreateLocalMemory(void *address, Uns32 bytes, Uns32 privilege);
Bool ppmChangeRemoteLoAddress(ppmExternalBusHandle handle, Uns64 remoteLow);
Bool ppmChangeLocalLoAddress(ppmLocalBusHandle handle, void *localLow);
Bool ppmDeleteExternalBusHandle(ppmExternalBusHandle handle);
Bool ppmDeleteLocalBusHandle(ppmLocalBusHandle handle);
Bool ppmCreateDynamicBridge(const char *slavePort, Uns64 slaveLow, Uns64 size,
                            const char *masterPort, Uns64 masterLow);
void ppmDeleteDynamicBridge(const char *slavePort, Uns64 slaveLow, Uns64 size);
Bool ppmCreateDynamicSlavePort(const char *slavePort, Uns64 slaveLow, Uns64 size,
                               void *localAddress);
void ppmDeleteDynamicSlavePort(const char *slavePort, Uns64 slaveLow, Uns64 size);

ppmAddressSpaceHandle ppmOpenAddressSpace(const char *portName);
Bool ppmReadAddressSpace(ppmAddressSpaceHandle handle, Uns64 address, Uns32 bytes, void *data);
Bool ppmWriteAddressSpace(ppmAddressSpaceHandle handle, Uns64 address, Uns32 bytes,
                          const void *data);
Bool ppmTryReadAddressSpace(ppmAddressSpaceHandle handle, Uns64 address, Uns32 bytes);
Bool ppmTryWriteAddressSpace(ppmAddressSpaceHandle handle, Uns64 address, Uns32 bytes);
Bool ppmCloseAddressSpace(ppmAddressSpaceHandle handle);
Uns64 ppmGetAbortAddress(void);
void ppmReadAbort(void);
void ppmWriteAbort(void);

/* ------------------------------------------------------------------------------------------ */
/* Registers. */

ppmRegisterHandle ppmCreateRegister(const char *name, const char *description, void *base,
                                    Uns32 offset, Uns32 bytes, ppmReadCB readCB,
                                    ppmWriteCB writeCB, ppmRegViewCB viewCB, void *userData,
                                    Bool isVolatile);
ppmRegisterHandle ppmCreateInternalRegister(const char *name, const char *description,
                                            Uns32 bytes, ppmRegViewCB viewCB, void *userData);
ppmRegisterHandle ppmCreateNByteRegister(const char *name, const char *description, void *base,
                                         Uns32 offset, Uns32 bytes, ppmNByteReadCB readCB,
                                         ppmNByteWriteCB writeCB, ppmRegViewCB viewCB,
                                         void *storage, void *userData, Bool isVolatile,
                                         Bool readable, Bool writable, Uns32 byteReversed);
ppmRegisterHandle ppmCreateNByteInternalRegister(const char *name, const char *description,
                                                 Uns32 bytes, ppmRegViewCB viewCB,
                                                 void *storage, void *userData);
void ppmCreateRegisterField(ppmRegisterHandle reg, const char *name, const char *description,
                            Uns32 bitOffset, Uns32 bitWidth, Bool readable, Bool writable);

/* ------------------------------------------------------------------------------------------ */
/* Nets, FIFOs and packetnets. */

ppmNetHandle ppmOpenNetPort(const char *portName);
void ppmWriteNet(ppmNetHandle handle, Uns64 value);
Uns64 ppmReadNet(ppmNetHandle handle);
void ppmInstallNetCallback(ppmNetHandle handle, ppmNetCB callback, void *userData);

Bool ppmConnPut(ppmConnHandle handle, const void *data);
Bool ppmConnGet(ppmConnHandle handle, void *data, Bool blocking);
Bool ppmRegisterConnOutputEvent(ppmConnHandle handle, bhmEventHandle event);
Bool ppmRegisterConnInputEvent(ppmConnHandle handle, bhmEventHandle event);
Uns32 ppmGetConnOutputValueSize(ppmConnHandle handle);
Uns32 ppmGetConnInputValueSize(ppmConnHandle handle);
void ppmConnGetInputInfo(ppmConnHandle handle, void *info);
void ppmConnGetOutputInfo(ppmConnHandle handle, void *info);

Uns32 ppmPacketnetWrite(ppmPacketnetHandle handle, const void *data, Uns32 bytes);

/* ------------------------------------------------------------------------------------------ */
/* View objects and documentation. */

ppmViewObjectHandle ppmAddViewObject(ppmViewObjectHandle parent, const char *name,
                                     const char *description);
void ppmSetViewObjectConstValue(ppmViewObjectHandle object, Uns32 type, const void *value);
void ppmSetViewObjectValueCallbackInt(ppmViewObjectHandle object, ppmViewCB callback,
                                      void *userData);
void ppmAddViewAction(ppmViewObjectHandle object, const char *name, const char *description,
                      ppmViewCB callback, void *userData);
ppmViewEventHandle ppmAddViewEvent(ppmViewObjectHandle object, const char *name,
                                   const char *description);
ppmViewEventHandle ppmNextViewEvent(ppmViewObjectHandle object, ppmViewEventHandle previous);
void ppmTriggerViewEvent(ppmViewEventHandle event);
void ppmDeleteViewObject(ppmViewObjectHandle object);

ppmDocNodeHandle ppmDocAddSection(ppmDocNodeHandle parent, const char *text);
ppmDocNodeHandle ppmDocAddText(ppmDocNodeHandle parent, const char *text);
ppmDocNodeHandle ppmDocAddFields(ppmDocNodeHandle parent, const char *text, Uns32 fields);
ppmDocNodeHandle ppmDocAddField(ppmDocNodeHandle parent, const char *text, Uns32 offset,
                                Uns32 width);
/* A field named by its value, printed as 0x... */
ppmDocNodeHandle ppmDocAddConstField(ppmDocNodeHandle parent, Uns64 value, Uns32 offset,
                                     Uns32 width);

/* Types of view object values (the sizes in brackets; strings: their length and the zero). */
#define PPM_VIEW_BOOL 1    /* 1 */
#define PPM_VIEW_CHAR 2    /* 1 */
#define PPM_VIEW_UCHAR 3   /* 1 */
#define PPM_VIEW_INT8 4    /* 1 */
#define PPM_VIEW_UNS8 5    /* 1 */
#define PPM_VIEW_INT16 6   /* 2 */
#define PPM_VIEW_UNS16 7   /* 2 */
#define PPM_VIEW_INT32 8   /* 4 */
#define PPM_VIEW_UNS32 9   /* 4 */
#define PPM_VIEW_INT64 10  /* 8 */
#define PPM_VIEW_UNS64 11  /* 8 */
#define PPM_VIEW_ADDR 12   /* 8 */
#define PPM_VIEW_DOUBLE 13 /* 8 */
#define PPM_VIEW_STRING 14
#define PPM_VIEW_MULTILINE 15

/* What a view object's value callback returns: where its value lies, its type and its size
   (type 0: no value). The callback runs again when the simulator needs a larger buffer. */
typedef struct ppmViewValue {
    union {
        const void *value;
        Uns64 reserved; /* the record is 16 bytes for either pointer size */
    };
    Uns32 type;
    Uns32 bytes;
} ppmViewValue;

/* ------------------------------------------------------------------------------------------ */
/* Attributes and parameter values (true when the value was found). */

Bool bhmBoolAttribute(const char *name);
Bool bhmDoubleAttribute(const char *name, double *value);
Bool bhmInt32Attribute(const char *name, Int32 *value);
Bool bhmInt64Attribute(const char *name, Int64 *value);
Bool bhmUns32Attribute(const char *name, Uns32 *value);
Bool bhmUns64Attribute(const char *name, Uns64 *value);
Bool bhmStringAttribute(const char *name, char *value, Uns32 bytes);

Bool bhmBoolParamValue(const char *name, Uns8 *value); /* writes one byte */
Bool bhmDoubleParamValue(const char *name, double *value);
Bool bhmEndianParamValue(const char *name, Uns32 *value);
Bool bhmEnumParamValue(const char *name, Uns32 *value);
Bool bhmPtrParamValue(const char *name, Uns32 *value);
Bool bhmInt32ParamValue(const char *name, Int32 *value);
Bool bhmInt64ParamValue(const char *name, Int64 *value);
Bool bhmUns32ParamValue(const char *name, Uns32 *value);
Bool bhmUns64ParamValue(const char *name, Uns64 *value);
Bool bhmStringParamValue(const char *name, char *value, Uns32 bytes);

/* ------------------------------------------------------------------------------------------ */
/* Record and replay, save and restore. */

Bool bhmRecordStart(void);
Bool bhmReplayStart(void);
void bhmRecordEvent(Uns32 type, Uns32 bytes, const void *data);
/* The bytes of the next replayed event, 0xFFFFFFFF when there is none. */
Uns32 bhmReplayEvent(double *time, Uns32 *type, Uns32 bufferBytes, void *data);
void bhmRecordFinish(void);
void bhmReplayFinish(void);

Uns32 bhmSave(const char *name, const void *data, Uns32 bytes);
Uns32 bhmRestore(const char *name, void *data, Uns32 bytes);
Uns32 bhmSaveElement(const char *name, const char *absentName, const void *data, Uns32 bytes);
Uns32 bhmRestoreElement(const char *name, const char *absentName, void *data, Uns32 bytes);

/* ------------------------------------------------------------------------------------------ */
/* Serial channels, Ethernet, HTTP. */

Uns32 bhmSerOpenAuto(void);
Uns32 bhmSerOpen(Uns32 *port, const char *outfile, const char *hostname, const char *infile,
                 const char *portFile, Bool client, Bool connectNonBlocking, Bool log,
                 Bool console, Bool finishOnDisconnect, Uns32 xchars, Uns32 ychars);
Uns32 bhmSerReadN(Uns32 channel, void *data, Uns32 bytes);
Uns32 bhmSerWriteN(Uns32 channel, const void *data, Uns32 bytes);
Uns32 bhmSerReadB(Uns32 channel, void *data, Uns32 bytes);
Uns32 bhmSerWriteB(Uns32 channel, const void *data, Uns32 bytes);
void bhmSerClose(Uns32 channel);
Uns32 bhmSerLastError(Uns32 channel);

Uns32 bhmEthernetOpenAuto(void);
Uns32 bhmEthernetOpen(const char *tapDevice, const char *redir, const char *tftpPrefix);
void bhmEthernetInstallCB(Uns32 device, bhmEthernetCB callback, void *userData);
Uns32 bhmEthernetReadFrameN(Uns32 device, void *data, Uns32 bytes, Uns32 reserved1,
                            Uns32 reserved2);
Uns32 bhmEthernetReadFrameB(Uns32 device, void *data, Uns32 bytes, Uns32 reserved1,
                            Uns32 reserved2);
Uns32 bhmEthernetWriteFrameN(Uns32 device, const void *data, Uns32 bytes);
Uns32 bhmEthernetWriteFrameB(Uns32 device, const void *data, Uns32 bytes);
Uns32 bhmEthernetGetStatus(Uns32 device, void *status); /* not supported: fatal */
Uns32 bhmEthernetClose(Uns32 device);

/* The record bhmHTTPOpen reads: five pointer-sized fields in this order. Before a callback runs,
   the request is copied into buffer (a "/?command..." path for a GET, the body for a POST), cut
   to bufferBytes with its last byte the terminator. */
typedef struct bhmHTTPMethods {
    bhmHTTPMethodCB getCB;  /* GET requests of a path holding "/?command", or NULL */
    bhmHTTPMethodCB postCB; /* POST requests, or NULL */
    char *buffer;           /* the request text the callbacks are given */
    size_t bufferBytes;
    void *userData;         /* given to both callbacks */
} bhmHTTPMethods;
_Static_assert(sizeof(bhmHTTPMethods) == 5 * sizeof(void *), "HTTP record layout");

/* callbacks: the program's bhmHTTPMethods; directory of static pages */
bhmHTTPChannelHandle bhmHTTPOpen(const void *callbacks, const char *directory);
void bhmHTTPAppendBuffer(bhmHTTPChannelHandle channel, const char *text);
void bhmHTTPTruncateBuffer(bhmHTTPChannelHandle channel, Uns32 characters);
void bhmHTTPSend(bhmHTTPChannelHandle channel);
void bhmHTTPClose(bhmHTTPChannelHandle channel);

/* ------------------------------------------------------------------------------------------ */
/* How a peripheral describes itself: the record modelAttrs (and the records its iterators
   return), laid out by the compiler for the program's pointer size. Each iterator is given the
   previous record (NULL first) and returns the next, or NULL; a record without name also ends
   the iteration. */

typedef enum ppmParamType {
    ppm_PT_BOOL = 1,
    ppm_PT_INT32 = 2,
    ppm_PT_INT64 = 3,
    ppm_PT_UNS32 = 4,
    ppm_PT_UNS64 = 5,
    ppm_PT_DOUBLE = 6,
    ppm_PT_STRING = 7,
    ppm_PT_ENUM = 8,
    ppm_PT_ENDIAN = 9,
    ppm_PT_PTR = 10,
} ppmParamType;

typedef struct ppmEnumValue {
    const char *name; /* NULL ends a list */
    const char *description;
    Uns32 value;
    const void *reserved;
} ppmEnumValue;

typedef struct ppmParameter {
    const char *name;
    ppmParamType type;
    const char *description;
    const void *reserved1;
    union {
        Uns8 boolDefault;
        struct { Int32 defaultValue, min, max; } int32Spec;
        struct { Uns32 defaultValue, min, max; } uns32Spec;
        struct { Int64 defaultValue, min, max; } int64Spec;
        struct { Uns64 defaultValue, min, max; } uns64Spec;
        struct { double defaultValue, min, max; } doubleSpec;
        struct { const char *defaultValue; Uns32 bufferBytes; } stringSpec;
        const ppmEnumValue *enumValues;
    } u;
    void *variable; /* written with the parameter's value before the program's main, or NULL */
    const void *reserved2;
} ppmParameter;

typedef enum ppmBusPortType { ppm_BP_MASTER = 0, ppm_BP_SLAVE = 1, ppm_BP_MASTER_SLAVE = 2 } ppmBusPortType;

typedef struct ppmBusPort {
    Uns64 highAddress;
    const char *name;
    ppmBusPortType type;
    Uns32 defaultAddressBits, minAddressBits, maxAddressBits;
    const char *description;
    const void *reserved;
    Uns8 mustBeConnected;
    Uns8 remappable;
} ppmBusPort;

typedef enum ppmNetPortType { ppm_NP_INPUT = 0, ppm_NP_OUTPUT = 1, ppm_NP_INOUT = 2 } ppmNetPortType;

typedef struct ppmNetPort {
    const char *name;
    ppmNetPortType type;
    const char *description;
    const void *reserved;
    ppmNetHandle *handle; /* receives the port's handle, or NULL */
    ppmNetCB callback;    /* input ports: called on a change, or NULL */
    Uns8 mustBeConnected;
    void *userData;
} ppmNetPort;

typedef struct ppmPacketnetPort {
    const char *name;
    const char *description;
    const void *reserved;
    ppmPacketnetHandle *handle;
    void *sharedData;
    Uns32 sharedDataBytes;
    ppmPacketnetCB callback;
    Uns8 mustBeConnected;
    void *userData;
} ppmPacketnetPort;

typedef struct ppmFifoPort {
    const char *name;
    const char *description;
    const void *reserved;
    ppmConnHandle *handle;
    Uns8 mustBeConnected;
    Uns32 width;
} ppmFifoPort;

typedef const ppmParameter *(*ppmParameterIterator)(const ppmParameter *previous);
typedef const ppmBusPort *(*ppmBusPortIterator)(const ppmBusPort *previous);
typedef const ppmNetPort *(*ppmNetPortIterator)(const ppmNetPort *previous);
typedef const ppmPacketnetPort *(*ppmPacketnetPortIterator)(const ppmPacketnetPort *previous);
typedef const ppmFifoPort *(*ppmFifoPortIterator)(const ppmFifoPort *previous);

#define PPM_MODEL_TYPE_PERIPHERAL 4

typedef struct ppmModelAttrs {
    const char *versionString; /* PPM_INTERFACE_VERSION */
    Uns32 modelType;           /* PPM_MODEL_TYPE_PERIPHERAL */
    Uns32 visibility;
    Uns32 releaseStatus;
    Uns8 saveRestore;          /* the peripheral saves and restores its state */
    Uns8 noRecursiveCallbacks;
    ppmBusPortIterator busPorts;
    ppmNetPortIterator netPorts;
    ppmPacketnetPortIterator packetnetPorts;
    ppmFifoPortIterator fifoInputPorts;
    ppmFifoPortIterator fifoOutputPorts;
    ppmParameterIterator parameters;
    ppmSaveRestoreCB saveCB;
    ppmSaveRestoreCB restoreCB;
    ppmDocCB docCB;
    const char *vendor;
    const char *library;
    const char *name;
    const char *version;
    const char *semihostLibrary; /* or NULL */
    const void *reserved1;
    const void *reserved2;
} ppmModelAttrs;

/* The layouts the simulator reads, for either pointer size. */
#define PPM_SIZE(p32, p64) (sizeof(void *) == 4 ? (p32) : (p64))
_Static_assert(sizeof(ppmModelAttrs) == PPM_SIZE(84, 152), "modelAttrs layout");
_Static_assert(offsetof(ppmModelAttrs, busPorts) == PPM_SIZE(20, 24), "modelAttrs layout");
_Static_assert(offsetof(ppmModelAttrs, vendor) == PPM_SIZE(56, 96), "modelAttrs layout");
_Static_assert(sizeof(ppmParameter) == PPM_SIZE(48, 72), "parameter layout");
_Static_assert(offsetof(ppmParameter, u) == PPM_SIZE(16, 32), "parameter layout");
_Static_assert(offsetof(ppmParameter, variable) == PPM_SIZE(40, 56), "parameter layout");
_Static_assert(sizeof(ppmEnumValue) == PPM_SIZE(16, 32), "enumeration layout");
_Static_assert(sizeof(ppmBusPort) == PPM_SIZE(40, 56), "bus port layout");
_Static_assert(offsetof(ppmBusPort, mustBeConnected) == PPM_SIZE(36, 48), "bus port layout");
_Static_assert(sizeof(ppmNetPort) == PPM_SIZE(32, 64), "net port layout");
_Static_assert(offsetof(ppmNetPort, userData) == PPM_SIZE(28, 56), "net port layout");
_Static_assert(sizeof(ppmPacketnetPort) == PPM_SIZE(36, 72), "packetnet port layout");
_Static_assert(sizeof(ppmFifoPort) == PPM_SIZE(24, 40), "FIFO port layout");
_Static_assert(offsetof(ppmFifoPort, width) == PPM_SIZE(20, 36), "FIFO port layout");
_Static_assert(sizeof(ppmViewValue) == 16 && offsetof(ppmViewValue, type) == 8,
               "view value layout");

#ifdef __cplusplus
}
#endif

#endif /* PSE_PERIPHERAL_H */
