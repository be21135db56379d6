// Shared base-type descriptors of the DWARF reader: one descriptor per (size, kind) pair.
#pragma once

#include <cstdint>

enum typeKind : uint32_t {
    TYPE_NONE = 0,
    TYPE_VOID = 1,
    TYPE_UNSIGNED = 2,
    TYPE_SIGNED = 3,
    TYPE_POINTER = 4,
    TYPE_FLOAT = 5,
    TYPE_STRING = 6,
    TYPE_COMPLEX = 7,
};

struct typeDesc {
    typeDesc *next;
    uint32_t kind;
    uint32_t size; // bytes
};

void typeInit(void);
// The descriptor of a size and kind, made when new.
typeDesc *typeNewBase(uint32_t size, uint32_t kind);
const char *typeBaseAsString(uint32_t kind);
// Prints "(<size> bytes <kind>)", or "(NULL TYPE!!)" for none.
void typePrint(const typeDesc *type);
bool typeIsChar(const typeDesc *type);
