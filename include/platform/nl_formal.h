// Formals: the declared parameters of platform objects, with type, description, group, default
// and limits, and the copying of loaded models' parameter specifications into formals and of
// resolved values into the models' parameter blocks.
//
// A formal belongs to one object; a second formal of the same name on it is fatal (OP_MF). Limits
// are kept only when minimum and maximum differ, and then the default must lie between them
// (OP_FBI). Formals made with a group name join that group of their object, made on first use.
#pragma once

#include <stdint.h>

#include "platform/nl_object.h"
#include "vmi/vmi_param_spec.h"

NL_EXTERN_C_BEGIN

nlFormalP nlObjectFormalBoolNew(nlObjectP object, const char *name, const char *description,
                                const char *group, bool dflt, bool system);
nlFormalP nlObjectFormalInt32New(nlObjectP object, const char *name, const char *description,
                                 const char *group, int32_t dflt, int32_t min, int32_t max,
                                 bool system);
nlFormalP nlObjectFormalUns32New(nlObjectP object, const char *name, const char *description,
                                 const char *group, uint32_t dflt, uint32_t min, uint32_t max,
                                 bool system);
nlFormalP nlObjectFormalInt64New(nlObjectP object, const char *name, const char *description,
                                 const char *group, int64_t dflt, int64_t min, int64_t max,
                                 bool system);
nlFormalP nlObjectFormalUns64New(nlObjectP object, const char *name, const char *description,
                                 const char *group, uint64_t dflt, uint64_t min, uint64_t max,
                                 bool system);
nlFormalP nlObjectFormalDoubleNew(nlObjectP object, const char *name, const char *description,
                                  const char *group, bool system, double dflt, double min,
                                  double max);
// maxLength 0: any length.
nlFormalP nlObjectFormalStringNew(nlObjectP object, const char *name, const char *description,
                                  const char *group, const char *dflt, uint32_t maxLength,
                                  bool system);
nlFormalP nlObjectFormalEnumNew(nlObjectP object, const char *name, const char *description,
                                const char *group, bool system);
nlFormalP nlObjectFormalEndianNew(nlObjectP object, const char *name, const char *description,
                                  const char *group, bool system);
nlFormalP nlObjectFormalPtrNew(nlObjectP object, const char *name, const char *description,
                               const char *group, bool system);

// Appends a legal value to an enumerated formal.
nlFormalEnumP nlFormalEnumValueNew(nlFormalP formal, const char *name, uint32_t value,
                                   const char *description);
// The value must be one of the formal's own; the formal must be enumerated.
void nlObjectFormalEnumSetDefault(nlFormalP formal, nlFormalEnumP value);

// One model formal from a model's specification (NULL for a type the platform does not know).
nlFormalP nlObjectCopyFormal(nlObjectP object, const vmiParamSpec *spec, bool withGroup);
// The formals of a processor model: the pre-parameter specifications on the first pass (without
// groups), the full specifications on the second.
void nlProcessorCopyFormals(nlProcessorP processor, void *vmiProc, void *parameterBlock,
                            bool firstPass);
// The formals of an intercept library elaborated on a processor or peripheral.
void nlExtElabCopyFormals(nlExtElabP extElab, void *vmiProc, void *library);
// The formals of a memory-model component.
void nlMMCCopyFormals(nlMMCP mmc, void *component);

// Resolves every model formal of the object and stores it in the model's parameter block.
void nlObjectFillParameterValueTable(nlObjectP object, void *parameterBlock);
// Frees one formal with its values (it must already be off its owner's list).
void nlFormalFree(nlFormalP formal);
// Removes and frees every model formal of the object; its system formals stay in their order.
void nlObjectDestroyModelFormals(nlObjectP object);

// The object's formal of exactly this name: on a Processor its own, then those of enclosing
// processors, then its ProcRoot's; on a ProcRoot its own, then its first Processor's.
nlFormalP opiObjectFormalByName(nlObjectP object, const char *name);

// Plain reads of formals.
const char *opiFormalDescription(nlFormalP formal);
uint32_t opiFormalType(nlFormalP formal);
const char *opiFormalTypeString(nlFormalP formal);
bool opiFormalSystem(nlFormalP formal);
nlFormalGroupP opiFormalGroup(nlFormalP formal);
const char *opiFormalGroupName(nlFormalGroupP group);
const char *opiFormalGroupDescription(nlFormalGroupP group);
nlFormalGroupP opiObjectFormalGroupNext(nlObjectP object, nlFormalGroupP previous);
// The values of an enumerated formal (NULL for other types); the default value, else the first.
nlFormalEnumP opiFormalEnumNext(nlFormalP formal, nlFormalEnumP previous);
nlFormalEnumP opiFormalEnumDefault(nlFormalP formal);
// Minimum, maximum and default; false (nothing written) for a formal of another type.
bool opiFormalInt32Limits(nlFormalP formal, int32_t *min, int32_t *max, int32_t *dflt);
bool opiFormalInt64Limits(nlFormalP formal, int64_t *min, int64_t *max, int64_t *dflt);
bool opiFormalUns32Limits(nlFormalP formal, uint32_t *min, uint32_t *max, uint32_t *dflt);
bool opiFormalUns64Limits(nlFormalP formal, uint64_t *min, uint64_t *max, uint64_t *dflt);
bool opiFormaldoubleLimits(nlFormalP formal, double *min, double *max, double *dflt);
// 0 or NULL for a formal of another type.
uint32_t opiFormalStringMaxLength(nlFormalP formal);
const char *opiFormalStringDefaultValue(nlFormalP formal);
bool opiFormalBoolDefaultValue(nlFormalP formal);
// The default as text, in the forms of parameter values (a temporary string).
const char *nlFormalDefaultStringValue(nlFormalP formal);
NL_EXTERN_C_END
