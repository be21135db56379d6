// Enumerations of the platform interface and their diagnostic names.
#pragma once

#include <stdint.h>

#include "platform/op_types.h"

NL_EXTERN_C_BEGIN

#define NL_ENUM(E) NL_ENUM_TYPE(nl##E) {
#ifdef __cplusplus
#define NL_ENUMERATOR(N, V) N = V,
#else
// C keeps enumerators within int: a value with bit 31 set reads negative there.
#define NL_ENUMERATOR(N, V) N = (int)(V),
#endif
#define NL_ENUM_END(E) } NL_ENUM_NAME(nl##E);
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

NL_EXTERN_C_END
