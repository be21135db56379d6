// Resolution of formal values: override, then the outermost enclosing parameter, then the
// default; conversions, range checks and the end-of-construction checks.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "common/env.h"
#include "common/message.h"
#include "common/strings.h"
#include "platform/nl_builtin.h"
#include "platform/nl_formal.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"
#include "platform/param_internal.h"
#include "platform/platform_ext.h"

namespace {

// The environment is read once, on the first call, and the answer is kept in a static, so setting
// or clearing the variable later in the run changes nothing.
bool tracing() {
    static const bool on = iGetEnvIsSet(CORVANE_DBG_PARAMS);
    return on;
}

// nlParamByHierName skips a level for which this is false but goes on to the levels above it. A
// new object kind that carries parameters must be added here, or parameters set on it are not
// found.
bool hasParamList(nlObjectP object) {
    switch (opiObjectType(object)) {
    case NL_OBJ_BRIDGE:
    case NL_OBJ_BUS:
    case NL_OBJ_EXTENSION:
    case NL_OBJ_EXTELAB:
    case NL_OBJ_FIFO:
    case NL_OBJ_MEMORY:
    case NL_OBJ_MMC:
    case NL_OBJ_MODULE:
    case NL_OBJ_NET:
    case NL_OBJ_PACKETNET:
    case NL_OBJ_PERIPHERAL:
    case NL_OBJ_PROCESSOR:
    case NL_OBJ_PROCROOT:
        return true;
    default:
        return false;
    }
}

// The name a level's parameter list uses for owner's value name: plain on the owner itself (and
// on a processor's ProcRoot, which holds the processor's parameters), else qualified by the
// path from the level down to the owner.
const char *qualifiedName(nlObjectP owner, nlObjectP level, const char *name) {
    // A parameter "size" on memory "mem1" is looked up as "size" on the memory itself and as
    // "mem1/size" on the module that holds it. The result is either the caller's own name or text
    // in a temporary string, so it is meant for use at once and not for keeping.
    bool plain = level == owner || (opiObjectType(owner) == NL_OBJ_PROCESSOR &&
                                    opiObjectType(level) == NL_OBJ_PROCROOT);
    if (plain) {
        return name;
    }
    stringVar sv = svTemp();
    svAppendS(sv, nlObjectLimitedHierName(owner, level));
    svAppendC(sv, '/');
    svAppendS(sv, name);
    return svString(sv);
}

void traceLevel(nlObjectP level, nlParamP first) {
    const char *levelName = nlObjectHierName(level);
    // The root has an empty hierarchical name, so a placeholder is printed in its place.
    iPrintf("Object %s has these parameters\n", *levelName ? levelName : "[ROOT]");
    for (nlParamP p = first; p; p = nlParamGetNext(p)) {
        if (p->name) {
            iPrintf("        %s\n", p->name);
        }
    }
}

// The flag belongs to the formal and is shared by all the messages that pass through here: illegal
// text, impossible conversion, unknown enumeration number and excessive length. A formal may be
// read many times and is reported once; a second, different problem on the same formal stays
// silent. Nothing in these functions clears the flag.
bool reportOnce(nlFormalP formal) {
    if (formal->reported) {
        return false;
    }
    formal->reported = 1;
    return true;
}

// This reports and nothing more. The caller decides what value stands in for the illegal text.
void illegalText(nlFormalP formal, const char *text) {
    if (reportOnce(formal)) {
        iMessage("E", "OP_ANO",
                 "Overriding the parameter '%s' with '%s' which is not a legal %s value",
                 nlObjectHierName(formal), text, nlParamTypeAsUserString(formal->type));
    }
}

void cannotConvert(nlFormalP formal, nlParamP param) {
    if (reportOnce(formal)) {
        iMessage("E", "OP_DCE", "%s cannot be converted from %s to %s", nlObjectHierName(formal),
                 nlParamTypePhrase(param->type), nlParamTypePhrase(formal->type));
    }
}

// The object's formal of that name and, unless any type will do, of that type.
nlFormalP checkFormal(nlObjectP object, const char *name, uint32_t type, bool anyType) {
    // A missing formal or a wrong type is reported on each fetch, since these messages do not pass
    // through reportOnce. Callers must handle the null result, which they turn into a zero or null
    // value.
    nlFormalP formal = opiObjectFormalByName(object, name);
    if (!formal) {
        if (object) {
            iMessage("E", "OP_PNF",
                     "Parameter '%s/%s' has no formal parameter defined in the model.",
                     nlObjectHierName(object), name);
        } else {
            iMessage("E", "OP_PNF", "Parameter '%s' has no formal parameter defined in the model.",
                     name);
        }
        return nullptr;
    }
    // resolveString passes anyType so that a formal of another type can be read as text. The other
    // resolvers insist on their own type, because they go on to read the matching member of the
    // value.
    if (!anyType && formal->type != type) {
        iMessage("E", "OP_AFT", "Fetching parameter '%s/%s' as %s but its type is %s",
                 nlObjectHierName(object), name, nlParamTypeAsUserString(type),
                 nlParamTypeAsUserString(formal->type));
        return nullptr;
    }
    return formal;
}

// Numbers in C conventions (decimal, 0x hexadecimal, leading 0 octal); the whole text counts.
bool parseSigned(const char *text, int64_t min, int64_t max, int64_t *value) {
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    long long n = strtoll(text, &end, 0);
    // An empty text leaves end at text, and "12k" leaves end at the 'k'; both are refused. "0x10"
    // gives 16 and "010" gives 8. "2147483648" fits a long long but exceeds INT32_MAX, so it fails
    // for an Int32 formal.
    if (end == text || *end || errno == ERANGE || n < min || n > max) {
        return false;
    }
    *value = n;
    return true;
}

bool parseUnsigned(const char *text, uint64_t max, uint64_t *value) {
    // strtoull takes "-1" as the largest number: a count of -1 is no count.
    const char *first = text;
    // strtoull skips leading white space too, so " -1" has to be recognised behind its blanks.
    while (isspace(static_cast<unsigned char>(*first))) {
        first++;
    }
    if (*first == '-') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(text, &end, 0);
    // With a max of UINT32_MAX, "4294967295" is accepted and "4294967296" is refused, although
    // strtoull itself can hold both.
    if (end == text || *end || errno == ERANGE || n > max) {
        return false;
    }
    *value = n;
    return true;
}

// A text value for a formal of a plain type (boolean, numbers, endian).
bool parseText(uint32_t type, const char *text, nlParamValue *v) {
    int64_t i = 0;
    uint64_t u = 0;
    switch (type) {
    // v->b is written even when the text is not valid, so only the returned flag tells whether it
    // counts. resolvePlain therefore parses into a scratch value and copies it on success.
    case NL_PARAM_BOOL: {
        bool valid = false;
        v->b = strBoolean(text, &valid);
        return valid;
    }
    case NL_PARAM_INT32:
        if (!parseSigned(text, INT32_MIN, INT32_MAX, &i)) {
            return false;
        }
        v->i32 = static_cast<int32_t>(i);
        return true;
    case NL_PARAM_INT64:
        if (!parseSigned(text, INT64_MIN, INT64_MAX, &i)) {
            return false;
        }
        v->i64 = i;
        return true;
    case NL_PARAM_UNS32:
        if (!parseUnsigned(text, UINT32_MAX, &u)) {
            return false;
        }
        v->u32 = static_cast<uint32_t>(u);
        return true;
    case NL_PARAM_UNS64:
        if (!parseUnsigned(text, UINT64_MAX, &u)) {
            return false;
        }
        v->u64 = u;
        return true;
    case NL_PARAM_DOUBLE: {
        char *end = nullptr;
        // strtod also accepts "inf" and "nan", and turns "1e999" into infinity. These pass here
        // and are stopped by the finite check in checkRange.
        double d = strtod(text, &end);
        if (end == text || *end) {
            return false;
        }
        v->d = d;
        return true;
    }
    case NL_PARAM_ENDIAN:
        if (!strcasecmp(text, "big")) {
            v->endian = NL_ENDIAN_BIG;
        } else if (!strcasecmp(text, "little")) {
            v->endian = NL_ENDIAN_LITTLE;
        } else if (!strcasecmp(text, "either")) {
            v->endian = NL_ENDIAN_EITHER;
        } else {
            return false;
        }
        return true;
    // Enumerations, strings and pointers are not parsed here; resolveEnumEntry, resolveString and
    // resolvePtr treat their texts themselves.
    default:
        return false;
    }
}

// resolvePlain uses this to decide what follows an illegal override: an integer formal goes
// straight to its default, while the other plain types still try the platform's parameter.
bool isInteger(uint32_t type) {
    return type == NL_PARAM_INT32 || type == NL_PARAM_INT64 || type == NL_PARAM_UNS32 ||
           type == NL_PARAM_UNS64;
}

// The conversions that a platform on the legacy interface allows between parameter types.
bool convertLegacy(const nlParamP param, uint32_t to, nlParamValue *v) {
    // The source is first brought to one 64-bit pattern and then narrowed or tested for the target
    // type. Only conversion to double goes back to the source member, since the pattern has lost
    // the sign. A false return makes resolvePlain report that the types do not convert.
    const nlParamValue &s = param->value;
    uint32_t from = param->type;
    uint64_t bits = 0; // the source as an unsigned number, 32-bit types zero-extended
    switch (from) {
    case NL_PARAM_BOOL:
        bits = s.b;
        break;
    case NL_PARAM_INT32:
        // The cast to 32 bits first prevents sign extension: an Int32 of -1 becomes 0xFFFFFFFF, so
        // a 64-bit target receives 4294967295.
        bits = static_cast<uint32_t>(s.i32);
        break;
    case NL_PARAM_UNS32:
        bits = s.u32;
        break;
    case NL_PARAM_INT64:
        bits = static_cast<uint64_t>(s.i64);
        break;
    case NL_PARAM_UNS64:
        bits = s.u64;
        break;
    case NL_PARAM_PTR:
        bits = reinterpret_cast<uintptr_t>(s.ptr);
        break;
    case NL_PARAM_DOUBLE:
        // The fraction is dropped towards zero: 2.7 gives 2 and -2.7 gives -2. Going through the
        // signed type keeps small negative numbers meaningful, as -2 is then stored in two's
        // complement.
        bits = static_cast<uint64_t>(static_cast<int64_t>(s.d));
        break;
    default:
        return false;
    }
    switch (to) {
    case NL_PARAM_BOOL:
        // A double is tested directly, because 0.5 has already been truncated to 0 in bits and
        // would read as false.
        v->b = from == NL_PARAM_DOUBLE ? s.d != 0.0 : bits != 0;
        return true;
    case NL_PARAM_INT32:
    case NL_PARAM_UNS32:
        // A pointer converts to a boolean, meaning null or not null, and to no other type.
        if (from == NL_PARAM_PTR) {
            return false;
        }
        // Both 32-bit targets are stored through u32, which relies on i32 sharing its storage. A
        // wider source keeps its low 32 bits: 0x100000001 becomes 1.
        v->u32 = static_cast<uint32_t>(bits);
        return true;
    case NL_PARAM_INT64:
    case NL_PARAM_UNS64:
        if (from == NL_PARAM_PTR) {
            return false;
        }
        v->u64 = bits;
        return true;
    case NL_PARAM_DOUBLE:
        // Each source is read in its own type so that the sign survives: an Int32 of -1 gives
        // -1.0, where bits would give 4294967295.0. A pointer ends in the default case and is
        // refused.
        switch (from) {
        case NL_PARAM_BOOL:
            v->d = s.b;
            return true;
        case NL_PARAM_INT32:
            v->d = s.i32;
            return true;
        case NL_PARAM_UNS32:
            v->d = s.u32;
            return true;
        case NL_PARAM_INT64:
            v->d = static_cast<double>(s.i64);
            return true;
        case NL_PARAM_UNS64:
            v->d = static_cast<double>(s.u64);
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

// A type without a case here yields the zeroed value, and that is what an endian formal reads as
// when nothing sets it.
nlParamValue defaultOf(nlFormalP formal) {
    nlParamValue v{};
    const nlFormalValue &f = formal->value;
    switch (formal->type) {
    case NL_PARAM_BOOL:
        v.b = f.boolDefault;
        break;
    case NL_PARAM_INT32:
        v.i32 = f.i32.dflt;
        break;
    case NL_PARAM_INT64:
        v.i64 = f.i64.dflt;
        break;
    case NL_PARAM_UNS32:
        v.u32 = f.u32.dflt;
        break;
    case NL_PARAM_UNS64:
        v.u64 = f.u64.dflt;
        break;
    case NL_PARAM_DOUBLE:
        v.d = f.dbl.dflt;
        break;
    default:
        break;
    }
    return v;
}

// Each format is passed to a variadic message call with two strings, the value and the limit, in
// that order. Its number conversions must therefore fit the type that checkLimits is instantiated
// with.
struct LimitTexts {
    const char *aboveId;
    const char *above; // hierarchical name, formal, value, maximum
    const char *belowId;
    const char *below; // hierarchical name, formal, value, minimum
};

template <class T, class R>
void checkLimits(nlObjectP object, nlFormalP formal, T value, const R &range,
                 const LimitTexts &texts) {
    // Equal limits mean that no range was declared, so a formal left with 0 and 0 takes any value.
    // It follows that a range cannot be used to pin a formal to one single value.
    if (range.min == range.max) {
        return;
    }
    // Both limits are inclusive: with 1 and 8 as limits, 8 passes and 9 is fatal.
    if (value > range.max) {
        iMessage("F", texts.aboveId, texts.above, nlObjectHierName(object), formal->name, value,
                 range.max);
    }
    if (value < range.min) {
        iMessage("F", texts.belowId, texts.below, nlObjectHierName(object), formal->name, value,
                 range.min);
    }
}

// A value outside the formal's limits ends the run here, so that nothing is built with it.
void checkRange(nlObjectP object, nlFormalP formal, const nlParamValue &v) {
    // resolvePlain calls this after the source has been chosen, so a default is held to the same
    // limits as an override or a parameter.
    const nlFormalValue &f = formal->value;
    switch (formal->type) {
    case NL_PARAM_INT32:
        checkLimits(object, formal, v.i32, f.i32,
                    {"OP_IGT", "Parameter %s/%s Int32 value %d is greater than maximum value %d",
                     "OP_ILT", "Parameter %s/%s Int32 value %d is less than minimum value %d"});
        return;
    case NL_PARAM_INT64:
        checkLimits(
            object, formal, v.i64, f.i64,
            {"OP_IGT",
             "Parameter %s/%s Int64 value %" PRId64 " is greater than maximum value %" PRId64,
             "OP_ILT",
             "Parameter %s/%s Int64 value %" PRId64 " is less than minimum value %" PRId64});
        return;
    case NL_PARAM_UNS32:
        checkLimits(object, formal, v.u32, f.u32,
                    {"OP_UGT", "Parameter %s/%s Uns32 value %u is greater than maximum value %u",
                     "OP_ULT", "Parameter %s/%s Uns32 value %u is less than minimum value %u"});
        return;
    case NL_PARAM_UNS64:
        checkLimits(
            object, formal, v.u64, f.u64,
            {"OP_LGT",
             "Parameter %s/%s Uns64 value %" PRIx64 " is greater than maximum value %" PRIu64,
             "OP_LLT",
             "Parameter %s/%s Uns64 value %" PRIx64 " is less than minimum value %" PRIu64});
        return;
    case NL_PARAM_DOUBLE:
        // No limit is met by a NaN, and no time or rate can be infinite: both would reach the
        // scheduler unchecked.
        if (!std::isfinite(v.d)) {
            // This holds even for a formal without declared limits, so it has to come before the
            // test for a range.
            iMessage("F", "OP_DNF", "Parameter %s/%s double value %f is not a finite number",
                     nlObjectHierName(object), formal->name, v.d);
        }
        // Unordered limits (a NaN) count as a range, as they did when the formal was made.
        if (!(f.dbl.min != f.dbl.max)) {
            return;
        }
        checkLimits(object, formal, v.d, f.dbl,
                    {"OP_DGT", "Parameter %s/%s double value %f is greater than maximum value %f",
                     "OP_DLT", "Parameter %s/%s double value %f is less than minimum value %f"});
        return;
    default:
        return;
    }
}

// The callers trace after resolution, so the line shows the value that the reader receives.
// Strings have no case here because resolveString prints its own line.
void traceValue(nlFormalP formal, const nlParamValue &v) {
    if (!tracing()) {
        return;
    }
    const char *n = formal->name;
    switch (formal->type) {
    case NL_PARAM_BOOL:
        iPrintf("Boolean   %s=%u\n", n, v.b ? 1u : 0u);
        break;
    case NL_PARAM_INT32:
        iPrintf("Int32      %s=%d\n", n, v.i32);
        break;
    case NL_PARAM_INT64:
        iPrintf("Int64      %s=%" PRId64 "\n", n, v.i64);
        break;
    case NL_PARAM_UNS32:
        iPrintf("Uns32      %s=%u\n", n, v.u32);
        break;
    case NL_PARAM_UNS64:
        iPrintf("Uns64      %s=%" PRIu64 "\n", n, v.u64);
        break;
    case NL_PARAM_DOUBLE:
        iPrintf("Double    %s=%e\n", n, v.d);
        break;
    case NL_PARAM_ENUM:
        iPrintf("Enum      %s=%u\n", n, v.u32);
        break;
    case NL_PARAM_ENDIAN:
        iPrintf("Endian    %s=%u\n", n, v.endian);
        break;
    case NL_PARAM_PTR:
        iPrintf("Pointer      %s=%p\n", n, v.ptr);
        break;
    default:
        break;
    }
}

// The search begins at the object, but the name is qualified relative to the formal's own parent.
// A successful lookup also marks the parameter as used, which checkObjectUsed relies on.
nlParamP parameterFor(nlObjectP object, nlFormalP formal) {
    return nlParamByHierName(object, formal->parent, formal->name);
}

// Boolean, numbers and endian.
nlParamValue resolvePlain(nlObjectP object, const char *name, uint32_t type, bool *wasSet,
                          bool report) {
    // Cleared before the first early return, so a caller that ignores the error message still
    // finds a defined answer.
    if (wasSet) {
        *wasSet = false;
    }
    nlFormalP formal = checkFormal(object, name, type, false);
    if (!formal) {
        return {};
    }
    // Looked up before the override is considered, and needed even when the override wins: the
    // lookup marks the parameter as used, so it is not reported later as matching no formal.
    nlParamP param = parameterFor(object, formal);
    nlParamValue v = defaultOf(formal);
    bool set = false;
    bool consultParam = true;
    if (const char *text = nlExtObjectParameterString(object, name, report)) {
        nlParamValue parsed{};
        if (parseText(type, text, &parsed)) {
            v = parsed;
            set = true;
            consultParam = false;
        } else {
            illegalText(formal, text);
            // An illegal override such as "12k" on an Int32 formal leaves the default in place,
            // even if the platform set a parameter. For a boolean, double or endian formal the
            // platform's parameter is still tried.
            consultParam = !isInteger(type);
        }
    }
    if (consultParam && param) {
        param->used = 1;
        nlParamValue converted{};
        bool good = false;
        // Three ways are tried in order: the same type is copied, a string is parsed like an
        // override, and other types convert only in OLM mode and not to endian. If none succeeds,
        // the value chosen so far stays and set remains false.
        if (param->type == type) {
            converted = param->value;
            good = true;
        } else if (param->type == NL_PARAM_STRING) {
            good = parseText(type, param->value.s, &converted);
            if (!good) {
                illegalText(formal, param->value.s);
            }
        } else if (type != NL_PARAM_ENDIAN && nlObjectModeIsOLM(object) &&
                   convertLegacy(param, type, &converted)) {
            good = true;
        } else {
            cannotConvert(formal, param);
        }
        if (good) {
            v = converted;
            // The parameter may carry a number recorded by resolveEnumEntry. Only the copy handed
            // to the reader is cleared; the parameter keeps its own.
            v.enumResolved = 0;
            set = true;
        }
    }
    // The range check stands after all sources have had their turn, so no value leaves this
    // function unchecked, whatever its origin.
    checkRange(object, formal, v);
    traceValue(formal, v);
    if (wasSet) {
        *wasSet = set;
    }
    return v;
}

// The comparison is made in 64 bits, so 0x100000001 does not match an entry with the value 1. With
// no match the legal values are listed once per formal, and the null result sends the caller to
// the default.
nlFormalEnumP enumByNumber(nlFormalP formal, uint64_t number) {
    for (nlFormalEnumP e = formal->value.enm.values; e; e = nlFormalEnumGetNext(e)) {
        if (e->value == number) {
            return e;
        }
    }
    if (reportOnce(formal)) {
        iMessage("E", "OP_INU",
                 "Setting enumerated parameter '%s' to the illegal value '%u'. Legal values are:",
                 formal->name, static_cast<uint32_t>(number));
        for (nlFormalEnumP e = formal->value.enm.values; e; e = nlFormalEnumGetNext(e)) {
            iPrintf("    %s : %u\n", e->name, e->value);
        }
    }
    return nullptr;
}

nlFormalEnumP enumDefault(nlFormalP formal) {
    // Without an explicit default the first entry of the list serves as one. An empty list gives
    // null, which callers must expect.
    return formal->value.enm.dflt ? formal->value.enm.dflt : formal->value.enm.values;
}

// The number of a parameter that names an enumeration value by number.
bool enumNumberOf(nlParamP param, uint64_t *number) {
    // Booleans, doubles and other types not listed give false, and resolveEnumEntry then falls
    // back to the default.
    const nlParamValue &v = param->value;
    switch (param->type) {
    // Negative numbers are taken by their bit pattern: an Int32 of -1 becomes 4294967295, while an
    // Int64 of -1 fills all 64 bits and so is a different number.
    case NL_PARAM_INT32:
        *number = static_cast<uint32_t>(v.i32);
        return true;
    case NL_PARAM_UNS32:
        *number = v.u32;
        return true;
    case NL_PARAM_INT64:
        *number = static_cast<uint64_t>(v.i64);
        return true;
    case NL_PARAM_UNS64:
        *number = v.u64;
        return true;
    case NL_PARAM_ENDIAN:
        *number = v.endian;
        return true;
    case NL_PARAM_PTR:
        *number = reinterpret_cast<uintptr_t>(v.ptr);
        return true;
    default:
        return false;
    }
}

// The resolved value entry of an enumerated formal (NULL when the formal has no values).
nlFormalEnumP resolveEnumEntry(nlObjectP object, nlFormalP formal, bool *set, bool report) {
    // The order is override, parameter, default. The lookup comes first so that the parameter
    // counts as used even when an override decides the value.
    nlParamP param = parameterFor(object, formal);
    *set = false;
    if (const char *text = nlExtObjectParameterString(object, formal->name, report)) {
        // An override that matches no entry is not final: the platform's parameter is tried next,
        // and then the default.
        if (nlFormalEnumP e = nlEnumByName(formal, text)) {
            *set = true;
            return e;
        }
    }
    if (param) {
        param->used = 1;
        nlFormalEnumP e = nullptr;
        uint64_t number = 0;
        // A parameter of enumeration type holds the entry's name as text, just like a string
        // parameter, so both are matched by name. Other types are matched by number.
        if (param->type == NL_PARAM_STRING || param->type == NL_PARAM_ENUM) {
            e = nlEnumByName(formal, param->value.s);
        } else if (enumNumberOf(param, &number)) {
            e = enumByNumber(formal, number);
        }
        if (e) {
            // Reading has a lasting effect here: the number found is recorded on the platform's
            // parameter itself, beside its original value.
            param->value.enumResolved = e->value;
            *set = true;
            return e;
        }
    }
    // set is still false here, which is how the caller tells a default from a chosen value that
    // happens to equal it.
    return enumDefault(formal);
}

uint32_t resolveEnum(nlObjectP object, const char *name, bool *wasSet, bool report) {
    if (wasSet) {
        *wasSet = false;
    }
    nlFormalP formal = checkFormal(object, name, NL_PARAM_ENUM, false);
    if (!formal) {
        return 0;
    }
    bool set = false;
    nlFormalEnumP e = resolveEnumEntry(object, formal, &set, report);
    nlParamValue v{};
    // Zero stands for a formal without values, and the same number is returned when there is no
    // formal. It can also be a genuine entry, so the result alone does not distinguish these
    // cases.
    v.u32 = e ? e->value : 0;
    traceValue(formal, v);
    if (wasSet) {
        *wasSet = set;
    }
    return v.u32;
}

// Pointers have no default and no range: with neither an override nor a pointer parameter the
// result is null. The platform's parameter is looked at only when there is no override text, and
// one of another type is passed over, since no conversion to a pointer exists even in OLM mode.
void *resolvePtr(nlObjectP object, const char *name, bool *wasSet, bool report) {
    if (wasSet) {
        *wasSet = false;
    }
    nlFormalP formal = checkFormal(object, name, NL_PARAM_PTR, false);
    if (!formal) {
        return nullptr;
    }
    nlParamP param = parameterFor(object, formal);
    nlParamValue v{};
    bool set = false;
    if (const char *text = nlExtObjectParameterString(object, name, report)) {
        char *end = nullptr;
        v.ptr = reinterpret_cast<void *>(static_cast<uintptr_t>(strtoull(text, &end, 0)));
        set = end != text && !*end;
        if (!set) {
            illegalText(formal, text);
        }
    } else if (param && param->type == NL_PARAM_PTR) {
        param->used = 1;
        v.ptr = param->value.ptr;
        set = true;
    }
    traceValue(formal, v);
    if (wasSet) {
        *wasSet = set;
    }
    return v.ptr;
}

const char *limitLength(nlObjectP object, nlFormalP formal, const char *value) {
    // Only string formals have a length limit, and other types can arrive here because
    // resolveString reads any type. A maximum of 0 means unlimited, and a text of exactly the
    // maximum length passes.
    uint32_t maxLength = formal->type == NL_PARAM_STRING ? formal->value.str.maxLength : 0;
    if (!value || !maxLength || strlen(value) <= maxLength) {
        return value;
    }
    if (reportOnce(formal)) {
        stringVar shown = svTemp();
        // The message quotes at most the first 128 characters, with dots to show that more
        // followed.
        svAppendSN(shown, value, 128);
        if (strlen(value) > 128) {
            svAppendS(shown, "...");
        }
        iMessage(
            "E", "OP_EXL", "Parameter %s/%s string '%s' exceeds the maximum allowed length (%d)",
            nlObjectHierName(object), formal->name, svString(shown), static_cast<int>(maxLength));
    }
    // An excessive text is refused as a whole and not cut short. The null is returned on every
    // such read, also when the message has already been given.
    return nullptr;
}

// If two entries share a value, the name of the earlier one is returned, whichever of them was
// matched before.
const char *enumName(nlFormalP formal, uint32_t value) {
    for (nlFormalEnumP e = formal->value.enm.values; e; e = nlFormalEnumGetNext(e)) {
        if (e->value == value) {
            return e->name;
        }
    }
    return nullptr;
}

const char *resolveString(nlObjectP object, const char *name, bool report) {
    const char *value = nullptr;
    // "variant" may be set on an object whose model declares no formal for it, so it is looked up
    // by name before checkFormal could complain. With no formal the object itself acts as the
    // owner, and there is no default and no length limit.
    if (!strcmp(name, "variant")) {
        nlFormalP formal = opiObjectFormalByName(object, name);
        if (!formal) {
            if ((value = nlExtObjectParameterString(object, name, report))) {
                return value;
            }
            nlParamP param = nlParamByHierName(object, object, name);
            return param ? paramStringValue(param) : nullptr;
        }
        if (formal->type == NL_PARAM_ENUM) {
            bool set = false;
            nlFormalEnumP e = resolveEnumEntry(object, formal, &set, report);
            // An enumerated variant is resolved like any enumeration, and its entry name is the
            // text returned.
            return e ? enumName(formal, e->value) : nullptr;
        }
        if (formal->type != NL_PARAM_STRING) {
            // Called for its message alone: the type is known to differ, so this reports the
            // mismatch, and the result is not needed.
            checkFormal(object, name, NL_PARAM_STRING, false);
            return nullptr;
        }
    }
    nlFormalP formal = checkFormal(object, name, NL_PARAM_STRING, true);
    if (!formal) {
        return nullptr;
    }
    nlParamP param = parameterFor(object, formal);
    // The override text comes before the parameter, and the formal's own default is used only when
    // both are absent.
    if ((value = nlExtObjectParameterString(object, name, report))) {
    } else if (param) {
        value = paramStringValue(param);
    } else {
        value = nlFormalDefaultStringValue(formal);
    }
    // The limit applies to whichever source won, including the formal's default.
    value = limitLength(object, formal, value);
    if (tracing()) {
        iPrintf("String     %s=%s\n", formal->name, value ? value : "(null)");
    }
    return value;
}

// Evaluates one formal the way a reader would, without asking for override reports.
void evaluate(nlObjectP object, nlFormalP formal) {
    if (tracing()) {
        iPrintf("nlObjectParameterCheck %s %s\n", nlObjectHierName(object), formal->name);
    }
    // The values are thrown away; the calls are made for their effects. They report illegal or
    // unconvertible values, stop on a value out of range, and mark the matching parameters as
    // used.
    switch (formal->type) {
    case NL_PARAM_ENUM:
        resolveEnum(object, formal->name, nullptr, false);
        break;
    case NL_PARAM_STRING:
        resolveString(object, formal->name, false);
        break;
    case NL_PARAM_PTR:
        resolvePtr(object, formal->name, nullptr, false);
        break;
    case NL_PARAM_NONE:
        break;
    default:
        resolvePlain(object, formal->name, formal->type, nullptr, false);
        break;
    }
}

void checkObjectFormals(nlObjectP object) {
    for (nlFormalP f = nlObjectFormalN(object); f; f = nlFormalGetNext(f)) {
        evaluate(object, f);
    }
}

void checkObjectUsed(nlObjectP object) {
    for (nlParamP p = nlObjectParamN(object); p; p = nlParamGetNext(p)) {
        // A parameter is marked as used by a lookup that matches it, so one still unmarked has met
        // no formal that was read. Names beginning with an underscore are exempt.
        if (!p->name || p->name[0] == '_' || p->used) {
            continue;
        }
        // A parameter without a parent, or on the root with its empty name, gets the shorter
        // message without an owner.
        const char *owner = p->parent ? nlObjectHierName(p->parent) : "";
        if (*owner) {
            iMessage("E", "OP_PNMF", "In '%s' the parameter '%s' does not match a formal.", owner,
                     p->name);
        } else {
            iMessage("E", "OP_PNMF", "The parameter '%s' does not match a formal.", p->name);
        }
    }
}

// The module and the objects it holds directly that carry parameters, then its sub-modules.
void walkModule(nlModuleP module, void (*fn)(nlObjectP), bool packetnets, bool processors) {
    // The module comes first, then its contents, then its sub-modules by recursion, so messages
    // appear from the outside inwards. The callback must leave the sibling links intact, because
    // they are followed after it returns.
    fn(module);
    for (nlObjectP head : {module->bridges, module->buses, module->fifos, module->mmcs,
                           module->memories, module->nets, module->peripherals}) {
        for (nlObjectP o = head; o; o = o->next) {
            fn(o);
        }
    }
    if (packetnets) {
        for (nlObjectP o = module->packetnets; o; o = o->next) {
            fn(o);
        }
    }
    // Each ProcRoot is visited in either mode, because it holds the parameters of its processors.
    // The processors themselves are visited only on request.
    for (nlProcRootP r = nlModuleGetProcRootN(module); r; r = nlProcRootGetNext(r)) {
        fn(r);
        if (processors) {
            for (nlProcessorP p = nlProcRootGetProcessorN(r); p; p = nlProcessorGetNext(p)) {
                fn(p);
            }
        }
    }
    for (nlModuleP child = nlModuleGetModuleN(module); child; child = nlModuleGetNext(child)) {
        walkModule(child, fn, packetnets, processors);
    }
}

} // namespace

nlParamP nlParamByHierName(nlObjectP object, nlObjectP owner, const char *name) {
    // A processor's parameters are kept on its parent, so the search starts there and
    // qualifiedName uses the plain name at that level.
    nlObjectP level = opiObjectType(object) == NL_OBJ_PROCESSOR ? object->parent : object;
    if (tracing()) {
        iPrintf("paramByHierName searching for formal:[%s] on object %s:[%s]\n", name,
                nlObjectTypeString(object), nlObjectHierName(object));
    }
    nlParamP result = nullptr;
    // The walk does not stop at a match but goes on to the outermost level, and each later match
    // replaces the earlier one. If a ProcRoot sets "x" to 1 and the enclosing module sets "cpu0/x"
    // to 2 for that processor, the result is 2. Stopping early would reverse this precedence.
    for (; level; level = nlGetParentForName(level)) {
        if (!hasParamList(level)) {
            continue;
        }
        const char *qualified = qualifiedName(owner, level, name);
        nlParamP first = nlObjectParamN(level);
        if (tracing()) {
            iPrintf("  paramByHierNameSub formal:%s on [%s]\n", qualified, nlObjectHierName(level));
            traceLevel(level, first);
        }
        nlParamP match = nullptr;
        // Within one level the first parameter of the name wins, so a later duplicate in the same
        // list is neither used nor marked.
        for (nlParamP p = first; p && !match; p = nlParamGetNext(p)) {
            if (p->name && !strcmp(p->name, qualified)) {
                match = p;
            }
        }
        if (tracing()) {
            iPrintf("    Search for %s name [%s] = %s\n", "Full", qualified,
                    match ? paramStringValue(match) : "[NO]");
        }
        if (match) {
            // Matches that lose to an outer level are marked too. They do have a formal, and
            // without the mark checkObjectUsed would report them as unmatched.
            match->used = 1;
            result = match;
        }
    }
    if (tracing()) {
        iPrintf("paramByHierName result of formal:[%s] on object %s:[%s] = %s\n\n\n", name,
                nlObjectTypeString(object), nlObjectHierName(object),
                result ? paramStringValue(result) : "[NO]");
    }
    return result;
}

extern "C" {

// Like the other typed readers below, this asks for override reports and picks the member for its
// type. When the formal is missing or of another type, the zeroed value makes the result false, or
// 0 for the numbers.
bool opiObjectParamBoolValue(nlObjectP object, const char *name, bool *wasSet) {
    return resolvePlain(object, name, NL_PARAM_BOOL, wasSet, true).b;
}
int32_t opiObjectParamInt32Value(nlObjectP object, const char *name, bool *wasSet) {
    return resolvePlain(object, name, NL_PARAM_INT32, wasSet, true).i32;
}
int64_t opiObjectParamInt64Value(nlObjectP object, const char *name, bool *wasSet) {
    return resolvePlain(object, name, NL_PARAM_INT64, wasSet, true).i64;
}
uint32_t opiObjectParamUns32Value(nlObjectP object, const char *name, bool *wasSet) {
    return resolvePlain(object, name, NL_PARAM_UNS32, wasSet, true).u32;
}
uint64_t opiObjectParamUns64Value(nlObjectP object, const char *name, bool *wasSet) {
    return resolvePlain(object, name, NL_PARAM_UNS64, wasSet, true).u64;
}
double opiObjectParamDoubleValue(nlObjectP object, const char *name, bool *wasSet) {
    return resolvePlain(object, name, NL_PARAM_DOUBLE, wasSet, true).d;
}
uint32_t opiObjectParamEndianValue(nlObjectP object, const char *name, bool *wasSet) {
    return resolvePlain(object, name, NL_PARAM_ENDIAN, wasSet, true).endian;
}
uint32_t opiObjectParamEnumValue(nlObjectP object, const char *name, bool *wasSet) {
    // Override reporting is requested only when the caller also asks whether the value was set,
    // unlike in the other readers.
    return resolveEnum(object, name, wasSet, wasSet != nullptr);
}
void *opiObjectParamPtrValue(nlObjectP object, const char *name, bool *wasSet) {
    return resolvePtr(object, name, wasSet, true);
}
// Null can mean a missing formal, a text over the length limit or an absent value. There is no
// wasSet here; opiFormalValueOrigin tells a default from a value that was set.
const char *opiObjectParamStringValue(nlObjectP object, const char *name) {
    return resolveString(object, name, true);
}

// Reads the formal as text from its own parent, without asking for override reports, so that
// looking at a value leaves no such trace.
const char *nlParamFormalValue(nlFormalP formal) {
    return resolveString(formal->parent, formal->name, false);
}

// Follows the order of resolution but does not evaluate the value: an override with illegal text
// still counts as an override here, though a reader may receive something else. When there is no
// override, the lookup marks a matching parameter as used.
uint32_t opiFormalValueOrigin(nlFormalP formal) {
    if (nlExtObjectParameterString(formal->parent, formal->name, false)) {
        return NL_PARAM_OVERRIDE;
    }
    return parameterFor(formal->parent, formal) ? NL_PARAM_PLATFORM : NL_PARAM_DEFAULT;
}

const char *opiFormalValueOriginString(nlFormalP formal) {
    switch (opiFormalValueOrigin(formal)) {
    case NL_PARAM_OVERRIDE:
        return "override";
    case NL_PARAM_PLATFORM:
        return "platform";
    default:
        return "default";
    }
}

// Processors are visited because they have formals of their own, although their parameters sit on
// the ProcRoot. A value out of range ends the run during this walk.
void nlModuleParameterCheckFormals(nlModuleP module) {
    walkModule(module, checkObjectFormals, false, true);
}

// The result depends on the lookups made before it. Run nlModuleParameterCheckFormals first, or a
// parameter whose formal nobody has read yet is reported as matching none. Processors are left
// out, since their parameters are found on the ProcRoot.
void nlModuleParameterCheckUsed(nlModuleP module) {
    walkModule(module, checkObjectUsed, true, false);
}

bool nlObjectModeIsOLM(nlObjectP object) {
    nlModuleP root = object ? object->rootModule : nullptr;
    // NL_RF_OLM_MODE is a bit number and not a mask; the shift binds tighter than the '&', so the
    // bit is moved down and then isolated. A null object, or one without a root module or root
    // data, is not in this mode.
    return root && root->rootData && (root->rootData->flags >> NL_RF_OLM_MODE & 1);
}

// As the plain opposite of nlObjectModeIsOLM, this is true for a null object and for one without
// root data.
bool nlObjectModeIsOP(nlObjectP object) { return !nlObjectModeIsOLM(object); }
}
