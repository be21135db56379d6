// Formal constructors, formal groups and enumeration values, the copying of models' parameter
// specifications, and the filling of models' parameter blocks.
#include <cinttypes>
#include <cstring>
#include <type_traits>

#include "common/message.h"
#include "common/strings.h"
#include "common/symtab.h"
#include "platform/nl_formal.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "platform/nl_query.h"
#include "platform/platform_ext.h"

namespace {

// Keeps the formals of platform objects, that is the typed declarations of their parameters, with
// defaults, limits, enumeration values and groups. They are made one by one through the
// constructors or copied from a model's parameter specifications, which also give the offsets
// where the model wants its values. nlObjectFillParameterValueTable later uses these offsets to
// write the actual values, so the copying must come first. A formal is linked into its object's
// list and possibly into a group's symbol table, and its removal has to undo both.
void appendTo(nlObjectP &head, nlObjectP child) {
    nlObjectP *link = &head;
    while (*link) {
        link = &(*link)->next;
    }
    *link = child;
}

// The root module is taken from the owner, so the owner must be adopted itself before its children
// are.
template <class T> void adopt(T *child, nlObjectP owner) {
    child->parent = owner;
    child->rootModule = owner->rootModule;
}

// Searches the object's own list only; the search through related processors is left to
// opiObjectFormalByName. formalNew relies on this to find duplicates.
nlFormalP ownFormal(nlObjectP object, const char *name) {
    for (nlFormalP f = nlObjectFormalN(object); f; f = nlFormalGetNext(f)) {
        if (f->name && !strcmp(f->name, name)) {
            return f;
        }
    }
    return nullptr;
}

// The object's group of that name, made and appended when new; NULL for kinds without groups.
nlFormalGroupP groupNamed(nlObjectP object, const char *name) {
    // A null list address marks a kind of object without groups, while an empty list only means
    // that no group exists yet.
    nlObjectP *list = nlObjectFormalGroupList(object);
    if (!list) {
        return nullptr;
    }
    for (nlObjectP g = *list; g; g = g->next) {
        if (!strcmp(static_cast<nlFormalGroupP>(g)->name, name)) {
            return static_cast<nlFormalGroupP>(g);
        }
    }
    nlFormalGroupP group = nlFormalGroupNewObject();
    nlFormalGroupSetName(group, name);
    // The table holds the group's formals by name; formalNew adds to it and freeFormal takes out.
    group->names = symbolTableCreate(nlAcctSymbols());
    adopt(group, object);
    appendTo(*list, group);
    return group;
}

// Common part of all constructors: it makes the formal, names it and links it in, while the caller
// fills in the value for its type.
nlFormalP formalNew(nlObjectP object, const char *name, uint32_t type, const char *description,
                    const char *group, bool system) {
    nlObjectP *list = nlObjectFormalList(object);
    ZLK_ASSERT(list, "Object type %u has no formals", opiObjectType(object));
    // Only the object's own formals count as duplicates, so a processor may declare a name that
    // its parent has too.
    if (ownFormal(object, name)) {
        iMessage("F", "OP_MF", "Specifying formal '%s' more than once on '%s'", name,
                 nlObjectHierName(object));
    }
    nlFormalP formal = nlFormalNewObject();
    nlFormalSetName(formal, name);
    nlFormalSetDesc(formal, description);
    formal->type = type;
    formal->system = system;
    adopt(formal, object);
    appendTo(*list, formal);
    // A null or an empty group name leaves the formal ungrouped, and so does an object kind that
    // has no groups.
    if (group && *group) {
        if (nlFormalGroupP g = groupNamed(object, group)) {
            // The table entry and the back pointer belong together: freeFormal goes by
            // formal->group to know whether an entry must be removed.
            symbolAdd(static_cast<symbolTableP>(g->names), name, formal);
            formal->group = g;
        }
    }
    return formal;
}

// The default is kept always; limits only when they differ, and then they must hold it.
template <class T, class Range>
void setRange(nlFormalP formal, Range &range, T dflt, T min, T max) {
    range.dflt = dflt;
    // Equal limits stand for "no limits": a default of 5 with min and max both 0 is accepted, and
    // just the default is stored.
    bool differ = std::is_floating_point_v<T> ? !(min == max) : min != max;
    if (!differ) {
        return;
    }
    range.min = min;
    range.max = max;
    // The first test that fails gives the reason. Limits 0 to 10 with default 20 give "default >
    // max"; min 10 with max 0 gives "max < min" whatever the default.
    const char *reason = max < min    ? "max < min"
                         : dflt < min ? "default < min"
                         : dflt > max ? "default > max"
                                      : nullptr;
    if (reason) {
        iMessage("F", "OP_FBI", "Error setting a formal parameter '%s': %s", formal->name, reason);
    }
}

// Releases a formal and what it owns. It does not touch the object's list, so the caller must have
// unlinked the formal before.
void freeFormal(nlFormalP formal) {
    // The default is the copy made by nlObjectFormalStringNew and has to go back to the same
    // account it was taken from.
    if (formal->type == NL_PARAM_STRING && formal->value.str.dflt) {
        memoryStrFree(nlAcctStructs(), formal->value.str.dflt);
    }
    if (formal->type == NL_PARAM_ENUM) {
        // The next value is fetched before the current one is released, because its link goes with
        // it.
        for (nlFormalEnumP e = formal->value.enm.values, next; e; e = next) {
            next = nlFormalEnumGetNext(e);
            nlFormalEnumOld(e);
        }
    }
    // Has to happen while the formal still has its name. The group itself stays, even when this
    // was its last member.
    if (formal->group) {
        symbolRemove(static_cast<symbolTableP>(formal->group->names), formal->name);
    }
    nlFormalOld(formal);
}

// Writes exactly sizeof(T) bytes, so T must be as wide as the model's field; a wider type would
// run into its neighbour. The memcpy makes no demand on the alignment of the offset.
template <class T> void store(void *block, uint32_t offset, T value) {
    memcpy(static_cast<uint8_t *>(block) + offset, &value, sizeof value);
}

} // namespace

extern "C" {

void nlFormalFree(nlFormalP formal) { freeFormal(formal); }

nlFormalP nlObjectFormalBoolNew(nlObjectP object, const char *name, const char *description,
                                const char *group, bool dflt, bool system) {
    nlFormalP f = formalNew(object, name, NL_PARAM_BOOL, description, group, system);
    f->value.boolDefault = dflt;
    return f;
}

// The four integer kinds differ only in their C type.
#define NL_INTEGER_FORMAL(NAME, TYPE, C, FIELD)                                                    \
    nlFormalP nlObjectFormal##NAME##New(nlObjectP object, const char *name,                        \
                                        const char *description, const char *group, C dflt, C min, \
                                        C max, bool system) {                                      \
        nlFormalP f = formalNew(object, name, TYPE, description, group, system);                   \
        setRange(f, f->value.FIELD, dflt, min, max);                                               \
        return f;                                                                                  \
    }
// The C type also decides how setRange compares: with int32_t a limit of -1 lies below 0, while
// the same bits as uint32_t are the largest value.
NL_INTEGER_FORMAL(Int32, NL_PARAM_INT32, int32_t, i32)
NL_INTEGER_FORMAL(Uns32, NL_PARAM_UNS32, uint32_t, u32)
NL_INTEGER_FORMAL(Int64, NL_PARAM_INT64, int64_t, i64)
NL_INTEGER_FORMAL(Uns64, NL_PARAM_UNS64, uint64_t, u64)
#undef NL_INTEGER_FORMAL

nlFormalP nlObjectFormalDoubleNew(nlObjectP object, const char *name, const char *description,
                                  const char *group, bool system, double dflt, double min,
                                  double max) {
    nlFormalP f = formalNew(object, name, NL_PARAM_DOUBLE, description, group, system);
    // The rule of the integer kinds holds here too: equal limits mean that no range is kept or
    // checked.
    setRange(f, f->value.dbl, dflt, min, max);
    return f;
}

nlFormalP nlObjectFormalStringNew(nlObjectP object, const char *name, const char *description,
                                  const char *group, const char *dflt, uint32_t maxLength,
                                  bool system) {
    nlFormalP f = formalNew(object, name, NL_PARAM_STRING, description, group, system);
    // The formal owns its copy, so the caller's text may go away; a null default stays null and is
    // not turned into an empty string.
    f->value.str.dflt = dflt ? memoryStralloc(nlAcctStructs(), dflt) : nullptr;
    f->value.str.maxLength = maxLength;
    return f;
}

// The new formal has no values yet. They are added with nlFormalEnumValueNew, and the default is
// chosen among them afterwards.
nlFormalP nlObjectFormalEnumNew(nlObjectP object, const char *name, const char *description,
                                const char *group, bool system) {
    return formalNew(object, name, NL_PARAM_ENUM, description, group, system);
}

// Takes no default, and none is kept; nlFormalDefaultStringValue therefore answers with a fixed
// text for this type, as it does for pointers.
nlFormalP nlObjectFormalEndianNew(nlObjectP object, const char *name, const char *description,
                                  const char *group, bool system) {
    return formalNew(object, name, NL_PARAM_ENDIAN, description, group, system);
}

nlFormalP nlObjectFormalPtrNew(nlObjectP object, const char *name, const char *description,
                               const char *group, bool system) {
    return formalNew(object, name, NL_PARAM_PTR, description, group, system);
}

// Adds a value at the end of an enumeration formal's list. The order matters: if no default is
// set, opiFormalEnumDefault picks the first one.
nlFormalEnumP nlFormalEnumValueNew(nlFormalP formal, const char *name, uint32_t value,
                                   const char *description) {
    nlFormalEnumP e = nlFormalEnumNewObject();
    nlFormalEnumSetName(e, name);
    nlFormalEnumSetDescription(e, description);
    e->value = value;
    adopt(e, formal);
    if (!formal->value.enm.values) {
        formal->value.enm.values = e;
    } else {
        nlObjectP last = formal->value.enm.values;
        while (last->next) {
            last = last->next;
        }
        last->next = e;
    }
    return e;
}

// Keeps just the pointer, so value should be one of this formal's own values, which are released
// together with it. Formals of other types abort, as they have no enumeration part to write.
void nlObjectFormalEnumSetDefault(nlFormalP formal, nlFormalEnumP value) {
    if (formal->type != NL_PARAM_ENUM) {
        ZLK_ABORT("Wrong type of formal");
    }
    formal->value.enm.dflt = value;
}

// Turns one model specification into a non-system formal of the object. Null comes back for a type
// beyond the known range, without a message, and for a missing name, with one.
nlFormalP nlObjectCopyFormal(nlObjectP object, const vmiParamSpec *spec, bool withGroup) {
    if (spec->type > VMI_PT_PTR) {
        return nullptr;
    }
    if (!spec->name) {
        iMessage("E", "OP_FPNN", "The model of '%s' is specifying a formal parameter with no name",
                 nlObjectHierName(object));
        return nullptr;
    }
    const char *n = spec->name;
    const char *d = spec->description;
    // Without withGroup the formal is made ungrouped even if the model names a group.
    const char *g = withGroup && spec->group ? spec->group->name : nullptr;
    const auto &u = spec->u;
    nlFormalP f = nullptr;
    // Platform types are numbered one above the model's, so a model type 0 is looked up as 1.
    // After the switch f is used without a test, so any further type let through by the check at
    // the top needs a case here.
    switch (spec->type + 1) {
    case NL_PARAM_BOOL:
        f = nlObjectFormalBoolNew(object, n, d, g, u.boolParam.defaultValue != 0, false);
        break;
    case NL_PARAM_INT32:
        f = nlObjectFormalInt32New(object, n, d, g, u.int32Param.defaultValue, u.int32Param.min,
                                   u.int32Param.max, false);
        break;
    case NL_PARAM_INT64:
        f = nlObjectFormalInt64New(object, n, d, g, u.int64Param.defaultValue, u.int64Param.min,
                                   u.int64Param.max, false);
        break;
    case NL_PARAM_UNS32:
        f = nlObjectFormalUns32New(object, n, d, g, u.uns32Param.defaultValue, u.uns32Param.min,
                                   u.uns32Param.max, false);
        break;
    case NL_PARAM_UNS64:
        f = nlObjectFormalUns64New(object, n, d, g, u.uns64Param.defaultValue, u.uns64Param.min,
                                   u.uns64Param.max, false);
        break;
    case NL_PARAM_DOUBLE:
        // This constructor takes system before the default and limits, unlike the integer ones. A
        // wrong order would still compile, since bool and double convert to each other.
        f = nlObjectFormalDoubleNew(object, n, d, g, false, u.doubleParam.defaultValue,
                                    u.doubleParam.min, u.doubleParam.max);
        break;
    case NL_PARAM_STRING:
        // Models give no maximum length, so 0 is stored.
        f = nlObjectFormalStringNew(object, n, d, g, u.stringParam.defaultValue, 0, false);
        break;
    case NL_PARAM_ENUM:
        f = nlObjectFormalEnumNew(object, n, d, g, false);
        // The table ends at the entry without a name; a null table gives a formal without values.
        for (const vmiEnumParameter *e = u.enumParam.legalValues; e && e->name; e++) {
            nlFormalEnumP value = nlFormalEnumValueNew(f, e->name, e->value, e->description);
            // The default is recognised by its address, not by name or number, so it must point
            // into the legalValues table. If no entry matches, the first value serves as the
            // default.
            if (e == u.enumParam.defaultValue) {
                nlObjectFormalEnumSetDefault(f, value);
            }
        }
        break;
    case NL_PARAM_ENDIAN:
        f = nlObjectFormalEndianNew(object, n, d, g, false);
        break;
    case NL_PARAM_PTR:
        f = nlObjectFormalPtrNew(object, n, d, g, false);
        break;
    }
    // The offsets tell the fill where the value goes and where to note that it was set; a
    // setOffset of 0 means that the model wants no such note.
    f->valueOffset = spec->valueOffset;
    f->setOffset = spec->setOffset;
    return f;
}

// Copies what the processor model declares in the given pass; formals of the first pass get no
// groups. A name still present from an earlier pass would be reported as a duplicate, so model
// formals have to be cleared with nlObjectDestroyModelFormals before they are copied again.
void nlProcessorCopyFormals(nlProcessorP processor, void *vmiProc, void *parameterBlock,
                            bool firstPass) {
    for (const vmiParamSpec *spec =
             nlExtProcessorParamSpecNext(vmiProc, nullptr, parameterBlock, firstPass);
         spec; spec = nlExtProcessorParamSpecNext(vmiProc, spec, parameterBlock, firstPass)) {
        nlObjectCopyFormal(processor, spec, !firstPass);
    }
}

void nlExtElabCopyFormals(nlExtElabP extElab, void *vmiProc, void *library) {
    for (const vmiParamSpec *spec = nlExtInterceptParamSpecNext(vmiProc, library, nullptr); spec;
         spec = nlExtInterceptParamSpecNext(vmiProc, library, spec)) {
        // The result is not needed: a specification that can't be copied is left out and the walk
        // goes on.
        nlObjectCopyFormal(extElab, spec, true);
    }
}

void nlMMCCopyFormals(nlMMCP mmc, void *component) {
    for (const vmiParamSpec *spec = nlExtMMCParamSpecNext(component, nullptr); spec;
         spec = nlExtMMCParamSpecNext(component, spec)) {
        nlObjectCopyFormal(mmc, spec, true);
    }
}

// Writes the current value of each non-system formal into the model's block. For a boolean with
// valueOffset 8 and setOffset 12, byte 8 receives 0 or 1, and byte 12 becomes 1 if the lookup
// reports the parameter as set.
void nlObjectFillParameterValueTable(nlObjectP object, void *parameterBlock) {
    for (nlFormalP f = nlObjectFormalN(object); f; f = nlFormalGetNext(f)) {
        // nlObjectCopyFormal records offsets for non-system formals; a system formal has no place
        // in the model's block.
        if (f->system) {
            continue;
        }
        // Starts afresh for each formal, so that one parameter's state can't carry over to the
        // next.
        bool set = false;
        uint32_t at = f->valueOffset;
        switch (f->type) {
        case NL_PARAM_BOOL:
            // The model's boolean is one byte, so the type is given explicitly and not left to the
            // size of bool.
            store<uint8_t>(parameterBlock, at, opiObjectParamBoolValue(object, f->name, &set));
            break;
        case NL_PARAM_INT32:
            store(parameterBlock, at, opiObjectParamInt32Value(object, f->name, &set));
            break;
        case NL_PARAM_UNS32:
            store(parameterBlock, at, opiObjectParamUns32Value(object, f->name, &set));
            break;
        case NL_PARAM_ENUM:
            store(parameterBlock, at, opiObjectParamEnumValue(object, f->name, &set));
            break;
        case NL_PARAM_INT64:
            store(parameterBlock, at, opiObjectParamInt64Value(object, f->name, &set));
            break;
        case NL_PARAM_UNS64:
            store(parameterBlock, at, opiObjectParamUns64Value(object, f->name, &set));
            break;
        case NL_PARAM_DOUBLE:
            store(parameterBlock, at, opiObjectParamDoubleValue(object, f->name, &set));
            break;
        case NL_PARAM_PTR:
            store(parameterBlock, at, opiObjectParamPtrValue(object, f->name, &set));
            break;
        case NL_PARAM_STRING: {
            // The model keeps the pointer: give it a copy that lives as long as the platform.
            const char *text = opiObjectParamStringValue(object, f->name);
            store(parameterBlock, at, text ? memoryStralloc(nlAcctStrings(), text) : nullptr);
            break;
        }
        case NL_PARAM_ENDIAN: {
            uint32_t endian = opiObjectParamEndianValue(object, f->name, &set);
            // Big endian is stored as 1 and little as 0. Any other answer leaves the byte as it
            // was, so the block's initial content stands.
            if (endian == NL_ENDIAN_LITTLE || endian == NL_ENDIAN_BIG) {
                store<uint8_t>(parameterBlock, at, endian == NL_ENDIAN_BIG);
            }
            break;
        }
        default:
            break;
        }
        // Only 1 is ever written, never 0, so the block must arrive with these bytes cleared if
        // the model is to tell the two cases apart.
        if (f->setOffset && set) {
            store<uint8_t>(parameterBlock, f->setOffset, 1);
        }
    }
}

// Removes the formals that came from a model and keeps the system ones in order: system A, model
// B, system C becomes A, C. Afterwards the model's specifications can be copied anew.
void nlObjectDestroyModelFormals(nlObjectP object) {
    nlObjectP *link = nlObjectFormalList(object);
    // Holding the address of the link, not the formal, lets the head and later entries be removed
    // the same way. Object kinds without formals give a null address and end the loop at once.
    while (link && *link) {
        nlFormalP formal = static_cast<nlFormalP>(*link);
        if (formal->system) {
            link = &formal->next;
        } else {
            *link = formal->next;
            // The list already bypasses the formal here, as freeFormal does not unlink it.
            freeFormal(formal);
        }
    }
}

// Finds a formal on the object itself or, for processors and their roots, on a related object. The
// object's own formal wins over one of the same name elsewhere.
nlFormalP opiObjectFormalByName(nlObjectP object, const char *name) {
    if (!object || !name) {
        return nullptr;
    }
    if (nlFormalP own = ownFormal(object, name)) {
        return own;
    }
    switch (opiObjectType(object)) {
    case NL_OBJ_PROCESSOR: {
        nlObjectP up = object->parent;
        // Climbs through enclosing processors and takes the nearest match. The loop ends at the
        // first parent that is not a processor, and that one is searched only if it is a processor
        // root.
        for (; opiObjectType(up) == NL_OBJ_PROCESSOR; up = up->parent) {
            if (nlFormalP f = ownFormal(up, name)) {
                return f;
            }
        }
        return opiObjectType(up) == NL_OBJ_PROCROOT ? ownFormal(up, name) : nullptr;
    }
    case NL_OBJ_PROCROOT: {
        // A root answers for its first processor only. It calls ownFormal and not this function
        // again, since the processor would search back up to the root.
        nlProcessorP first = nlProcRootGetProcessorN(static_cast<nlProcRootP>(object));
        return first ? ownFormal(first, name) : nullptr;
    }
    default:
        return nullptr;
    }
}

const char *opiFormalDescription(nlFormalP formal) { return formal->desc; }
uint32_t opiFormalType(nlFormalP formal) { return formal->type; }
const char *opiFormalTypeString(nlFormalP formal) { return nlParamTypeAsUserString(formal->type); }
bool opiFormalSystem(nlFormalP formal) { return formal->system; }
nlFormalGroupP opiFormalGroup(nlFormalP formal) { return formal->group; }
const char *opiFormalGroupName(nlFormalGroupP group) { return group->name; }
const char *opiFormalGroupDescription(nlFormalGroupP group) { return group->description; }

// Pass null to get the first group, then the previous result until null comes back.
nlFormalGroupP opiObjectFormalGroupNext(nlObjectP object, nlFormalGroupP previous) {
    return previous ? nlFormalGroupGetNext(previous) : nlObjectFormalGroupN(object);
}

// For other types the answer is null at once, so a loop over the values simply does not run.
nlFormalEnumP opiFormalEnumNext(nlFormalP formal, nlFormalEnumP previous) {
    if (formal->type != NL_PARAM_ENUM) {
        return nullptr;
    }
    return previous ? nlFormalEnumGetNext(previous) : formal->value.enm.values;
}

nlFormalEnumP opiFormalEnumDefault(nlFormalP formal) {
    if (formal->type != NL_PARAM_ENUM) {
        return nullptr;
    }
    // Without an explicit default the first value is used; null is left for an enumeration that
    // has no values.
    return formal->value.enm.dflt ? formal->value.enm.dflt : formal->value.enm.values;
}

// On a type mismatch the function returns false and leaves the three outputs untouched, so callers
// must test the result before using them. For a formal given equal limits, setRange stored no min
// and max, so only the default carries a value from the constructor.
#define NL_FORMAL_LIMITS(FN, TYPE, T, FIELD)                                                       \
    bool FN(nlFormalP formal, T *min, T *max, T *dflt) {                                           \
        if (formal->type != TYPE) {                                                                \
            return false;                                                                          \
        }                                                                                          \
        *min = formal->value.FIELD.min;                                                            \
        *max = formal->value.FIELD.max;                                                            \
        *dflt = formal->value.FIELD.dflt;                                                          \
        return true;                                                                               \
    }
NL_FORMAL_LIMITS(opiFormalInt32Limits, NL_PARAM_INT32, int32_t, i32)
NL_FORMAL_LIMITS(opiFormalInt64Limits, NL_PARAM_INT64, int64_t, i64)
NL_FORMAL_LIMITS(opiFormalUns32Limits, NL_PARAM_UNS32, uint32_t, u32)
NL_FORMAL_LIMITS(opiFormalUns64Limits, NL_PARAM_UNS64, uint64_t, u64)
NL_FORMAL_LIMITS(opiFormaldoubleLimits, NL_PARAM_DOUBLE, double, dbl)
#undef NL_FORMAL_LIMITS

uint32_t opiFormalStringMaxLength(nlFormalP formal) {
    // 0 is the answer for other types, but also for strings copied from a model, so it can't serve
    // as a test of the type.
    return formal->type == NL_PARAM_STRING ? formal->value.str.maxLength : 0;
}

const char *opiFormalStringDefaultValue(nlFormalP formal) {
    return formal->type == NL_PARAM_STRING ? formal->value.str.dflt : nullptr;
}

bool opiFormalBoolDefaultValue(nlFormalP formal) {
    // False may mean a default of false or another type; callers that need the difference have to
    // check the type.
    return formal->type == NL_PARAM_BOOL && formal->value.boolDefault;
}

// Gives the default as text. Depending on the type it is a literal, a string owned by the formal
// or one of its values, or a temporary string, so callers must not free it and should copy what
// they want to keep.
const char *nlFormalDefaultStringValue(nlFormalP formal) {
    const nlFormalValue &v = formal->value;
    stringVar sv = svTemp();
    switch (formal->type) {
    case NL_PARAM_BOOL:
        return v.boolDefault ? "T" : "F";
    case NL_PARAM_INT32:
        svPrintf(sv, "%d", v.i32.dflt);
        break;
    case NL_PARAM_INT64:
        svPrintf(sv, "%" PRId64, v.i64.dflt);
        break;
    case NL_PARAM_UNS32:
        svPrintf(sv, "%u", v.u32.dflt);
        break;
    case NL_PARAM_UNS64:
        svPrintf(sv, "%" PRIu64, v.u64.dflt);
        break;
    case NL_PARAM_DOUBLE:
        // %e keeps six digits after the point, so 0.1 reads 1.000000e-01 and finer detail is lost;
        // the text is for display and not for restoring the exact value.
        svPrintf(sv, "%e", v.dbl.dflt);
        break;
    case NL_PARAM_STRING:
        // Null here means a string formal without a default, which differs from an empty default.
        return v.str.dflt;
    case NL_PARAM_ENUM: {
        // Uses the same fallback as the query, so the first value's name is shown when no default
        // was set.
        nlFormalEnumP e = opiFormalEnumDefault(formal);
        return e ? e->name : nullptr;
    }
    case NL_PARAM_ENDIAN:
        return "none";
    case NL_PARAM_PTR:
        return "0x0";
    default:
        return nullptr;
    }
    return svString(sv);
}
}
