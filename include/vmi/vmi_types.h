/*
 * Basic types of the model interface: the scalar names models use, the opaque handles the engine
 * hands out, register descriptors, the operation codes of the morph-time interface and the
 * callback types that models give to the engine. Models are compiled apart from the engine, so
 * every enumeration value and record layout here is part of interface version "7.48.0".
 */
#ifndef VMI_TYPES_H
#define VMI_TYPES_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define VMI_EXTERN_C extern "C"
#define VMI_BEGIN_DECLS extern "C" {
#define VMI_END_DECLS }
#define VMI_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VMI_EXTERN_C
#define VMI_BEGIN_DECLS
#define VMI_END_DECLS
/* C99 has no static assertion: an array of negative size stops the compilation instead. Every
   assertion that holds declares the same array, which C lets a program declare again. */
#define VMI_STATIC_ASSERT(c, m) extern char vmiStaticAssertion[(c) ? 1 : -1]
#endif

#define VMI_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define VMI_NORETURN __attribute__((noreturn))

/* The interface version every model of this engine is built against. */
#define VMI_VERSION "7.48.0"

typedef uint8_t Uns8;
typedef uint16_t Uns16;
typedef uint32_t Uns32;
typedef uint64_t Uns64;
typedef int8_t Int8;
typedef int16_t Int16;
typedef int32_t Int32;
typedef int64_t Int64;
typedef float Flt32;
typedef double Flt64;
typedef bool Bool;
typedef Uns64 Addr;
typedef Int64 Offset;

/* Opaque handles. Where the engine has a record behind a handle, the handle names it, so that
   engine code passes handles on without conversions. */
typedef struct vmiProcessorS *vmiProcessorP;
typedef struct memDomain *memDomainP, **memDomainPP;
typedef struct memRegion *memRegionP, **memRegionPP;
typedef struct memoryAccountS *vmiMemAccountP;
typedef struct pcSchedRoot *vmiSchedRootP;
typedef struct nmiLabel *vmiLabelP;
typedef struct vmiModelTimerS *vmiModelTimerP;
typedef struct vmiQuantumTimerS *vmiQuantumTimerP;
typedef struct vmiosObjectS *vmiosObjectP;
typedef const struct vmiRegInfoS *vmiRegInfoCP;
typedef const struct vmiRegGroupS *vmiRegGroupCP;
typedef const struct vmiModeInfoS *vmiModeInfoCP;
typedef const struct vmiExceptionInfoS *vmiExceptionInfoCP;
typedef struct dvObjectS *vmiViewObjectP;
typedef struct dvEventS *vmiViewEventP;
typedef struct dvActionS *vmiViewActionP;
typedef struct vmiDocNodeS *vmiDocNodeP;
typedef struct vmiSharedDataS *vmiSharedDataHandleP;
typedef struct rangeTableS *vmiRangeTableP, **vmiRangeTablePP;
typedef struct rangeEntryS *vmiRangeEntryP;
typedef const struct vmiSymbolFileS *vmiSymbolFileCP;
typedef const struct vmiSymbolS *vmiSymbolCP;
typedef const struct vmiFileLineS *vmiFileLineCP;
typedef struct vmiConnInputS *vmiConnInputP;
typedef struct vmiConnOutputS *vmiConnOutputP;
typedef struct vmiCommandS *vmiCommandP;
typedef struct cmdArgS *vmiCommandArgP;
typedef struct srSaveCxt *vmiSaveContextP;
typedef struct srRestoreCxt *vmiRestoreContextP;
typedef struct vmiWatchHandleS *vmiWatchHandleP;
typedef struct vmidDecodeTableS *vmidDecodeTableP;
typedef struct vmimmcComponentS *vmimmcComponentP;
typedef struct vmimmcPortS *vmimmcPortP;
typedef const struct vmiFPConfigS *vmiFPConfigCP;
typedef const struct vmiFPOpDescS *vmiFPOpDescCP;
typedef struct vmiInstructionAttrsS *vmiInstructionAttrsP;
typedef struct vmiHTTPChannelS *vmiHTTPChannelP;
typedef const struct memMRUStateTableS *memMRUStateTableCP;
typedef struct vmiBusPortS *vmiBusPortP;
typedef struct vmiNetPortS *vmiNetPortP;
typedef struct vmiFifoPortS *vmiFifoPortP;

/* A simulated register named by its byte offset from the processor handle and a kind word:
   bits 8-9 the kind (1 a register in the processor state), bit 12 a core temporary, bits 0-7
   base keys and bits 16-31 a size field. Passed and returned by value. */
typedef struct vmiReg {
    Int64 offset;
    Uns64 info;
} vmiReg;

#define VMI_REG_KIND_SHIFT 8
#define VMI_REG_KIND_MASK 0x300ULL
#define VMI_REG_KIND_REG 0x100ULL
#define VMI_REG_KIND_FUNCRESULT 0x300ULL
#define VMI_REG_TEMP 0x1000ULL

static inline vmiReg vmiRegMake(Int64 offset, Uns64 info) {
    vmiReg r;
    r.offset = offset;
    r.info = info;
    return r;
}
/* No register: a destination that is dropped, a source that reads 0. */
#define VMI_NOREG vmiRegMake(0, 0)
/* The result of the last called function. */
#define VMI_FUNCRESULT vmiRegMake(0, VMI_REG_KIND_FUNCRESULT)

/* Flag registers of an integer operation: carry in, then the outputs, then a negate mask with
   one bit per output flag (store it inverted). */
typedef struct vmiFlags {
    vmiReg carryIn;
    vmiReg carryOut;
    vmiReg parityOut;
    vmiReg zeroOut;
    vmiReg signOut;
    vmiReg overflowOut;
    Uns32 negate;
} vmiFlags;
typedef const vmiFlags *vmiFlagsCP;

typedef enum vmiBinop {
    vmi_ADD, vmi_ADC, vmi_SUB, vmi_SBB, vmi_RSBB, vmi_RSUB, vmi_IMUL, vmi_MUL, vmi_IDIV, vmi_DIV,
    vmi_IREM, vmi_REM, vmi_CMP, vmi_ADDSQ, vmi_ADCSQ, vmi_SUBSQ, vmi_SBBSQ, vmi_RSUBSQ, vmi_RSBBSQ,
    vmi_ADDUQ, vmi_ADCUQ, vmi_SUBUQ, vmi_SBBUQ, vmi_RSUBUQ, vmi_RSBBUQ, vmi_ADDSH, vmi_SUBSH,
    vmi_RSUBSH, vmi_ADDUH, vmi_SUBUH, vmi_RSUBUH, vmi_ADDSHR, vmi_SUBSHR, vmi_RSUBSHR, vmi_ADDUHR,
    vmi_SUBUHR, vmi_RSUBUHR, vmi_OR, vmi_AND, vmi_XOR, vmi_ORN, vmi_ANDN, vmi_XORN, vmi_NOR,
    vmi_NAND, vmi_XNOR, vmi_ROL, vmi_ROR, vmi_RCL, vmi_RCR, vmi_SHL, vmi_SHR, vmi_SAR, vmi_SHLSQ,
    vmi_SHLUQ, vmi_SHRR, vmi_SARR, vmi_IMIN, vmi_MIN, vmi_IMAX, vmi_MAX, vmi_IMULSU, vmi_IMULUS,
    vmi_PMUL, vmi_AESENC1, vmi_AESENC1L, vmi_AESDEC1, vmi_AESDEC1L, vmi_AESENC2, vmi_AESENC2L,
    vmi_AESDEC2, vmi_AESDEC2L
} vmiBinop;

typedef enum vmiUnop {
    vmi_MOV, vmi_SWP, vmi_NEG, vmi_ABS, vmi_NEGSQ, vmi_ABSSQ, vmi_NOT, vmi_RBIT, vmi_CNTZ, vmi_CNTO,
    vmi_CLS, vmi_CLZ, vmi_CLO, vmi_CTZ, vmi_CTO, vmi_BSFZ, vmi_BSFO, vmi_BSRZ, vmi_BSRO, vmi_AESMC,
    vmi_AESIMC
} vmiUnop;

typedef enum vmiCondition {
    vmi_COND_O, vmi_COND_NO, vmi_COND_B, vmi_COND_NB, vmi_COND_Z, vmi_COND_NZ, vmi_COND_BE,
    vmi_COND_NBE, vmi_COND_S, vmi_COND_NS, vmi_COND_P, vmi_COND_NP, vmi_COND_L, vmi_COND_NL,
    vmi_COND_LE, vmi_COND_NLE
} vmiCondition;

typedef enum vmiBitop { vmi_BT, vmi_BTR, vmi_BTS, vmi_BTC } vmiBitop;

/* Checks of the indexed vector moves. */
typedef enum vmiVCheck { vmi_VCHECK_NONE, vmi_VCHECK_EQ0, vmi_VCHECK_LE0 } vmiVCheck;

/* Floating-point types: class in bits 12-15, width in bits 0-11 (bit 0 marks bfloat16). */
typedef enum vmiFType {
    vmi_FT_16_IEEE_754 = 0x1010,
    vmi_FT_BFLOAT16 = 0x1011,
    vmi_FT_32_IEEE_754 = 0x1020,
    vmi_FT_64_IEEE_754 = 0x1040,
    vmi_FT_32_X87 = 0x2020,
    vmi_FT_64_X87 = 0x2040,
    vmi_FT_80_X87 = 0x2050,
    vmi_FT_8_INT = 0x3008,
    vmi_FT_16_INT = 0x3010,
    vmi_FT_32_INT = 0x3020,
    vmi_FT_64_INT = 0x3040,
    vmi_FT_8_UNS = 0x4008,
    vmi_FT_16_UNS = 0x4010,
    vmi_FT_32_UNS = 0x4020,
    vmi_FT_64_UNS = 0x4040
} vmiFType;

typedef enum vmiFPRC {
    vmi_FPR_NEAREST, vmi_FPR_NEG_INF, vmi_FPR_POS_INF, vmi_FPR_ZERO, vmi_FPR_AWAY, vmi_FPR_ODD,
    vmi_FPR_CURRENT
} vmiFPRC;

typedef enum vmiFUnop {
    vmi_FMOV, vmi_FABS, vmi_FQABS, vmi_FNEG, vmi_FQNEG, vmi_FRECIP, vmi_FSQRT, vmi_FRSQRT,
    vmi_FCEIL, vmi_FFLOOR, vmi_FNEAREST, vmi_FTRUNC, vmi_FROUNDC, vmi_FAWAY, vmi_FSIN, vmi_FCOS,
    vmi_FLOG2, vmi_FUNUD
} vmiFUnop;

typedef enum vmiFBinop {
    vmi_FADD, vmi_FSUB, vmi_FMUL, vmi_FDIV, vmi_FMIN, vmi_FMAX, vmi_FSCALEF, vmi_FSCALEI,
    vmi_FQCMPEQ, vmi_FQCMPNEQ, vmi_FQCMPLT, vmi_FQCMPNLT, vmi_FQCMPLE, vmi_FQCMPNLE, vmi_FQCMPGT,
    vmi_FQCMPNGT, vmi_FQCMPGE, vmi_FQCMPNGE, vmi_FQCMPOR, vmi_FQCMPNOR, vmi_FSCMPEQ, vmi_FSCMPNEQ,
    vmi_FSCMPLT, vmi_FSCMPNLT, vmi_FSCMPLE, vmi_FSCMPNLE, vmi_FSCMPGT, vmi_FSCMPNGT, vmi_FSCMPGE,
    vmi_FSCMPNGE, vmi_FSCMPOR, vmi_FSCMPNOR, vmi_FBINUD
} vmiFBinop;

typedef enum vmiFTernop {
    vmi_FMADD, vmi_FMSUB, vmi_FNMADD, vmi_FNMSUB, vmi_FMSUBR, vmi_FMADDH, vmi_FMSUBH, vmi_FMSUBRH,
    vmi_FTERNUD
} vmiFTernop;

/* Result values of the plain floating-point comparisons. */
#define VMI_FCMP_UNORDERED 1
#define VMI_FCMP_EQUAL 2
#define VMI_FCMP_LESS 4
#define VMI_FCMP_GREATER 8

/* Jump hints: bit 0 a call, bit 1 a return; further bits pass unchanged. */
typedef Uns32 vmiJumpHint;
#define vmi_JH_NONE 0u
#define vmi_JH_CALL 1u
#define vmi_JH_RETURN 2u

/* Attributes of a called run-time function. */
typedef Uns32 vmiCallAttrs;
#define VMCA_NA 0u
#define VMCA_PURE 1u
#define VMCA_EXCEPTION 2u

/* Usage of a register passed by pointer to a called function. */
typedef enum vmiPRegUsage { VPRAU_R = 1, VPRAU_W = 2, VPRAU_RW = 3 } vmiPRegUsage;

typedef Uns64 vmiInstructionClass;
typedef Uns32 vmiInstructionCondition;

/* Memory accesses. */
typedef enum vmiEndian { VMI_ENDIAN_LITTLE, VMI_ENDIAN_BIG } vmiEndian;
typedef Uns32 vmiConstraint; /* bit 0: check alignment */
#define VMI_CONSTRAINT_NONE 0u
#define VMI_CONSTRAINT_ALIGNED 1u
typedef Uns32 vmiAccessAttrs; /* bit 0: a real simulated access that may raise exceptions */
#define VMI_AA_ARTEFACT 0u
#define VMI_AA_PROCESSOR 1u
#define VMI_AA_FETCH 2u
/* Given only to the privilege-exception callbacks of a processor whose exceptions are not
   simulated: the processor's own access, whose bit 0 the engine cleared so that the model raises
   nothing. An access without bits 0 and 2 is an artefact one (a debugger's or the simulator's). */
#define VMI_AA_UNSIMULATED 4u
typedef Uns32 vmiPriv; /* bit 0 read, 1 write, 2 execute */
#define VMI_PRIV_NONE 0u
#define VMI_PRIV_R 1u
#define VMI_PRIV_W 2u
#define VMI_PRIV_X 4u
#define VMI_PRIV_RWX 7u
typedef enum vmiPrivAction { VMI_PRIV_SET, VMI_PRIV_ADD, VMI_PRIV_SUB } vmiPrivAction;
typedef enum vmiMapped { VMI_MAP_NONE, VMI_MAP_PART, VMI_MAP_FULL } vmiMapped;
typedef Uns32 vmiAccessKind; /* 1 read, 2 write */

/* Host file services of intercept libraries. */
typedef struct vmiosStatBuf {
    Uns32 mode;
    Uns64 size;
    Uns32 blksize;
    Uns32 blocks;
    Uns32 atime;
    Uns32 mtime;
    Uns32 ctime;
} vmiosStatBuf, *vmiosStatBufP;
VMI_STATIC_ASSERT(offsetof(vmiosStatBuf, size) == 8, "status record layout");
VMI_STATIC_ASSERT(offsetof(vmiosStatBuf, blksize) == 16, "status record layout");
VMI_STATIC_ASSERT(offsetof(vmiosStatBuf, atime) == 24, "status record layout");
VMI_STATIC_ASSERT(offsetof(vmiosStatBuf, ctime) == 32, "status record layout");

typedef struct vmiosTimeBuf {
    Uns32 sec;
    Uns32 usec;
} vmiosTimeBuf, *vmiosTimeBufP;

/* Library-facing open flags. */
#define VMIOS_O_RDONLY 0x0
#define VMIOS_O_WRONLY 0x1
#define VMIOS_O_RDWR 0x2
#define VMIOS_O_APPEND 0x8
#define VMIOS_O_CREAT 0x200
#define VMIOS_O_TRUNC 0x400

/* Types of the values of view objects (a value callback answers VMI_VVT_NOSPACE, having
   stored the size it needs, when the buffer is too small). */
typedef enum vmiViewValueType {
    VMI_VVT_NOSPACE = -1, VMI_VVT_NONE = 0, VMI_VVT_BOOL = 1, VMI_VVT_CHAR = 2, VMI_VVT_UCHAR = 3,
    VMI_VVT_SINT8 = 4, VMI_VVT_UNS8 = 5, VMI_VVT_SINT16 = 6, VMI_VVT_UNS16 = 7,
    VMI_VVT_SINT32 = 8, VMI_VVT_UNS32 = 9, VMI_VVT_SINT64 = 10, VMI_VVT_UNS64 = 11,
    VMI_VVT_ADDR = 12, VMI_VVT_DOUBLE = 13, VMI_VVT_STRING = 14, VMI_VVT_MULTILINE = 15
} vmiViewValueType;

/* Arguments of model commands. */
typedef enum vmiCommandArgType {
    VMI_CA_BOOL = 1, VMI_CA_INT32 = 2, VMI_CA_INT64 = 3, VMI_CA_UNS32 = 4, VMI_CA_UNS64 = 5,
    VMI_CA_DOUBLE = 6, VMI_CA_STRING = 7, VMI_CA_ENUM = 8, VMI_CA_ENDIAN = 9, VMI_CA_PTR = 10
} vmiCommandArgType;

/* One parsed argument as a parsed command receives it. */
typedef struct vmiCommandArgValue {
    const char *name;
    Uns32 type; /* vmiCommandArgType */
    Uns8 given;
    Uns8 changed;
    union {
        Bool b;
        Int32 i32;
        Int64 i64;
        Uns32 u32; /* also enumeration and endian values */
        Uns64 u64;
        Flt64 d;
        const char *s;
        void *p;
    } value;
} vmiCommandArgValue, *vmiCommandArgValueP;
VMI_STATIC_ASSERT(sizeof(vmiCommandArgValue) == 24, "parsed argument layout");
VMI_STATIC_ASSERT(offsetof(vmiCommandArgValue, value) == 16, "parsed argument layout");

/* Callbacks that models hand to the engine. */
typedef void (*vmiCallFn)(void);
typedef void (*vmiPostSlotFn)(vmiProcessorP processor);
typedef void (*vmiICountFn)(vmiProcessorP processor, vmiModelTimerP timer, Uns32 iCount,
                            void *userData);
typedef void (*vmiQuantumTimerFn)(vmiProcessorP processor, void *userData);
/* A PC callback is called with its user data first, then the processor and the address reached. */
typedef void (*vmiPCCallbackFn)(void *userData, vmiProcessorP processor, Addr address);
typedef void (*vmiMemWatchFn)(vmiProcessorP processor, memDomainP domain, Addr address,
                              Uns32 bytes, const void *value, void *userData, Addr va);
typedef void (*vmiMemReadFn)(vmiProcessorP processor, Addr address, Uns32 bytes, void *value,
                             void *userData, Addr va, Bool isFetch, Uns32 attrs);
typedef void (*vmiMemWriteFn)(vmiProcessorP processor, Addr address, Uns32 bytes,
                              const void *value, void *userData, Addr va, Uns32 attrs);
typedef void (*vmiNetChangeFn)(void *userData, Uns64 value);
typedef Bool (*vmiSMPIterFn)(vmiProcessorP processor, void *userData);
typedef void (*vmiBranchNotifierFn)(vmiProcessorP processor, Addr previousPC, Addr newPC,
                                    Uns32 kind, void *userData);
typedef void (*vmiRegChangeFn)(vmiProcessorP processor, vmiRegInfoCP reg, Addr pc,
                               const void *oldValue, const void *newValue, void *userData);
typedef const char *(*vmiCommandFn)(vmiProcessorP processor, Int32 argc, const char *argv[]);
typedef const char *(*vmiCommandParseFn)(vmiProcessorP processor, Uns32 argc,
                                         vmiCommandArgValueP values);
typedef const char *(*vmiosCommandFn)(vmiProcessorP processor, vmiosObjectP object, Int32 argc,
                                      const char *argv[]);
typedef const char *(*vmiosCommandParseFn)(vmiProcessorP processor, vmiosObjectP object,
                                           Uns32 argc, vmiCommandArgValueP values);
typedef const char *(*vmimmcCommandFn)(vmimmcComponentP component, Int32 argc,
                                       const char *argv[]);
typedef const char *(*vmimmcCommandParseFn)(vmimmcComponentP component, Uns32 argc,
                                            vmiCommandArgValueP values);
typedef void (*vmiosInterceptNotifierFn)(vmiProcessorP processor, vmiosObjectP object,
                                         const char *name, void *userData);
typedef Int32 (*vmiViewValueFn)(vmiViewObjectP object, void *userData, void *buffer,
                                Uns32 *bufferSize);
typedef Int32 (*vmiViewActionFn)(void *userData);
typedef void (*vmiViewEventListenerFn)(vmiViewEventP event, void *userData);
typedef void (*vmiViewObjectNotifyFn)(vmiViewObjectP object, void *userData, Bool deleting);
typedef void (*vmiViewEventNotifyFn)(vmiViewEventP event, void *userData, Bool deleting);
typedef void (*vmiSharedDataListenerFn)(void *userData, Uns32 *result, Uns32 id, Uns64 value);
typedef void (*vmiConnUpdateFn)(vmiProcessorP processor, void *userData);
typedef void (*vmiHTTPGetFn)(vmiHTTPChannelP channel, const char *request, void *userData);
typedef void (*vmiHTTPPostFn)(vmiHTTPChannelP channel, const char *request, void *userData);

/* FIFO connection status: six 32-bit values in host order. */
typedef struct vmiConnInfo {
    Uns32 width;
    Uns32 depth;
    Uns32 entries;
    Uns32 getsWaiting;
    Uns32 putsWaiting;
    Uns32 flags;
} vmiConnInfo, *vmiConnInfoP;

#endif /* VMI_TYPES_H */
