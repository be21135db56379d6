// Enumerations of the platform interface that the foundation's command-line parser and the
// memory model use, with their name functions.
#pragma once

#include <cstdint>

enum nlFlagType : uint32_t {
    NL_FT_NONE = 0,
    NL_FT_BOOLVAL = 1,
    NL_FT_INT32VAL = 2,
    NL_FT_INT64VAL = 3,
    NL_FT_UNS32VAL = 4,
    NL_FT_UNS64VAL = 5,
    NL_FT_DOUBLEVAL = 6,
    NL_FT_STRINGVAL = 7,
    NL_FT_STRINGLIST = 8,
    NL_FT_STRINGSLAST = 9,
    NL_FT_PAIRLIST = 10,
    NL_FT_GLOBSTRING = 11,
    NL_FT_FC_BOOLEAN = 12,
    NL_FT_FC_INT32 = 13,
    NL_FT_FC_INT64 = 14,
    NL_FT_FC_UNS32 = 15,
    NL_FT_FC_UNS64 = 16,
    NL_FT_FC_DOUBLE = 17,
    NL_FT_FC_STRING = 18,
    NL_FT_FC_PAIR = 19,
    NL_FT_FC_ARGV = 20,
    NL_FT_FC_ARGVLAST = 21,
    NL_FT_FC_ARGVPAIR = 22,
    NL_FT_FC_ATPAIR = 23,
};

enum nlArgClass : uint32_t {
    NL_AC_NONE = 0,
    NL_AC_BASIC = 1,
    NL_AC_EXT1 = 2,
    NL_AC_EXT2 = 4,
    NL_AC_SIM = 8,
    NL_AC_LIB = 16,
    NL_AC_ALL = 24,
    NL_AC_ENG = 32,
};

// Privileges: bit 0 read, bit 1 write, bit 2 execute; the memory model uses the same bits.
enum nlPriv : uint32_t {
    NL_PRIV_NONE = 0,
    NL_PRIV_R = 1,
    NL_PRIV_W = 2,
    NL_PRIV_RW = 3,
    NL_PRIV_X = 4,
    NL_PRIV_RX = 5,
    NL_PRIV_WX = 6,
    NL_PRIV_RWX = 7,
    NL_PRIV_ALIGN = 8,
};

// The enumerator's name, "???" for any other value.
const char *nlFlagTypeAsString(uint32_t type);
const char *nlArgClassAsString(uint32_t argClass);
const char *nlPrivAsString(uint32_t priv);
