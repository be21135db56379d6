// Parameters: named values given to platform objects, and the resolution of a formal's value.
//
// A parameter list starts with a cursor (a Param of type NL_PARAM_NONE without name); new
// elements go directly after it. A formal's value comes, in this order, from an override (the
// command line or a control file), from a parameter on the object or on an enclosing object (the
// outermost one that names it wins), or from the formal's default. Value errors are reported
// (once per formal) and the value falls back; a value outside a formal's limits ends the run
// before anything uses it.
#pragma once

#include <stdint.h>

#include "platform/nl_object.h"

NL_EXTERN_C_BEGIN

// Setting one element; a NULL list starts a new one. Each returns the list.
nlParamP opiParamBoolSet(nlParamP list, const char *name, bool value);
nlParamP opiParamInt32Set(nlParamP list, const char *name, int32_t value);
nlParamP opiParamInt64Set(nlParamP list, const char *name, int64_t value);
nlParamP opiParamUns32Set(nlParamP list, const char *name, uint32_t value);
nlParamP opiParamUns64Set(nlParamP list, const char *name, uint64_t value);
nlParamP opiParamDoubleSet(nlParamP list, const char *name, double value);
nlParamP opiParamStringSet(nlParamP list, const char *name, const char *value);
nlParamP opiParamEnumSet(nlParamP list, const char *name, const char *value);
nlParamP opiParamEndianSet(nlParamP list, const char *name, uint32_t value);
nlParamP opiParamPtrSet(nlParamP list, const char *name, void *value);

// The same on the object's own list (the holder of all roots for NULL). A name "child/..." on a
// module whose child module already exists is reported (OP_PTL) and set all the same.
void opiParamBoolOverride(nlObjectP object, const char *name, bool value);
void opiParamInt32Override(nlObjectP object, const char *name, int32_t value);
void opiParamInt64Override(nlObjectP object, const char *name, int64_t value);
void opiParamUns32Override(nlObjectP object, const char *name, uint32_t value);
void opiParamUns64Override(nlObjectP object, const char *name, uint64_t value);
void opiParamDoubleOverride(nlObjectP object, const char *name, double value);
void opiParamStringOverride(nlObjectP object, const char *name, const char *value);
void opiParamEnumOverride(nlObjectP object, const char *name, const char *value);
void opiParamEndianOverride(nlObjectP object, const char *name, uint32_t value);
void opiParamPtrOverride(nlObjectP object, const char *name, void *value);

// An entry of an array given to opiParamListFromArray (24 bytes; the array ends at a NULL name).
typedef struct nlParamArrayEntryS {
    const char *name;
    uint32_t type; // nlParamType
    uint32_t reserved;
    union {
        bool b;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double d;
        void *ptr;
    } value;
} nlParamArrayEntry;
VMI_STATIC_ASSERT(sizeof(nlParamArrayEntry) == 24, "parameter array entry");

// A list of the array's boolean, numeric, endian and pointer entries; NULL for a NULL array.
nlParamP opiParamListFromArray(const nlParamArrayEntry *array);
nlParamP opiParamVoid(void);
// Frees one element with its text.
void nlParamFree(nlParamP param);
// A detached duplicate of one element.
nlParamP nlParamCopy(nlParamP param);

// The resolved value of the object's formal of that name. *wasSet (when given) tells whether an
// override or a parameter supplied a legal value.
bool opiObjectParamBoolValue(nlObjectP object, const char *name, bool *wasSet);
int32_t opiObjectParamInt32Value(nlObjectP object, const char *name, bool *wasSet);
int64_t opiObjectParamInt64Value(nlObjectP object, const char *name, bool *wasSet);
uint32_t opiObjectParamUns32Value(nlObjectP object, const char *name, bool *wasSet);
uint64_t opiObjectParamUns64Value(nlObjectP object, const char *name, bool *wasSet);
double opiObjectParamDoubleValue(nlObjectP object, const char *name, bool *wasSet);
uint32_t opiObjectParamEnumValue(nlObjectP object, const char *name, bool *wasSet);
uint32_t opiObjectParamEndianValue(nlObjectP object, const char *name, bool *wasSet);
void *opiObjectParamPtrValue(nlObjectP object, const char *name, bool *wasSet);
// The value of a formal of any type as text, or NULL (also for a string longer than allowed).
const char *opiObjectParamStringValue(nlObjectP object, const char *name);

// The formal's value on its owner, as text.
const char *nlParamFormalValue(nlFormalP formal);
// Where the value comes from: NL_PARAM_OVERRIDE, NL_PARAM_PLATFORM or NL_PARAM_DEFAULT, and
// "override", "platform" or "default".
uint32_t opiFormalValueOrigin(nlFormalP formal);
const char *opiFormalValueOriginString(nlFormalP formal);

// Plain reads of parameters. The text form of a value lives in one buffer that the next call
// overwrites; reading it marks the parameter used, as does opiParamPtrValue.
const char *opiParamName(nlParamP param);
uint32_t opiParamType(nlParamP param);
const char *opiParamTypeString(nlParamP param);
void *opiParamPtrValue(nlParamP param);
const char *paramStringValue(nlParamP param);

// "Boolean", "Uns32", ... for users; "a boolean", "an Uns32", ... in messages.
const char *nlParamTypeAsUserString(uint32_t type);
const char *nlParamTypePhrase(uint32_t type);

// The end-of-construction checks: every formal evaluated once, so that illegal overrides and
// values of formals that nobody read are reported; then every parameter that matched no formal
// (names beginning with '_' excepted). Each covers the module's objects and its sub-modules.
void nlModuleParameterCheckFormals(nlModuleP module);
void nlModuleParameterCheckUsed(nlModuleP module);

// Settings of a platform's root module from its legacy-interface formal "olmmode".
bool nlObjectModeIsOLM(nlObjectP object);
bool nlObjectModeIsOP(nlObjectP object);
NL_EXTERN_C_END
