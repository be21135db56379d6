// Allocation, linking, casts and the generated accessors of the platform objects.
#include <cstring>

#include "common/message.h"
#include "common/symtab.h"
#include "platform/nl_names.h"
#include "platform/nl_object.h"
#include "platform/nl_pool.h"

namespace {

// Creates, links, searches and frees the platform's records, and generates the functions of each
// kind from a shared field list. nl_fields.def is expanded three times under different macros: for
// accessors, for NewObject and for Old. Records start zeroed, so a link, string or parent not yet
// set reads as null, and the other functions rely on that. Lists run through the next field of the
// records: plain ones are walked to their end on adding, tailed ones keep a pointer to their last
// link and a name table. Parameter lists are bound to their owner by nlParamParentSet.
template <class T> T *newRecord(uint32_t tag) {
    auto *object = static_cast<T *>(memoryCalloc(nlAcctStructs(), sizeof(T), alignof(T)));
    object->tag = tag;
    return object;
}

// The size handed back is that of T, so T must be the type the record was allocated with, not its
// base.
template <class T> void oldRecord(T *object) { memoryFree(nlAcctStructs(), object, sizeof(T)); }

char *copyString(const char *text) { return text ? memoryStralloc(nlAcctStrings(), text) : nullptr; }

void freeString(char *text) {
    if (text) {
        memoryStrFree(nlAcctStrings(), text);
    }
}

// A string setter copies first, so that setting a field to its own text keeps an equal copy.
const char *setString(char *&field, const char *text) {
    char *copy = copyString(text);
    freeString(field);
    field = copy;
    // The field owns the returned text, which is valid until the next set or until the record is
    // freed.
    return copy;
}

void appendPlain(nlObjectP &head, nlObjectP child) {
    // Walks the links rather than the objects, so an empty list needs no special case. The child's
    // own next is not cleared: whatever already follows it joins the list too.
    nlObjectP *link = &head;
    while (*link) {
        link = &(*link)->next;
    }
    *link = child;
}

// The name table keeps the first object of a name; later ones are still appended to the list.
void appendTailed(nlObjectP *&tail, void *names, nlObjectP child, const char *name) {
    *tail = child;
    // The next append writes into this child's next field, so the child should arrive with a null
    // next, as NewObject leaves it.
    tail = &child->next;
    // The name is entered as it stands now. The generated name setter does not touch the table, so
    // a child must be named before it is added.
    symbolAdd(static_cast<symbolTableP>(names), name, child);
}

nlObjectP findBySymbol(void *names, const char *name) {
    symbolEntryP entry = symbolFind(static_cast<symbolTableP>(names), name);
    // The table holds the value as an untyped pointer made from nlObjectP, so it is cast back to
    // that type first; the callers then narrow it to the kind.
    return entry ? static_cast<nlObjectP>(symbolValue(entry)) : nullptr;
}

} // namespace

extern "C" {

// Per kind: allocation (with its name tables), freeing (with its strings), next, cast, header.
#define NL_KIND(K, U)                                                                              \
    nl##K##P nl##K##GetNext(nl##K##P object) { return static_cast<nl##K##P>(object->next); }      \
    nl##K##P nlCast##K(nlObjectP object) {                                                         \
        return object && object->tag == NL_OBJ_##U ? static_cast<nl##K##P>(object) : nullptr;     \
    }                                                                                              \
    nlObjectP nl##K##GetParent(nl##K##P object) { return object->parent; }                        \
    void nl##K##SetParent(nl##K##P object, nlObjectP parent) { object->parent = parent; }         \
    nlModuleP nl##K##GetRootModule(nl##K##P object) { return object->rootModule; }                \
    void nl##K##SetRootModule(nl##K##P object, nlModuleP root) { object->rootModule = root; }
// Empty here because the accessors are complete functions; in the two later expansions this macro
// closes the function that NL_KIND opens.
#define NL_KIND_END(K)
#define NL_STR(K, m, F)                                                                            \
    const char *nl##K##Get##F(nl##K##P object) { return object->m; }                              \
    const char *nl##K##Set##F(nl##K##P object, const char *text) {                                 \
        return setString(object->m, text);                                                         \
    }
#define NL_VAL(K, m, F, T)                                                                         \
    T nl##K##Get##F(nl##K##P object) { return object->m; }                                        \
    void nl##K##Set##F(nl##K##P object, T value) { object->m = value; }
#define NL_BOOL(K, m, F)                                                                           \
    bool nl##K##Get##F(nl##K##P object) { return object->m != 0; }                                \
    void nl##K##Set##F(nl##K##P object, bool value) { object->m = value ? 1 : 0; }
// Stores the pointer alone: the old target is not freed on a set, nor is the target freed by Old.
#define NL_REF(K, m, F, C)                                                                         \
    nl##C##P nl##K##Get##F(nl##K##P object) { return object->m; }                                 \
    void nl##K##Set##F(nl##K##P object, nl##C##P value) { object->m = value; }
#define NL_LIST(K, m, C)                                                                           \
    nl##C##P nl##K##Get##C##N(nl##K##P object) { return static_cast<nl##C##P>(object->m); }       \
    void nl##K##Add##C(nl##K##P object, nl##C##P child) { appendPlain(object->m, child); }
// Needs a child kind with a name field. Find gives the first child added under a name, while
// walking from GetN also reaches later ones of the same name.
#define NL_TLIST(K, m, C)                                                                          \
    nl##C##P nl##K##Get##C##N(nl##K##P object) { return static_cast<nl##C##P>(object->m); }       \
    void nl##K##Add##C(nl##K##P object, nl##C##P child) {                                          \
        appendTailed(object->m##Tail, object->m##Names, child, child->name);                       \
    }                                                                                              \
    nl##C##P nl##K##Find##C##BySymbol(nl##K##P object, const char *name) {                         \
        return static_cast<nl##C##P>(findBySymbol(object->m##Names, name));                        \
    }
// Set replaces the whole chain by its head and frees nothing; both getters return that same head.
#define NL_CHAIN(K, m, F, C)                                                                       \
    nl##C##P nl##K##Get##F(nl##K##P object) { return object->m; }                                 \
    void nl##K##Set##F(nl##K##P object, nl##C##P head) { object->m = head; }                      \
    nl##C##P nl##K##Get##C##N(nl##K##P object) { return object->m; }
// Raw fields produce nothing in any of the three expansions, so they start zeroed and Old does not
// release what they refer to.
#define NL_RAW(K, m, T)
#include "platform/nl_fields.def"
#include "platform/nl_fields_undef.inc"

// NewObject: a zeroed record with its tag; each tailed list gets its name table and a tail link
// pointing at its head.
#define NL_KIND(K, U) nl##K##P nl##K##NewObject(void) { auto *object = newRecord<nl##K##S>(NL_OBJ_##U);
// The field lines between NL_KIND and this one expand to statements inside the function body.
#define NL_KIND_END(K) return object; }
#define NL_STR(K, m, F)
#define NL_VAL(K, m, F, T)
#define NL_BOOL(K, m, F)
#define NL_REF(K, m, F, C)
#define NL_LIST(K, m, C)
// With the tail on the head field, the first append fills in the head without a test for an empty
// list. The tail points into the record itself, so a record must not be copied bytewise.
#define NL_TLIST(K, m, C)                                                                          \
    object->m##Tail = &object->m;                                                                  \
    object->m##Names = symbolTableCreate(nlAcctSymbols());
#define NL_CHAIN(K, m, F, C)
#define NL_RAW(K, m, T)
#include "platform/nl_fields.def"
#include "platform/nl_fields_undef.inc"

// Old: the kind's own strings, then the record; children, links and tables are left alone.
#define NL_KIND(K, U) void nl##K##Old(nl##K##P object) {
#define NL_KIND_END(K) oldRecord(object); }
// A string that was never set is null and is skipped.
#define NL_STR(K, m, F) freeString(object->m);
#define NL_VAL(K, m, F, T)
#define NL_BOOL(K, m, F)
#define NL_REF(K, m, F, C)
#define NL_LIST(K, m, C)
#define NL_TLIST(K, m, C)
#define NL_CHAIN(K, m, F, C)
#define NL_RAW(K, m, T)
#include "platform/nl_fields.def"
#include "platform/nl_fields_undef.inc"

// Null counts as type 0, which lets callers switch on the type without testing the object first.
uint32_t opiObjectType(nlObjectP object) { return object ? object->tag : 0; }

const char *nlObjectTypeString(nlObjectP object) {
    static const char *const names[] = {
#define NL_EACH_KIND(K, U) #U,
#include "platform/nl_each_kind.inc"
    };
    if (!object) {
        return "NIL";
    }
    int index = nlKindIndex(object->tag);
    // The table is built from nl_each_kind.inc, so nlKindIndex must number the kinds in the order
    // of that list.
    return index < 0 ? "???" : names[index];
}

// Unlike opiObjectType, these accessors need an object that is not null.
void *opiObjectClass(nlObjectP object) { return object->classCookie; }
void opiObjectClassSet(nlObjectP object, void *cookie) { object->classCookie = cookie; }
nlObjectP nlObjectParent(nlObjectP object) { return object->parent; }
nlModuleP opiObjectRootModule(nlObjectP object) { return object->rootModule; }

void nlModuleChildRemove(nlModuleP parent, nlModuleP child) {
    // Holding the link lets the first child be unlinked like any other. The child is not freed and
    // keeps its parent and next; a child that is not in the list changes nothing.
    for (nlObjectP *link = &parent->modules; *link; link = &(*link)->next) {
        if (*link == child) {
            *link = child->next;
            return;
        }
    }
}

void nlProcessorCmdIterAll(nlProcessorP processor, nlCommandIterFn callback, void *user) {
    // The processor's own commands come first, then those of each ExtElab in list order.
    for (nlCommandP c = nlProcessorGetCommandN(processor), next; c; c = next) {
        callback(c, user);
        next = nlCommandGetNext(c);
    }
    for (nlExtElabP e = nlProcessorGetExtElabN(processor); e; e = nlExtElabGetNext(e)) {
        for (nlCommandP c = nlExtElabGetCommandN(e), next; c; c = next) {
            callback(c, user);
            next = nlCommandGetNext(c);
        }
    }
}

void nlParamParentSet(nlParamP list, nlObjectP owner, nlModuleP rootModule) {
    bool cursorSeen = false;
    bool reported = false;
    for (nlParamP p = list; p; p = nlParamGetNext(p)) {
        // A parent that is already set means the list was bound before. Named elements are
        // reported one by one; the nameless cursor is only noted.
        if (p->parent) {
            if (p->name) {
                // The path in the message is built from the old parent, so this must come before
                // the parent is overwritten below.
                iMessage("F", "OP_PUE",
                         "%s : the parameter '%s' has been used elsewhere. Please supply a new list.",
                         opiGetContext(), nlObjectHierName(p));
                reported = true;
            } else {
                cursorSeen = true;
            }
        }
        p->parent = owner;
        p->rootModule = rootModule;
    }
    // Reached with effect when only the cursor was bound before, as with a list without named
    // elements, so there is no parameter to name in the message.
    if (cursorSeen && !reported) {
        iMessage("F", "OP_PLUE",
                 "%s : this parameter list has been used elsewhere. Please supply a new list.",
                 opiGetContext());
    }
}
}
