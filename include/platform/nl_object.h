// Platform objects: the common header, the 32 kinds, their records and generated accessors.
//
// Every element of a platform is a record that starts with nlObjectS. The kind of an object is
// one bit of its tag, so a set of kinds is a mask (nlObjectTypeMask, 0 meaning any kind where a
// lookup says so). Each owner keeps one singly linked list per kind of child; appending walks to
// the end of the list and leaves the child's own next link alone, so appending the head of a
// chain appends the whole chain.
#pragma once

#include <stdint.h>

#include "platform/nl_enums.h"

NL_EXTERN_C_BEGIN

typedef struct nlObjectS *nlObjectP;
typedef uint32_t nlObjectTypeMask;
struct nlRootDataS;

#define NL_EACH_KIND(K, U) typedef struct nl##K##S *nl##K##P;
#include "platform/nl_each_kind.inc"

// Kind indices in tag order, and the tags themselves.
enum nlKindIndexE {
#define NL_EACH_KIND(K, U) NL_KIND_INDEX_##U,
#include "platform/nl_each_kind.inc"
    NL_KIND_COUNT
};
// C keeps enumerators within int: the tag of bit 31 reads as INT_MIN there, 0x80000000 as a
// uint32_t.
#ifdef __cplusplus
#define NL_KIND_TAG(index) (1u << (index))
enum nlKindTagE : uint32_t {
#else
#define NL_KIND_TAG(index) ((int)(1u << (index)))
enum nlKindTagE {
#endif
#define NL_EACH_KIND(K, U) NL_OBJ_##U = NL_KIND_TAG(NL_KIND_INDEX_##U),
#include "platform/nl_each_kind.inc"
};

#ifdef __cplusplus
// The kind index of a tag, or -1 when the tag is not exactly one bit.
inline int nlKindIndex(uint32_t tag) { return tag && !(tag & (tag - 1)) ? __builtin_ctz(tag) : -1; }

struct nlObjectS {
    uint32_t tag;          // exactly one bit: the kind
    nlObjectP next;        // next sibling in the owner's list of this kind
    nlModuleP rootModule;  // root module of the platform (a root module points to itself)
    void *classCookie;     // belongs to the user of the interface
    nlObjectP parent;      // owner; NULL only for the holder of all root modules
};

// Value area of a formal: its default and range (minimum equal to maximum means no range).
typedef struct nlFormalValueS {
    union {
        bool boolDefault;
        struct { int32_t dflt, min, max; } i32;
        struct { uint32_t dflt, min, max; } u32;
        struct { int64_t dflt, min, max; } i64;
        struct { uint64_t dflt, min, max; } u64;
        struct { double dflt, min, max; } dbl;
        struct { char *dflt; uint32_t maxLength; } str;
        struct { nlFormalEnumP values; nlFormalEnumP dflt; } enm;
    };
} nlFormalValue;

// Value of a parameter, by its type; enumResolved is the number an enumeration name resolved to.
typedef struct nlParamValueS {
    union {
        bool b;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double d;
        char *s;       // string, or an enumeration's value name
        uint32_t endian;
        void *ptr;
    };
    uint32_t enumResolved;
} nlParamValue;

// The records. Every kind derives from the header, so a kind pointer converts to nlObjectP.
#define NL_KIND(K, U) struct nl##K##S : nlObjectS {
#define NL_KIND_END(K) };
#define NL_STR(K, m, F) char *m;
#define NL_VAL(K, m, F, T) T m;
#define NL_BOOL(K, m, F) uint8_t m;
#define NL_REF(K, m, F, C) nl##C##P m;
#define NL_LIST(K, m, C) nlObjectP m;
#define NL_TLIST(K, m, C) nlObjectP m; nlObjectP *m##Tail; void *m##Names;
#define NL_CHAIN(K, m, F, C) nl##C##P m;
#define NL_RAW(K, m, T) T m;
#include "platform/nl_fields.def"
#include "platform/nl_fields_undef.inc"
#endif // the records: C sees the kinds as handles only

// Accessors. Every kind has NewObject, Old, GetNext, a checked cast and the header accessors;
// then one family per field. They check nothing: the object must be of the kind named.
#define NL_KIND(K, U)                                                                              \
    nl##K##P nl##K##NewObject(void);                                                               \
    void nl##K##Old(nl##K##P object);                                                              \
    nl##K##P nl##K##GetNext(nl##K##P object);                                                      \
    nl##K##P nlCast##K(nlObjectP object);                                                          \
    nlObjectP nl##K##GetParent(nl##K##P object);                                                   \
    void nl##K##SetParent(nl##K##P object, nlObjectP parent);                                      \
    nlModuleP nl##K##GetRootModule(nl##K##P object);                                               \
    void nl##K##SetRootModule(nl##K##P object, nlModuleP root);
#define NL_KIND_END(K)
#define NL_STR(K, m, F)                                                                            \
    const char *nl##K##Get##F(nl##K##P object);                                                    \
    const char *nl##K##Set##F(nl##K##P object, const char *text);
#define NL_VAL(K, m, F, T)                                                                         \
    T nl##K##Get##F(nl##K##P object);                                                              \
    void nl##K##Set##F(nl##K##P object, T value);
#define NL_BOOL(K, m, F)                                                                           \
    bool nl##K##Get##F(nl##K##P object);                                                           \
    void nl##K##Set##F(nl##K##P object, bool value);
#define NL_REF(K, m, F, C)                                                                         \
    nl##C##P nl##K##Get##F(nl##K##P object);                                                       \
    void nl##K##Set##F(nl##K##P object, nl##C##P value);
#define NL_LIST(K, m, C)                                                                           \
    nl##C##P nl##K##Get##C##N(nl##K##P object);                                                    \
    void nl##K##Add##C(nl##K##P object, nl##C##P child);
#define NL_TLIST(K, m, C)                                                                          \
    NL_LIST(K, m, C)                                                                               \
    nl##C##P nl##K##Find##C##BySymbol(nl##K##P object, const char *name);
#define NL_CHAIN(K, m, F, C)                                                                       \
    nl##C##P nl##K##Get##F(nl##K##P object);                                                       \
    void nl##K##Set##F(nl##K##P object, nl##C##P head);                                            \
    nl##C##P nl##K##Get##C##N(nl##K##P object);
#define NL_RAW(K, m, T)
#include "platform/nl_fields.def"
#include "platform/nl_fields_undef.inc"

// Generic operations on an object of any kind.
uint32_t opiObjectType(nlObjectP object);              // the tag; 0 for NULL
const char *nlObjectTypeString(nlObjectP object);      // "BUS", ...; "NIL" for NULL, "???"
void *opiObjectClass(nlObjectP object);
void opiObjectClassSet(nlObjectP object, void *cookie);
nlObjectP nlObjectParent(nlObjectP object);            // the header's parent, unchecked
nlModuleP opiObjectRootModule(nlObjectP object);
void nlModuleChildRemove(nlModuleP parent, nlModuleP child);

// Binds a parameter list to its owner; a list already bound elsewhere is fatal (OP_PUE, OP_PLUE).
void nlParamParentSet(nlParamP list, nlObjectP owner, nlModuleP rootModule);

typedef void (*nlCommandIterFn)(nlCommandP command, void *user);
// The processor's commands, then those of each of its elaborated extensions.
void nlProcessorCmdIterAll(nlProcessorP processor, nlCommandIterFn callback, void *user);

NL_EXTERN_C_END
