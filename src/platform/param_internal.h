// What the parameter files of the platform share.
#pragma once

#include "platform/nl_object.h"

// The parameter that supplies a value named name to owner, searched from object outwards; the
// outermost match wins and every match is marked used.
extern "C" nlParamP nlParamByHierName(nlObjectP object, nlObjectP owner, const char *name);
