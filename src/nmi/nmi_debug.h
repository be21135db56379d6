// Node dumps: the names of operations, conditions, rounding modes and hints, and the texts of
// operands that the per-opcode printers (nmiInfo_<OP>) are made of.
#pragma once

#include <cstdint>
#include <string>

#include "nmi/nmi_node.h"

const char *nmiUnopText(uint32_t op);
const char *nmiBinopText(uint32_t op);
const char *nmiFUnopText(uint32_t op);
const char *nmiFBinopText(uint32_t op);
const char *nmiFTernopText(uint32_t op);
const char *nmiCondText(uint32_t cond);
const char *nmiRCText(uint32_t rounding);
const char *nmiFenceText(uint32_t kind);
// "hint:..." for a non-zero hint word, NULL for 0 (valid until the next call).
const char *nmiHintText(uint32_t hint);

// Operand texts.
std::string nmiRegText(nmiReg r, uint32_t bits);
std::string nmiFPRegText(nmiReg r, uint32_t type);

// The node's one-line description, with its "SM : " / "TL : " prefix.
std::string nmiNodeText(nmiNode *node);
