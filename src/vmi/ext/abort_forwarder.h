// A forwarder whose service this product does not have, or whose subsystem is not built yet:
//   ZLK_EXT_ABORTS(result, name, (parameter types), "the functions that will serve it");
// defines it to end the run with "Abort reached" naming itself. The definition must have the
// type of the declaration in the unit's header (an overload would leave callers unresolved),
// which the assertion checks.
#pragma once

#include <type_traits>

#include "common/message.h"

#define ZLK_EXT_ABORTS(result, name, parameters, servedBy)                                         \
    result name parameters { ZLK_ABORT("%s", __func__); }                                          \
    static_assert(std::is_same_v<decltype(name), result parameters>, #name)
