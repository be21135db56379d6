// Parameter lists: setting elements, overrides on objects, copies, text forms and type names.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/message.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "platform/nl_query.h"
#include "platform/platform_ext.h"

namespace {

// Builds parameter lists, hangs them on objects and turns values into text. A list starts with a
// nameless cursor, and the setters find or insert the named element behind it, drop its old value
// and store the new one. Overrides run the same setters on the object's own list and bind that
// list when it is new. Formatted numbers and pointers share this buffer, so such a text lasts only
// until paramStringValue formats another.
char textBuffer[64];

// Tells whether value.s is a string owned by the element. Freeing and copying both depend on it,
// so a new type that owns text must be added here.
bool holdsText(uint32_t type) { return type == NL_PARAM_STRING || type == NL_PARAM_ENUM; }

char *copyText(const char *text) { return text ? memoryStralloc(nlAcctStrings(), text) : nullptr; }

void freeText(char *text) {
    if (text) {
        memoryStrFree(nlAcctStrings(), text);
    }
}

// Must run while type still describes the stored value, since the type decides whether there is
// text to free; the setters therefore change the type afterwards.
void clearValue(nlParamP param) {
    if (holdsText(param->type)) {
        freeText(param->value.s);
    }
    param->value = {};
}

// The element of that name (after the cursor) or a new one; the list is made when NULL.
nlParamP elementFor(nlParamP &list, const char *name) {
    // The reference passes the new head back to the setter, which returns it to its caller.
    if (!list) {
        list = nlParamNewObject();
    }
    nlParamP param = nullptr;
    for (nlParamP p = list; p && !param; p = nlParamGetNext(p)) {
        // The cursor has no name and is never matched. A null name matches nothing either, so it
        // adds a new element each time.
        if (p->name && name && !strcmp(p->name, name)) {
            param = p;
        }
    }
    if (param) {
        // The existing element is reused after the message, so the later value replaces the
        // earlier one.
        iMessage("E", "OP_PE", "Parameter '%s' was set more than once", name);
    } else {
        param = nlParamNewObject();
        nlParamSetName(param, name);
        // Inserting right behind the cursor keeps the head unchanged and puts the newest first:
        // setting a, b, c gives cursor, c, b, a.
        param->next = list->next;
        list->next = param;
        // An element added to a list that is already bound takes over its binding; on an unbound
        // list both fields stay null.
        param->parent = list->parent;
        param->rootModule = list->rootModule;
    }
    // Only a reused element can be marked here, as a new one starts zeroed. Reading a value
    // through paramStringValue or opiParamPtrValue sets the mark.
    if (param->used) {
        iMessage("W", "OP_PSAU", "Parameter '%s' was used before it was updated", name);
    }
    return param;
}

template <class Fn> nlParamP setPlain(nlParamP list, const char *name, uint32_t type, Fn assign) {
    nlParamP param = elementFor(list, name);
    clearValue(param);
    param->type = type;
    assign(param->value);
    // Returns the head, not the element, so that calls can be chained and a newly made list
    // reaches the caller.
    return list;
}

nlParamP setText(nlParamP list, const char *name, uint32_t type, const char *text) {
    nlParamP param = elementFor(list, name);
    // Handing an element its own text back needs no new copy; only the type may change, say from
    // string to enum.
    if (holdsText(param->type) && param->value.s == text) {
        param->type = type;
        return list;
    }
    // Copied before the old value is cleared, because text may point inside the string that
    // clearValue frees.
    char *copy = copyText(text);
    clearValue(param);
    param->type = type;
    param->value.s = copy;
    return list;
}

void checkCreationOrder(nlObjectP object, const char *name) {
    // Only a path such as "u1/x" set on a module can come too late for a child; a plain name
    // concerns the object itself.
    if (opiObjectType(object) != NL_OBJ_MODULE || !strchr(name, '/')) {
        return;
    }
    size_t length = strcspn(name, "/");
    for (nlModuleP child = nlModuleGetModuleN(static_cast<nlModuleP>(object)); child;
         child = nlModuleGetNext(child)) {
        // Comparing the length as well keeps "u1/x" from matching a child called "u10". The check
        // only reports; overrideOn goes on to set the value.
        if (child->name && strlen(child->name) == length && !strncmp(child->name, name, length)) {
            iMessage("E", "OP_PTL",
                     "Trying to set the parameter '%s' on module '%s' which has already been "
                     "created",
                     name, nlObjectHierName(child));
            return;
        }
    }
}

// Sets one element on the object's own list, making and binding the list when it has none.
template <class Fn> void overrideOn(nlObjectP object, const char *name, Fn set) {
    // A null object stands for the root given by nlExtRoot.
    nlObjectP owner = object ? object : nlExtRoot();
    checkCreationOrder(owner, name);
    nlObjectP *list = nlObjectParamList(owner);
    nlParamP head = static_cast<nlParamP>(*list);
    bool fresh = !head;
    head = set(head);
    if (fresh) {
        // A processor's parameters belong to its ProcRoot.
        nlObjectP holder = opiObjectType(owner) == NL_OBJ_PROCESSOR ? owner->parent : owner;
        *list = head;
        // Done only for a new list: elements added later inherit the binding in elementFor, and
        // binding again would report the whole list as used elsewhere.
        nlParamParentSet(head, holder, holder->rootModule);
    }
}

} // namespace

extern "C" {

void nlParamFree(nlParamP param) {
    // Frees this element alone. Its value text has to go first, while the record still points to
    // it; followers in a list are left alone.
    clearValue(param);
    nlParamOld(param);
}

nlParamP opiParamBoolSet(nlParamP list, const char *name, bool value) {
    return setPlain(list, name, NL_PARAM_BOOL, [&](nlParamValue &v) { v.b = value; });
}
nlParamP opiParamInt32Set(nlParamP list, const char *name, int32_t value) {
    return setPlain(list, name, NL_PARAM_INT32, [&](nlParamValue &v) { v.i32 = value; });
}
nlParamP opiParamInt64Set(nlParamP list, const char *name, int64_t value) {
    return setPlain(list, name, NL_PARAM_INT64, [&](nlParamValue &v) { v.i64 = value; });
}
nlParamP opiParamUns32Set(nlParamP list, const char *name, uint32_t value) {
    return setPlain(list, name, NL_PARAM_UNS32, [&](nlParamValue &v) { v.u32 = value; });
}
nlParamP opiParamUns64Set(nlParamP list, const char *name, uint64_t value) {
    return setPlain(list, name, NL_PARAM_UNS64, [&](nlParamValue &v) { v.u64 = value; });
}
nlParamP opiParamDoubleSet(nlParamP list, const char *name, double value) {
    return setPlain(list, name, NL_PARAM_DOUBLE, [&](nlParamValue &v) { v.d = value; });
}
nlParamP opiParamEndianSet(nlParamP list, const char *name, uint32_t value) {
    return setPlain(list, name, NL_PARAM_ENDIAN, [&](nlParamValue &v) { v.endian = value; });
}
nlParamP opiParamPtrSet(nlParamP list, const char *name, void *value) {
    return setPlain(list, name, NL_PARAM_PTR, [&](nlParamValue &v) { v.ptr = value; });
}
// The element keeps its own copy of the text, so the caller's string need not outlive the call.
nlParamP opiParamStringSet(nlParamP list, const char *name, const char *value) {
    return setText(list, name, NL_PARAM_STRING, value);
}
nlParamP opiParamEnumSet(nlParamP list, const char *name, const char *value) {
    return setText(list, name, NL_PARAM_ENUM, value);
}

// Each override wraps the plain setter of its type, so the messages about repeated or already used
// parameters apply to overrides too.
#define NL_PARAM_OVERRIDE_FN(T, VT)                                                                \
    void opiParam##T##Override(nlObjectP object, const char *name, VT value) {                     \
        overrideOn(object, name,                                                                   \
                   [&](nlParamP list) { return opiParam##T##Set(list, name, value); });            \
    }
NL_PARAM_OVERRIDE_FN(Bool, bool)
NL_PARAM_OVERRIDE_FN(Int32, int32_t)
NL_PARAM_OVERRIDE_FN(Int64, int64_t)
NL_PARAM_OVERRIDE_FN(Uns32, uint32_t)
NL_PARAM_OVERRIDE_FN(Uns64, uint64_t)
NL_PARAM_OVERRIDE_FN(Double, double)
NL_PARAM_OVERRIDE_FN(String, const char *)
NL_PARAM_OVERRIDE_FN(Enum, const char *)
NL_PARAM_OVERRIDE_FN(Endian, uint32_t)
NL_PARAM_OVERRIDE_FN(Ptr, void *)
#undef NL_PARAM_OVERRIDE_FN

nlParamP opiParamListFromArray(const nlParamArrayEntry *array) {
    if (!array) {
        return nullptr;
    }
    // With the cursor in place the head no longer changes, so the results of the setters below can
    // be ignored. An array holding only its end entry, the one with a null name, gives a list with
    // just the cursor.
    nlParamP list = opiParamVoid();
    for (const nlParamArrayEntry *entry = array; entry->name; entry++) {
        const char *name = entry->name;
        switch (entry->type) {
        case NL_PARAM_BOOL:
            opiParamBoolSet(list, name, entry->value.b);
            break;
        case NL_PARAM_INT32:
            opiParamInt32Set(list, name, entry->value.i32);
            break;
        case NL_PARAM_INT64:
            opiParamInt64Set(list, name, entry->value.i64);
            break;
        case NL_PARAM_UNS32:
            opiParamUns32Set(list, name, entry->value.u32);
            break;
        case NL_PARAM_UNS64:
            opiParamUns64Set(list, name, entry->value.u64);
            break;
        case NL_PARAM_DOUBLE:
            opiParamDoubleSet(list, name, entry->value.d);
            break;
        case NL_PARAM_ENDIAN:
            opiParamEndianSet(list, name, entry->value.u32);
            break;
        case NL_PARAM_PTR:
            opiParamPtrSet(list, name, entry->value.ptr);
            break;
        default:
            break;
        }
    }
    return list;
}

nlParamP opiParamVoid(void) { return nlParamNewObject(); }

nlParamP nlParamCopy(nlParamP param) {
    // Parent, next and the used mark are not copied, so the copy can be bound to another owner
    // without being reported as used elsewhere.
    nlParamP copy = nlParamNewObject();
    nlParamSetName(copy, param->name);
    copy->type = param->type;
    copy->value = param->value;
    if (holdsText(param->type)) {
        // Without its own text, both elements would free the same string.
        copy->value.s = copyText(param->value.s);
    }
    return copy;
}

const char *paramStringValue(nlParamP param) {
    // Asking for the text counts as use, so a later set of this element warns.
    param->used = 1;
    const nlParamValue &v = param->value;
    switch (param->type) {
    case NL_PARAM_BOOL:
        return v.b ? "T" : "F";
    case NL_PARAM_INT32:
        snprintf(textBuffer, sizeof textBuffer, "%d", v.i32);
        break;
    case NL_PARAM_INT64:
        snprintf(textBuffer, sizeof textBuffer, "%" PRId64, v.i64);
        break;
    case NL_PARAM_UNS32:
        snprintf(textBuffer, sizeof textBuffer, "%u", v.u32);
        break;
    case NL_PARAM_UNS64:
        snprintf(textBuffer, sizeof textBuffer, "%" PRIu64, v.u64);
        break;
    case NL_PARAM_DOUBLE:
        // Uses exponent form with six decimals: 0.5 becomes "5.000000e-01".
        snprintf(textBuffer, sizeof textBuffer, "%e", v.d);
        break;
    case NL_PARAM_ENDIAN:
        switch (v.endian) {
        case NL_ENDIAN_LITTLE:
            return "little";
        case NL_ENDIAN_BIG:
            return "big";
        case NL_ENDIAN_EITHER:
            return "either";
        default:
            return "none";
        }
    case NL_PARAM_PTR:
        snprintf(textBuffer, sizeof textBuffer, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(v.ptr));
        break;
    case NL_PARAM_STRING:
    case NL_PARAM_ENUM:
        // This is the element's own string, not a copy: it ends with the next change of the value,
        // and it is null if null was set.
        return v.s;
    default:
        ZLK_ABORT("Parameter '%s' of type %u has no value", param->name, param->type);
    }
    return textBuffer;
}

const char *opiParamName(nlParamP param) { return param->name; }
uint32_t opiParamType(nlParamP param) { return param->type; }
const char *opiParamTypeString(nlParamP param) { return nlParamTypeAsUserString(param->type); }

void *opiParamPtrValue(nlParamP param) {
    // A value of another type gives null and is not marked used. A stored null pointer looks the
    // same to the caller, so the type has to be checked to tell them apart.
    if (param->type != NL_PARAM_PTR) {
        return nullptr;
    }
    param->used = 1;
    return param->value.ptr;
}

const char *nlParamTypeAsUserString(uint32_t type) {
    static const char *const names[] = {"Unknown",     "Boolean", "Int32",  "Int64",
                                        "Uns32",       "Uns64",   "Double", "String",
                                        "Enumeration", "Endian",  "Pointer"};
    return type < sizeof names / sizeof *names ? names[type] : "???";
}

const char *nlParamTypePhrase(uint32_t type) {
    // Same order as the names above, with an article so that the phrase fits inside a sentence.
    static const char *const phrases[] = {"an unknown type",    "a boolean",
                                          "an Int32",           "an Int64",
                                          "an Uns32",           "an Uns64",
                                          "a double",           "a string",
                                          "an enumerated type", "an endian value (big or little)",
                                          "a pointer"};
    return type < sizeof phrases / sizeof *phrases ? phrases[type] : "an unknown type";
}
}
