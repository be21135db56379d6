/*
 * Keeps one process-wide list of base types in which equal size and kind share a descriptor, so
 * such types can be compared by pointer. A lookup walks the list from the front, and a miss
 * appends a zeroed record.
 */
#include "objfile/type_desc.h"

#include "common/message.h"
#include "common/pool.h"

namespace {

struct typeState {
    memoryAccountP account = nullptr;
    typeDesc *first = nullptr;
    // Points at the null link that ends the list, which is first itself while the list is empty,
    // so an append needs no walk.
    typeDesc **tail = &first;
};

typeState types;

} // namespace

void typeInit(void) {
    if (!types.account) {
        types.account = memoryAccountCreate(memoryPoolCreate("type-desc", 0), "types");
    }
}

typeDesc *typeNewBase(uint32_t size, uint32_t kind) {
    typeInit();
    for (typeDesc *type = types.first; type; type = type->next) {
        if (type->size == size && type->kind == kind) {
            return type;
        }
    }
    auto *type = static_cast<typeDesc *>(memoryCalloc(types.account, sizeof(typeDesc), 8));
    type->kind = kind;
    type->size = size;
    *types.tail = type;
    types.tail = &type->next;
    return type;
}

const char *typeBaseAsString(uint32_t kind) {
    static const char *const names[] = {"(no type)", "void",  "unsigned", "signed",
                                        "pointer",   "float", "string",   "complex"};
    // A kind of 8 or more reads as (no type) instead of running past the table.
    return kind < 8 ? names[kind] : names[TYPE_NONE];
}

void typePrint(const typeDesc *type) {
    if (type) {
        iPrintf("(%d bytes %s)", int(type->size), typeBaseAsString(type->kind));
    } else {
        iPrintf("(NULL TYPE!!)");
    }
}

bool typeIsChar(const typeDesc *type) { return type && type->size == 1; }
