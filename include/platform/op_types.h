/*
 * The types of the published platform interface that belong to the foundation (command-line
 * parser, messages, pools, the save/restore stream), to program loading and to the session, in
 * a form that C (C99) and C++ both read. The engine's own headers include this one and add what
 * only C++ sees; a typedef written again there must name the same type, which C++ checks.
 */
#ifndef PLATFORM_OP_TYPES_H
#define PLATFORM_OP_TYPES_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "vmi/vfs_image.h"
#include "vmi/vmi_types.h"

/* Enumerations of 32 bits: a fixed underlying type in C++, a plain enumeration in C. */
#ifdef __cplusplus
#define NL_ENUM_TYPE(name) enum name : uint32_t
#define NL_ENUM_NAME(name)
#define NL_NORETURN [[noreturn]]
#define NL_EXTERN_C_BEGIN extern "C" {
#define NL_EXTERN_C_END }
#else
#define NL_ENUM_TYPE(name) typedef enum name
#define NL_ENUM_NAME(name) name
#define NL_NORETURN __attribute__((noreturn))
#define NL_EXTERN_C_BEGIN
#define NL_EXTERN_C_END
#endif

#ifndef ZLK_PRINTF
#define ZLK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

NL_EXTERN_C_BEGIN

/* ------------------------------------------------------------------------------------------ */
/* The command-line parser. */

NL_ENUM_TYPE(nlFlagType){
    NL_FT_NONE = 0,
    NL_FT_BOOLVAL = 1,
    NL_FT_INT32VAL = 2,
    NL_FT_INT64VAL = 3,
    NL_FT_UNS32VAL = 4,
    NL_FT_UNS64VAL = 5,
    NL_FT_DOUBLEVAL = 6,
    NL_FT_STRINGVAL = 7,
    NL_FT_STRINGLIST = 8,
    NL_FT_STRINGSLAST = 9,
    NL_FT_PAIRLIST = 10,
    NL_FT_GLOBSTRING = 11,
    NL_FT_FC_BOOLEAN = 12,
    NL_FT_FC_INT32 = 13,
    NL_FT_FC_INT64 = 14,
    NL_FT_FC_UNS32 = 15,
    NL_FT_FC_UNS64 = 16,
    NL_FT_FC_DOUBLE = 17,
    NL_FT_FC_STRING = 18,
    NL_FT_FC_PAIR = 19,
    NL_FT_FC_ARGV = 20,
    NL_FT_FC_ARGVLAST = 21,
    NL_FT_FC_ARGVPAIR = 22,
    NL_FT_FC_ATPAIR = 23,
} NL_ENUM_NAME(nlFlagType);

NL_ENUM_TYPE(nlArgClass){
    NL_AC_NONE = 0,
    NL_AC_BASIC = 1,
    NL_AC_EXT1 = 2,
    NL_AC_EXT2 = 4,
    NL_AC_SIM = 8,
    NL_AC_LIB = 16,
    NL_AC_ALL = 24,
    NL_AC_ENG = 32,
} NL_ENUM_NAME(nlArgClass);

/* Privileges: bit 0 read, bit 1 write, bit 2 execute; the memory model uses the same bits. */
NL_ENUM_TYPE(nlPriv){
    NL_PRIV_NONE = 0,
    NL_PRIV_R = 1,
    NL_PRIV_W = 2,
    NL_PRIV_RW = 3,
    NL_PRIV_X = 4,
    NL_PRIV_RX = 5,
    NL_PRIV_WX = 6,
    NL_PRIV_RWX = 7,
    NL_PRIV_ALIGN = 8,
} NL_ENUM_NAME(nlPriv);

/* The enumerator's name, "???" for any other value. */
const char *nlFlagTypeAsString(uint32_t type);
const char *nlArgClassAsString(uint32_t argClass);
const char *nlPrivAsString(uint32_t priv);

typedef struct argParserS *argParserP;
/* Offered each flag that is not in the table (as written) and each value that no flag precedes;
   returns true when it accepted the argument. */
typedef bool (*argUnknownFn)(const char *text, void *user, uint32_t position);
#ifndef __cplusplus
/* Where a flag's values go: a variable, or the callback of a flag type NL_FT_FC_... (C++ sees
   the same word as a class that converts from either). */
typedef struct argTarget {
    void *address;
} argTarget;
#endif

/* ------------------------------------------------------------------------------------------ */
/* Messages, pools and the save/restore stream. */

typedef void (*iRedirectLineFn)(const char *text, void *user);
typedef void (*iRedirectExitFn)(int status, void *user);
typedef struct messageRedirectS *messageRedirectP;
typedef void (*iExitFn)(void);

typedef struct memoryPoolS *memoryPoolP;
typedef struct memoryAccountS *memoryAccountP;

typedef struct srSaveCxt srSaveCxt;
typedef struct srRestoreCxt srRestoreCxt;
/* Writes a text (count 0) or a value of count bytes; returns false on failure. */
typedef bool (*srWriteFn)(const void *data, uint32_t count, void *handle);
/* Reads one character of a name line (count 0) or a value of count bytes. */
typedef bool (*srReadFn)(void *buffer, uint32_t count, void *handle);

/* ------------------------------------------------------------------------------------------ */
/* Program loading: what a program reader, built in or plug-in, hands over. */

/* What a program reader reports of a file's header. */
typedef struct ofdHeaderInfo {
    uint64_t entry;    /* entry address, load offset included */
    uint32_t fileKind; /* 1 executable, 2 shared object, 0 other */
    uint16_t machine;  /* ELF e_machine (92 reported as 0x8472) */
    uint16_t pad;
    uint32_t endian;   /* 1 little, 2 big */
    uint32_t elfClass; /* 1 32-bit, 2 64-bit, 0 unknown */
    uint64_t phdrCount;
    uint64_t phdrSize;
    uint64_t phdrAddress; /* simulated address of the program headers */
    /* The interpreter path, allocated on the host heap; whoever holds the record frees it. */
    const char *interpreter;
} ofdHeaderInfo;

/* The reader callbacks. Any slot may be NULL, and readers skip NULL slots. Sizes are 64-bit so
   that ranges of 64-bit files stay whole. */
typedef void (*ofdListSectionFn)(const char *name, uint64_t address, uint64_t fileSize,
                                 uint64_t memSize, uint8_t isCode, void *user);
typedef bool (*ofdLoadSectionFn)(const char *name, uint64_t address, const void *bytes,
                                 uint64_t count, uint8_t isCode, void *user);
typedef void (*ofdAddSymbolFn)(const char *name, const char *file, uint64_t value, uint64_t size,
                               uint32_t type, uint32_t binding, void *user);
typedef void (*ofdPrintfFn)(const char *format, ...);
typedef const char *(*ofdMessageFn)(const char *severity, const char *id, const char *format, ...);
typedef void (*ofdSetProtectionFn)(uint64_t low, uint64_t high, uint32_t privileges,
                                   uint8_t isCode);

typedef struct ofdReaderCallbacks {
    ofdListSectionFn listSection;
    ofdLoadSectionFn loadSection;
    ofdAddSymbolFn addSymbol;
    ofdPrintfFn print;
    ofdMessageFn message;
    ofdSetProtectionFn setProtection;
} ofdReaderCallbacks;

NL_EXTERN_C_END

#endif /* PLATFORM_OP_TYPES_H */
