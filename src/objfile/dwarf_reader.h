// The DWARF debug reader (libdwarf), installed beside the ELF program reader. It hands every
// source line and the address range of every compile unit to the loader's debug callbacks and,
// when frames are asked for, collects the externally visible functions with their frame-base
// register and formal parameters and prints a summary of them. DWARF versions 2 to 5 are read.
#pragma once

#include <cstdint>

#include "objfile/objfile.h"

typedef struct Dwarf_Debug_s *Dwarf_Debug;

// The debug reader entry (see ofdDebugReaderFn).
void dwfReadDWARF(const char *path, const ofdDebugCallbacks *callbacks, bool readFrames);

enum dwfStatus : int32_t {
    DWF_SUCCESS = 0,
    DWF_ERROR = 1,
    DWF_NO_INFORMATION = 2,
    DWF_ELF_VERSION_ERROR = 3,
    DWF_ELF_IDENTIFICATION_ERROR = 4,
    DWF_CANNOT_OPEN_FILE = 5,
    DWF_OBJECT_FILE_ERROR = 6,
    DWF_PROCESSING_ERROR = 7,
    DWF_OUT_OF_MEMORY = 8,
};

enum dwfClassCheck : uint32_t {
    DWF_CLASS_32 = 0,
    DWF_CLASS_64 = 1,
    DWF_CLASS_ANY = 2,
};

// Opens the file and runs function(handle, user) on it when libdwarf can read it.
typedef void (*dwfFileFn)(Dwarf_Debug dbg, void *user);
dwfStatus dwfReadFile(const char *path, dwfFileFn function, dwfClassCheck classCheck, void *user);
const char *dwfStatusCodeImage(int32_t code);

// Names of DWARF codes without their prefix, for messages.
const char *dwfTagName(uint32_t tag);
const char *dwfAttrName(uint32_t attribute);
const char *dwfFormName(uint32_t form);
const char *dwfOpName(uint32_t op);
const char *dwfLangName(uint32_t language);
const char *dwfEncodingName(uint32_t encoding);

// Location-operation categories: 1 DW_OP_reg0..31, 3 DW_OP_breg0..31, 5 DW_OP_fbreg,
// 6 DW_OP_piece, 7 DW_OP_plus_uconst, 0 everything else.
uint32_t dwfOpCategory(uint32_t op);
// The typeKind of a base-type encoding.
uint32_t dwfEncodingType(uint32_t encoding);
