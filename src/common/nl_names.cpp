#include "common/nl_names.h"

#include <iterator>

const char *nlFlagTypeAsString(uint32_t type) {
    // Indexed by the value itself, so the order must follow the numbering in platform/op_types.h.
    static const char *const names[] = {
        "NL_FT_NONE",       "NL_FT_BOOLVAL",     "NL_FT_INT32VAL",    "NL_FT_INT64VAL",
        "NL_FT_UNS32VAL",   "NL_FT_UNS64VAL",    "NL_FT_DOUBLEVAL",   "NL_FT_STRINGVAL",
        "NL_FT_STRINGLIST", "NL_FT_STRINGSLAST", "NL_FT_PAIRLIST",    "NL_FT_GLOBSTRING",
        "NL_FT_FC_BOOLEAN", "NL_FT_FC_INT32",    "NL_FT_FC_INT64",    "NL_FT_FC_UNS32",
        "NL_FT_FC_UNS64",   "NL_FT_FC_DOUBLE",   "NL_FT_FC_STRING",   "NL_FT_FC_PAIR",
        "NL_FT_FC_ARGV",    "NL_FT_FC_ARGVLAST", "NL_FT_FC_ARGVPAIR", "NL_FT_FC_ATPAIR",
    };
    return type < std::size(names) ? names[type] : "???";
}

const char *nlArgClassAsString(uint32_t argClass) {
    switch (argClass) {
    case NL_AC_NONE: return "NL_AC_NONE";
    case NL_AC_BASIC: return "NL_AC_BASIC";
    case NL_AC_EXT1: return "NL_AC_EXT1";
    case NL_AC_EXT2: return "NL_AC_EXT2";
    case NL_AC_SIM: return "NL_AC_SIM";
    case NL_AC_LIB: return "NL_AC_LIB";
    case NL_AC_ALL: return "NL_AC_ALL";
    case NL_AC_ENG: return "NL_AC_ENG";
    default: return "???";
    }
}

const char *nlPrivAsString(uint32_t priv) {
    // Also indexed by value; a name inserted in the middle shifts all later ones.
    static const char *const names[] = {
        "NL_PRIV_NONE", "NL_PRIV_R",  "NL_PRIV_W",  "NL_PRIV_RW",    "NL_PRIV_X",
        "NL_PRIV_RX",   "NL_PRIV_WX", "NL_PRIV_RWX", "NL_PRIV_ALIGN",
    };
    return priv < std::size(names) ? names[priv] : "???";
}
