// Diagnostic names of the platform interface's enumerations.
#include "platform/nl_enums.h"

extern "C" {

// Turns the enumerations listed in nl_enums.def into C functions that map a number to its
// enumerator's spelling, through three macros defined before the list is included.
#define NL_ENUM(E)                                                                                 \
    const char *nl##E##AsString(uint32_t value) {                                                  \
        switch (value) {
// Two enumerators of equal value in one enumeration would give duplicate case labels and fail to
// compile.
#define NL_ENUMERATOR(N, V)                                                                        \
    case V:                                                                                        \
        return #N;
#define NL_ENUM_END(E)                                                                             \
    default:                                                                                       \
        return "???";                                                                              \
        }                                                                                          \
        }
#include "platform/nl_enums.def"
}
