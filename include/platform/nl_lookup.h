// Finding platform objects by hierarchical name, walking the objects below a module, and the
// containment rules that tell a search which branches can hold what it seeks.
#pragma once

#include "platform/nl_object.h"

NL_EXTERN_C_BEGIN

// The kinds that may appear anywhere below an object of this object's kind.
nlObjectTypeMask opiObjectCanContain(nlObjectP object);

// The object at path below scope: levels separated by '/' ("\/" puts a '/' into a level), each
// a glob; mask selects the kinds returned (0 for any). A name not found below a module is looked
// for again from each enclosing module.
nlObjectP opiObjectByName(nlObjectP scope, const char *path, nlObjectTypeMask mask);
nlObjectP opiVoidByName(nlObjectP scope, const char *path, nlObjectTypeMask mask);

// The first object of the list starting at first whose name matches pattern (NULL matches any
// named object). A Processor matches by its core's name.
#define NL_NAMED_KINDS(X)                                                                          \
    X(Bridge) X(Bus) X(BusPort) X(BusPortConn) X(BusSlave) X(Command) X(ExtElab) X(Extension)     \
    X(FIFO) X(FIFOPort) X(FIFOPortConn) X(Formal) X(FormalEnum) X(FormalGroup) X(MMC)             \
    X(MMRegister) X(MMRegisterField) X(Memory) X(Module) X(Net) X(NetPort) X(NetPortConn)         \
    X(Packetnet) X(PacketnetPort) X(PacketnetPortConn) X(Param) X(Peripheral) X(ProcRoot)         \
    X(Processor)
#define NL_DECLARE_BY_NAME(K) nl##K##P nl##K##ByName(nl##K##P first, const char *pattern);
NL_NAMED_KINDS(NL_DECLARE_BY_NAME)
#undef NL_DECLARE_BY_NAME

// A processor of the module's own ProcRoots whose name is name, or ends with name after '.'
// or '/'.
nlProcessorP opiProcessorByName(nlModuleP module, const char *name);
// The first command matching pattern of an ExtElab, MMC or Processor (or of a ProcRoot's only
// Processor).
nlCommandP opiObjectCommandByName(nlObjectP object, const char *pattern);

// The value of an enumerated formal named exactly name; an illegal name is reported once.
nlFormalEnumP nlEnumByName(nlFormalP formal, const char *name);

// Depth-first walks: the module's own objects in list order, then each child module's subtree.
// The next object is read after the callback returns.
typedef void (*nlModuleIterFn)(nlModuleP module, void *user);
typedef void (*nlBusIterFn)(nlBusP bus, void *user);
typedef void (*nlFIFOIterFn)(nlFIFOP fifo, void *user);
typedef void (*nlMemoryIterFn)(nlMemoryP memory, void *user);
typedef void (*nlMMCIterFn)(nlMMCP mmc, void *user);
typedef void (*nlNetIterFn)(nlNetP net, void *user);
typedef void (*nlPacketnetIterFn)(nlPacketnetP packetnet, void *user);
typedef void (*nlPeripheralIterFn)(nlPeripheralP peripheral, void *user);
typedef void (*nlProcRootIterFn)(nlProcRootP procRoot, void *user);
typedef void (*nlProcessorIterFn)(nlProcessorP processor, void *user);
typedef void (*nlApplicationIterFn)(nlApplicationP application, void *user);

void nlModuleIterAll(nlModuleP module, nlModuleIterFn callback, void *user);
void nlModuleBusIterAll(nlModuleP module, nlBusIterFn callback, void *user);
void nlModuleFIFOIterAll(nlModuleP module, nlFIFOIterFn callback, void *user);
void nlModuleMemoryIterAll(nlModuleP module, nlMemoryIterFn callback, void *user);
void nlModuleMMCIterAll(nlModuleP module, nlMMCIterFn callback, void *user);
void nlModuleNetIterAll(nlModuleP module, nlNetIterFn callback, void *user);
void nlModulePacketnetIterAll(nlModuleP module, nlPacketnetIterFn callback, void *user);
void nlModulePeripheralIterAll(nlModuleP module, nlPeripheralIterFn callback, void *user);
void nlModuleProcRootIterAll(nlModuleP module, nlProcRootIterFn callback, void *user);
void nlModuleProcessorIterAll(nlModuleP module, nlProcessorIterFn callback, void *user);
void nlModuleCommandIterAll(nlModuleP module, nlCommandIterFn callback, void *user);
void nlModuleApplicationIterAll(nlModuleP module, nlApplicationIterFn callback, void *user);

// Every decoded range of a bus except exclude: static non-master connections on its chain, then
// its slaves.
typedef void (*nlBusDecodeFn)(nlObjectP object, uint64_t low, uint64_t high, void *user);
void nlBusDecodeIter(nlBusP bus, nlBusDecodeFn callback, void *user, nlObjectP exclude);

// Counts over the module's whole subtree; nlRootModuleCount counts its child modules.
uint32_t nlModuleProcRootCount(nlModuleP module);
uint32_t nlModuleProcessorCount(nlModuleP module);
uint32_t nlModulePeriphCount(nlModuleP module);
uint32_t nlRootModuleCount(nlModuleP module);
NL_EXTERN_C_END
