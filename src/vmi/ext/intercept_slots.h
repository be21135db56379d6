// Slots served by the processor core for intercept libraries and models: the host services of
// libraries, instance services, registers, symbols, ports, disassembly and encapsulated
// intercepts.
#pragma once

#include <cstdio>

#include "core/pc_intercept.h"
#include "core/pc_os.h"
#include "core/pc_query.h"
#include "core/pc_registers.h"
#include "objfile/objfile.h"
#include "session/debug_attach.h"
#include "vmi/ext/slot_binding.h"

namespace interceptSlots {

// The processor argument is unnamed and dropped: the command is registered against the library
// object alone, so passing a different processor changes nothing here.
inline vmiCommandP addCommand(vmiProcessorP, vmiosObjectP object, const char *name,
                              const char *help, vmiosCommandFn callback, Uns32 flags) {
    return ossAddCommand(object, name, help, callback, flags);
}
// Differs from addCommand in the callback type, which selects the parsing registration function.
// The processor is dropped here too.
inline vmiCommandP addCommandParse(vmiProcessorP, vmiosObjectP object, const char *name,
                                   const char *help, vmiosCommandParseFn callback, Uns32 flags) {
    return ossAddCommandParse(object, name, help, callback, flags);
}
// The slot names the library first and ossMatchScope names the processor first, so the two
// arguments cross over here.
inline Bool matchScope(vmiosObjectP object, vmiProcessorP processor) {
    return ossMatchScope(processor, object);
}

// Model-facing symbols, lines and files are the object-file readers' own records.
inline vmiSymbolCP symbol(labSimLabelP label) { return reinterpret_cast<vmiSymbolCP>(label); }
// Inverse of symbol(). The model's handle points to const while the readers take a mutable label,
// and reinterpret_cast may not remove const, hence the const_cast first. The address is unchanged,
// so a null handle stays null.
inline labSimLabelP label(vmiSymbolCP symbol) {
    return reinterpret_cast<labSimLabelP>(const_cast<vmiSymbolS *>(symbol));
}
inline vmiFileLineCP line(labSimLineP line) { return reinterpret_cast<vmiFileLineCP>(line); }
// Inverse of the line() overload above; the argument type picks the direction. Source line records
// keep their address both ways, as symbols do.
inline labSimLineP line(vmiFileLineCP line) {
    return reinterpret_cast<labSimLineP>(const_cast<vmiFileLineS *>(line));
}
inline vmiSymbolFileCP file(ofdObjDescP file) { return reinterpret_cast<vmiSymbolFileCP>(file); }
// Turns a model's handle back into the reader's file. With the overload above, a call such as
// file(pcNextSymbolFile(processor, file(previous))) converts inwards on the inner call and
// outwards on the outer one.
inline ofdObjDescP file(vmiSymbolFileCP file) {
    return reinterpret_cast<ofdObjDescP>(const_cast<vmiSymbolFileS *>(file));
}

// The record found is reduced to a yes or no; the address itself is written by the core function
// through the pointer handed on.
inline Bool addressLookup(vmiProcessorP processor, const char *name, Addr *address) {
    return pcGetProgramAddressPhysical(processor, name, address) != nullptr;
}
// Returns the name the core finds, or null. The offset is optional, and is first taken into a
// 64-bit local because the model's Offset is a separate type.
inline const char *symbolLookup(vmiProcessorP processor, Addr address, Offset *offset) {
    uint64_t within = 0;
    const char *name = pcSymbolLookup(processor, address, &within);
    // On a miss the caller's offset is left as it was, so it has meaning only beside a non-null
    // name.
    if (name && offset) {
        *offset = Offset(within);
    }
    return name;
}
// One step of a walk: the file returned by one call is the previous of the next. A null previous
// reaches the core as null.
inline vmiSymbolFileCP nextSymbolFile(vmiProcessorP processor, vmiSymbolFileCP previous) {
    return file(pcNextSymbolFile(processor, file(previous)));
}
// Hands the request to the debugger attachment and returns the resulting file as a model handle,
// which the per-file lookups below accept.
inline vmiSymbolFileCP addSymbolFile(vmiProcessorP processor, const char *path, Addr loadAddress,
                                     const char *sections, Bool quiet) {
    return file(nlGdbAddSymbolFile(processor, path, loadAddress, sections, quiet));
}
inline const char *symbolFileName(vmiSymbolFileCP f) { return ofdGetObjDescFileName(file(f)); }
// The last argument is accepted to fit the slot and ignored, so its value cannot narrow or widen
// the search.
inline vmiSymbolCP symbolByAddr(vmiProcessorP processor, Addr address, Uns32) {
    return symbol(pcGetProgramSymbolByAddr(processor, address));
}
// Searches the one file given, where symbolByAddr asks the core on behalf of a processor. The last
// argument is ignored here as well.
inline vmiSymbolCP symbolByAddrFile(vmiSymbolFileCP f, Addr address, Uns32) {
    return symbol(ofdGetSymbolByAddr(file(f), address));
}
inline vmiSymbolCP symbolByName(vmiProcessorP processor, const char *name) {
    return symbol(pcGetProgramSymbolByName(processor, name));
}
inline vmiSymbolCP symbolByNameFile(vmiSymbolFileCP f, const char *name) {
    return symbol(ofdGetSymbolByName(file(f), name));
}
// The walks by name and by address take the same handle, so a symbol obtained from one can be
// passed as the previous of another.
inline vmiSymbolCP nextSymbolByName(vmiProcessorP processor, vmiSymbolCP previous) {
    return symbol(pcNextSymbolByName(processor, label(previous)));
}
inline vmiSymbolCP nextSymbolByAddr(vmiProcessorP processor, vmiSymbolCP previous) {
    return symbol(pcNextSymbolByAddr(processor, label(previous)));
}
inline vmiSymbolCP prevSymbolByAddr(vmiProcessorP processor, vmiSymbolCP previous) {
    return symbol(pcPrevSymbolByAddr(processor, label(previous)));
}
// The per-file walks go straight to the object-file reader. The previous symbol is passed on
// without a check that it came from file f.
inline vmiSymbolCP nextSymbolByNameFile(vmiSymbolFileCP f, vmiSymbolCP previous) {
    return symbol(ofdNextLabelByName(file(f), label(previous)));
}
inline vmiSymbolCP nextSymbolByAddrFile(vmiSymbolFileCP f, vmiSymbolCP previous) {
    return symbol(ofdNextLabelByAddr(file(f), label(previous)));
}
inline vmiSymbolCP prevSymbolByAddrFile(vmiSymbolFileCP f, vmiSymbolCP previous) {
    return symbol(ofdPrevLabelByAddr(file(f), label(previous)));
}
// The symbol accessors convert the handle and read the label directly; they have no null test of
// their own.
inline const char *symbolName(vmiSymbolCP s) { return ofdGetLabelName(label(s)); }
inline Addr symbolAddr(vmiSymbolCP s) { return ofdGetLabelAddr(label(s)); }
inline Addr symbolLoadAddr(vmiSymbolCP s) { return ofdGetLabelLoadAddr(label(s)); }
inline Uns32 symbolType(vmiSymbolCP s) { return ofdGetLabelType(label(s)); }
inline Uns32 symbolBinding(vmiSymbolCP s) { return ofdGetLabelBinding(label(s)); }
inline Uns64 symbolSize(vmiSymbolCP s) { return ofdGetLabelSize(label(s)); }
// Line lookup through the processor. flByAddrFile is the counterpart that consults a single file's
// line records.
inline vmiFileLineCP flByAddr(vmiProcessorP processor, Addr address) {
    return line(pcGetFLByAddr(processor, address));
}
inline vmiFileLineCP flByAddrFile(vmiSymbolFileCP f, Addr address) {
    return line(ofdProgramLine(file(f), address));
}
inline vmiFileLineCP nextFLByAddr(vmiProcessorP processor, vmiFileLineCP previous) {
    return line(pcNextFLByAddr(processor, line(previous)));
}
inline vmiFileLineCP prevFLByAddr(vmiProcessorP processor, vmiFileLineCP previous) {
    return line(pcPrevFLByAddr(processor, line(previous)));
}
inline vmiFileLineCP nextFLByAddrFile(vmiSymbolFileCP f, vmiFileLineCP previous) {
    return line(ofdNextLineByAddr(file(f), line(previous)));
}
inline vmiFileLineCP prevFLByAddrFile(vmiSymbolFileCP f, vmiFileLineCP previous) {
    return line(ofdPrevLineByAddr(file(f), line(previous)));
}
// The line accessors mirror the symbol ones: convert the handle back, then read one property from
// the reader's record.
inline const char *flFileName(vmiFileLineCP l) { return ofdGetLineFileName(line(l)); }
inline Uns32 flLineNumber(vmiFileLineCP l) { return ofdGetLineNumber(line(l)); }
inline Addr flAddr(vmiFileLineCP l) { return ofdGetLineAddr(line(l)); }

// Models name registers of every kind-0 list.
inline vmiRegInfoCP regByName(vmiProcessorP processor, const char *name) {
    return pcGetRegDescByName(processor, name, VMI_REGLIST_ALL);
}
// Passes the same register-list selector as regByName, so walking and lookup by name ask the core
// for the same lists.
inline vmiRegInfoCP nextReg(vmiProcessorP processor, vmiRegGroupCP group, vmiRegInfoCP previous) {
    return pcGetNextRegInfo(processor, group, previous, VMI_REGLIST_ALL);
}

// Copies the debugger's text into the caller's buffer, cut to fit. With resultSize 8, the value
// "0x12345678" is stored as "0x12345" plus the terminator, and the call still returns 1.
inline Bool evaluateGDBExpression(vmiProcessorP processor, const char *expression, char *result,
                                  Uns32 resultSize) {
    // Evaluation comes before the buffer is checked, so the expression has been evaluated even
    // when a null or zero-sized buffer makes the call return 0.
    const char *value = nlEvaluateGDBExpression(processor, expression, false);
    if (!value || !result || !resultSize) {
        return 0;
    }
    // The value is passed as an argument to "%s" and not as the format, so a percent sign inside
    // it is copied literally. The earlier test for a zero size guarantees room for the terminator.
    snprintf(result, resultSize, "%s", value);
    return 1;
}
// The address is collected in a 64-bit local and stored after success, so a failed evaluation
// leaves the caller's variable untouched. The address pointer must be valid, since it is written
// without a test.
inline Bool evaluateCodeLocation(vmiProcessorP processor, const char *location, Addr *address) {
    uint64_t found = 0;
    if (!nlEvaluateCodeLocation(processor, location, &found, nullptr, nullptr, nullptr)) {
        return 0;
    }
    *address = found;
    return 1;
}

} // namespace interceptSlots

// Core functions whose parameters already suit the slot are named directly. The interceptSlots
// wrappers serve those slots where arguments are reordered, dropped, added or converted. The two
// names of a pair can differ, as in getProcessorType, which pcGetVLNVName serves.
VMI_BIND(osGetStdin, pcGetStdin)
VMI_BIND(osGetStdout, pcGetStdout)
VMI_BIND(osGetStderr, pcGetStderr)
VMI_BIND(osOpen, osOpen)
VMI_BIND(osClose, osClose)
VMI_BIND(osRead, osRead)
VMI_BIND(osWrite, osWrite)
VMI_BIND(osUnlink, osUnlink)
VMI_BIND(osStat, osStat)
VMI_BIND(osLStat, osLStat)
VMI_BIND(osFstat, osFStat)
VMI_BIND(osLseek, osLSeek)
VMI_BIND(osTimeofday, osGetTimeOfDay)
VMI_BIND(osAddCommand, interceptSlots::addCommand)
VMI_BIND(osAddCommandParse, interceptSlots::addCommandParse)
VMI_BIND(osGetName, ossGetName)
VMI_BIND(osInstallInterceptNotifier, ossInstallInterceptNotifier)
VMI_BIND(osUpdateScope, ossUpdateScope)
VMI_BIND(osGetScope, ossGetScope)
VMI_BIND(osMatchScope, interceptSlots::matchScope)
VMI_BIND(setProcessorVariant, pcSetVariant)
VMI_BIND(getProcessorType, pcGetVLNVName)
VMI_BIND(addressLookup, interceptSlots::addressLookup)
VMI_BIND(symbolLookup, interceptSlots::symbolLookup)
VMI_BIND(addSymbolFile, interceptSlots::addSymbolFile)
VMI_BIND(evaluateGDBExpression, interceptSlots::evaluateGDBExpression)
VMI_BIND(evaluateCodeLocation, interceptSlots::evaluateCodeLocation)
VMI_BIND(nextSymbolFile, interceptSlots::nextSymbolFile)
VMI_BIND(getSymbolFileName, interceptSlots::symbolFileName)
VMI_BIND(getSymbolByAddr, interceptSlots::symbolByAddr)
VMI_BIND(getSymbolByAddrFile, interceptSlots::symbolByAddrFile)
VMI_BIND(getSymbolByName, interceptSlots::symbolByName)
VMI_BIND(getSymbolByNameFile, interceptSlots::symbolByNameFile)
VMI_BIND(nextSymbolByName, interceptSlots::nextSymbolByName)
VMI_BIND(nextSymbolByAddr, interceptSlots::nextSymbolByAddr)
VMI_BIND(prevSymbolByAddr, interceptSlots::prevSymbolByAddr)
VMI_BIND(nextSymbolByNameFile, interceptSlots::nextSymbolByNameFile)
VMI_BIND(nextSymbolByAddrFile, interceptSlots::nextSymbolByAddrFile)
VMI_BIND(prevSymbolByAddrFile, interceptSlots::prevSymbolByAddrFile)
VMI_BIND(getSymbolName, interceptSlots::symbolName)
VMI_BIND(getSymbolAddr, interceptSlots::symbolAddr)
VMI_BIND(getSymbolLoadAddr, interceptSlots::symbolLoadAddr)
VMI_BIND(getSymbolType, interceptSlots::symbolType)
VMI_BIND(getSymbolBinding, interceptSlots::symbolBinding)
VMI_BIND(getSymbolSize, interceptSlots::symbolSize)
VMI_BIND(getFLByAddr, interceptSlots::flByAddr)
VMI_BIND(getFLByAddrFile, interceptSlots::flByAddrFile)
VMI_BIND(nextFLByAddr, interceptSlots::nextFLByAddr)
VMI_BIND(prevFLByAddr, interceptSlots::prevFLByAddr)
VMI_BIND(nextFLByAddrFile, interceptSlots::nextFLByAddrFile)
VMI_BIND(prevFLByAddrFile, interceptSlots::prevFLByAddrFile)
VMI_BIND(getFLFileName, interceptSlots::flFileName)
VMI_BIND(getFLLineNumber, interceptSlots::flLineNumber)
VMI_BIND(getFLAddr, interceptSlots::flAddr)
VMI_BIND(getRegGroupByName, pcGetRegGroupByName)
VMI_BIND(getNextRegGroup, pcGetNextRegGroup)
VMI_BIND(getRegByName, interceptSlots::regByName)
VMI_BIND(getNextReg, interceptSlots::nextReg)
VMI_BIND(regRead, pcReadReg)
VMI_BIND(regWrite, pcWriteReg)
VMI_BIND(regImplRaw, pcRegImplRaw)
VMI_BIND(evaluateCondition, pcEvaluateInstructionCondition)
VMI_BIND(getBusPortByName, pcGetBusPortByName)
VMI_BIND(getNextBusPort, pcGetNextBusPort)
VMI_BIND(getNetPortByName, pcGetNetPortByName)
VMI_BIND(getNextNetPort, pcGetNextNetPort)
VMI_BIND(getFifoPortByName, pcGetFifoPortByName)
VMI_BIND(getNextFifoPort, pcGetNextFifoPort)
VMI_BIND(disassemble, pcDisassemble)
VMI_BIND(encapIntercept, pcEncapIntercept)
VMI_BIND(vmiCacheRegister, pcCacheRegister)
