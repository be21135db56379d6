// Names of platform objects: own names, the naming parent and hierarchical names.
//
// Hierarchical names join the names of the named ancestors with '/'. The naming parent of a
// Processor is its ProcRoot's parent, so processors are named directly under their module.
// Hierarchical names are temporary strings: valid until 64 further temporaries are taken.
#pragma once

#include "platform/nl_object.h"

NL_EXTERN_C_BEGIN

const char *nlObjectName(nlObjectP object);
const char *opiObjectName(nlObjectP object);
nlObjectP nlGetParentForName(nlObjectP object);
const char *nlObjectHierName(nlObjectP object);
const char *opiObjectHierName(nlObjectP object);
// The hierarchical name below limit; the full name when limit is not a naming ancestor.
const char *nlObjectLimitedHierName(nlObjectP object, nlObjectP limit);
// The hierarchical name with '.' and '/' made '_'.
const char *opiObjectHierSCName(nlObjectP object);
// The first name met going down from module through only children, or NULL.
const char *nlHighestName(nlModuleP module);
// The processor core's name after its last '/', or the ProcRoot's name when the core has none.
const char *opiProcessorName(nlProcessorP processor);

// The name that lookups match: the name field (NULL for kinds without one), and the core's name
// for a Processor.
const char *nlObjectMatchName(nlObjectP object);
NL_EXTERN_C_END
