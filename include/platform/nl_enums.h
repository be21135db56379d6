// Enumerations of the platform interface and their diagnostic names.
#pragma once

#include <cstdint>

#include "common/nl_names.h"

extern "C" {

#define NL_ENUM(E) enum nl##E : uint32_t {
#define NL_ENUMERATOR(N, V) N = V,
#define NL_ENUM_END(E) };
#include "platform/nl_enums.def"
#undef NL_ENUM
#undef NL_ENUMERATOR
#undef NL_ENUM_END

// nl<Enum>AsString(value): the enumerator's name, "???" for a value that has none.
#define NL_ENUM(E) const char *nl##E##AsString(uint32_t value);
#define NL_ENUMERATOR(N, V)
#define NL_ENUM_END(E)
#include "platform/nl_enums.def"
#undef NL_ENUM
#undef NL_ENUMERATOR
#undef NL_ENUM_END

}
