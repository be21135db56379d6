// Looking entries up: by processor or root target, overrides by name, numbers, VLNV mapping,
// and the report of entries that nothing used.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/message.h"
#include "common/strings.h"
#include "session/cf_internal.h"

namespace {

// A number in C conventions that must take the whole text; id names the error.
template <class T, class Parse>
bool readNumber(const char *id, const char *text, T *value, Parse parse) {
    char *end = nullptr;
    // The parse functions set errno on failure but do not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    T n = parse(text, &end);
    // Saved at once, before a later library call can change errno.
    int error = errno;
    // Rejects a range error, text without digits such as "", and trailing characters such as
    // "12k". The caller's value is then left untouched.
    if (error || end == text || *end) {
        iMessage("E", id, "Illegal number '%s' %s", text, error ? strerror(error) : "");
        return false;
    }
    *value = n;
    return true;
}

// The value an entry gives whatever its kind: a switch without value counts as "1".
const char *valueOf(cfEntryP entry) {
    // Entries with a root or processor target take their value from the matching helper; the
    // remaining kinds are marked used here and give their raw text.
    switch (cfCategoryOf(entry->type)) {
    case CF_CAT_ROOT_VALUE:
    case CF_CAT_ROOT_SWITCH:
        return cfRootValue(entry);
    case CF_CAT_PROC_VALUE:
    case CF_CAT_PROC_SWITCH:
    case CF_CAT_PERIPH_VALUE:
    case CF_CAT_PERIPH_SWITCH:
        return cfProcValue(entry);
    default:
        cfUse(entry);
        return entry->value ? entry->value : "1";
    }
}

cfEntryP findByTarget(uint32_t type, const char *name) {
    for (cfEntryP e = cfNextEntryOfType(nullptr, type); e; e = cfNextEntryOfType(e, type)) {
        // The entry's target is the glob pattern and name the text it is held against. A NULL name
        // or an entry without target matches at once, so the first such entry in list order wins
        // over a more exact one later.
        if (!name || !e->target || strGlob(name, e->target)) {
            return e;
        }
    }
    return nullptr;
}

bool asBool(const char *text) {
    bool valid = false;
    // Text that is not a boolean counts as false, without a message.
    return strBoolean(text, &valid) && valid;
}

const char *field(const char *text) { return text ? text : ""; }

bool fieldMatches(const char *request, const char *pattern) {
    // A field the request leaves out matches whatever the pattern is, but a requested field fails
    // against a pattern that lacks it.
    return !request || (pattern && strGlob(request, pattern));
}

const char *replaced(const char *request, const char *replacement) {
    // A "*" keeps the requested field, while a NULL replacement clears it. Mapping to "*" for the
    // vendor and "2.0" for the version thus changes the version and leaves the vendor alone.
    return replacement && !strcmp(replacement, "*") ? request : replacement;
}

bool reported(cfEntryP entry) {
    uint32_t category = cfCategoryOf(entry->type);
    // Relies on the category order: the root, processor and peripheral categories, which take a
    // target, come before CF_CAT_NET.
    if (category < CF_CAT_NET) {
        return true;
    }
    return entry->type == CFC_EXT_LIB || entry->type == CFC_OVERRIDE || entry->type == CFC_VLNV_MAP;
}

} // namespace

const char *cfFindProcString(uint32_t type, const char *name) {
    cfEntryP e = findByTarget(type, name);
    return e ? valueOf(e) : nullptr;
}

bool cfFindProcBool(uint32_t type, const char *name) {
    // Absent, false and unreadable all come back as false, so a caller cannot tell a missing flag
    // from one switched off.
    cfEntryP e = findByTarget(type, name);
    const char *text = e ? valueOf(e) : nullptr;
    return text && asBool(text);
}

bool cfFindProcUns64(uint32_t type, const char *name, uint64_t *value) {
    cfEntryP e = findByTarget(type, name);
    const char *text = e ? valueOf(e) : nullptr;
    // False means no entry or an illegal number. The second case has already been reported by
    // cfGetUns64, and value is unchanged in both.
    return text && cfGetUns64(text, value);
}

const char *cfFindPlatformString(uint32_t type, const char *name) {
    return cfFindProcString(type, name);
}

bool cfFindPlatformBool(uint32_t type, const char *name) { return cfFindProcBool(type, name); }

bool cfFindPlatformUns64(uint32_t type, const char *name, uint64_t *value) {
    return cfFindProcUns64(type, name, value);
}

bool cfFindPlatformDouble(uint32_t type, const char *name, double *value) {
    cfEntryP e = findByTarget(type, name);
    const char *text = e ? valueOf(e) : nullptr;
    return text && cfGetDouble(text, value);
}

const char *cfStringOverride(const char *objectName, const char *formalName) {
    for (cfEntryP e = cfNextEntryOfType(nullptr, CFC_OVERRIDE); e;
         e = cfNextEntryOfType(e, CFC_OVERRIDE)) {
        const char *target = e->target;
        // Leading slashes are dropped so that "/top/cpu0/size" and "top/cpu0/size" name the same
        // object.
        while (*target == '/') {
            target++;
        }
        // The last slash separates object from parameter: "top/cpu0/size" becomes the object
        // pattern "top/cpu0" and the name pattern "size". A target without a slash names no object
        // and is passed over without being marked used.
        const char *slash = strrchr(target, '/');
        if (!slash) {
            continue;
        }
        stringVar object = svTemp();
        svAppendSN(object, target, static_cast<uint32_t>(slash - target));
        // Both halves are glob patterns, so one override can serve many objects. The search stops
        // at the first match, and later overrides for the same parameter are not marked used by
        // this call.
        if (strGlob(objectName, svString(object)) && strGlob(formalName, slash + 1)) {
            cfUse(e);
            return e->parsed;
        }
    }
    return nullptr;
}

bool cfUns64Override(const char *objectName, const char *formalName, uint64_t *value) {
    const char *text = cfStringOverride(objectName, formalName);
    return text && cfGetUns64(text, value);
}

bool cfInt64Override(const char *objectName, const char *formalName, int64_t *value) {
    const char *text = cfStringOverride(objectName, formalName);
    // Base 0 follows the C prefixes: "0x10" is 16, "010" is 8 and "-5" is accepted.
    return text && readNumber<int64_t>("CF_NAN64", text, value, [](const char *t, char **e) {
               return static_cast<int64_t>(strtoll(t, e, 0));
           });
}

bool cfDoubleOverride(const char *objectName, const char *formalName, double *value) {
    const char *text = cfStringOverride(objectName, formalName);
    return text && cfGetDouble(text, value);
}

bool cfBoolOverride(const char *objectName, const char *formalName, bool *value) {
    const char *text = cfStringOverride(objectName, formalName);
    // Stays false when there is no override, because strBoolean is then not called. Text that is
    // no boolean also returns false, leaves value alone and prints nothing, unlike the numeric
    // overrides.
    bool valid = false;
    bool b = text && strBoolean(text, &valid);
    if (valid) {
        *value = b;
    }
    return valid;
}

bool cfGetUns64(const char *text, uint64_t *value) {
    return readNumber<uint64_t>("CF_NAN64", text, value, [](const char *t, char **e) {
        return static_cast<uint64_t>(strtoull(t, e, 0));
    });
}

bool cfGetDouble(const char *text, double *value) {
    return readNumber<double>("CF_NAND", text, value, strtod);
}

// Reads hexadecimal text of up to size bytes into buffer, least significant byte first. Failures
// are silent, and buffer is not written until the text has passed the checks.
bool cfGetLargeValue(const char *text, uint8_t *buffer, uint32_t size) {
    if (strncmp(text, "0x", 2) != 0) {
        return false;
    }
    const char *digits = text + 2;
    size_t n = strlen(digits);
    // Two digits fill a byte, and leading zeros count: "0x0001" does not fit a size of 1.
    if (!n || n > 2 * static_cast<size_t>(size) || strspn(digits, "0123456789abcdefABCDEF") != n) {
        return false;
    }
    memset(buffer, 0, size);
    for (size_t i = 0; i < n; i++) {
        // Walks from the last digit, putting even positions in the low half of a byte and odd ones
        // in the high half. "0x1a2" with size 4 gives the bytes a2 01 00 00.
        char c = digits[n - 1 - i];
        // Digits sort below letters in ASCII, and setting bit 0x20 turns 'A' to 'F' into lower
        // case, so one subtraction serves both cases.
        uint8_t nibble = static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        buffer[i / 2] |= static_cast<uint8_t>(nibble << (4 * (i % 2)));
    }
    return true;
}

void cfRemapVlnv(const char **vendor, const char **library, const char **name, const char **version,
                 bool verbose) {
    for (cfEntryP e = cfNextEntryOfType(nullptr, CFC_VLNV_MAP); e;
         e = cfNextEntryOfType(e, CFC_VLNV_MAP)) {
        const cfVlnv &from = e->vlnv;
        const cfVlnv &to = e->mapTo;
        if (!fieldMatches(*vendor, from.vendor) || !fieldMatches(*library, from.library) ||
            !fieldMatches(*name, from.name) || !fieldMatches(*version, from.version)) {
            continue;
        }
        // Keeps the request for the message, since the four pointers are overwritten next.
        cfVlnv old = {*vendor, *library, *name, *version};
        *vendor = replaced(*vendor, to.vendor);
        *library = replaced(*library, to.library);
        *name = replaced(*name, to.name);
        *version = replaced(*version, to.version);
        if (verbose) {
            iMessage("I", "CF_VRM", "(%s/%s/%s/%s=%s/%s/%s/%s) mapped %s/%s/%s/%s to %s/%s/%s/%s",
                     field(from.vendor), field(from.library), field(from.name), field(from.version),
                     field(to.vendor), field(to.library), field(to.name), field(to.version),
                     field(old.vendor), field(old.library), field(old.name), field(old.version),
                     field(*vendor), field(*library), field(*name), field(*version));
        }
        cfUse(e);
        // One mapping is applied per call; the result is not matched against further entries.
        // Without a match the four fields stay as they were.
        return;
    }
}

void cfCheckUsed(void) {
    for (cfEntryP e = cfNextEntry(nullptr); e; e = cfNextEntry(e)) {
        if (e->used || !reported(e)) {
            continue;
        }
        const char *flag = cfFlagType(e);
        const char *what = "did not match anything in the platform";
        if (e->value) {
            iMessage("E", "CF_UE", "'--%s %s' %s", flag, e->value, what);
        } else {
            iMessage("E", "CF_UE", "'--%s' %s", flag, what);
        }
        e->reported = true;
        // Marking the entry used as well keeps a second call from reporting it again.
        e->used = true;
    }
}

void cfCheckCallsUsed(void) {
    for (cfEntryP e = cfNextEntryOfType(nullptr, CFC_CALL); e; e = cfNextEntryOfType(e, CFC_CALL)) {
        if (e->used || e->reported) {
            continue;
        }
        iMessage("E", "CMD_NF",
                 "Unable to call command '%s', suggest '--showcommands' for a list of valid "
                 "commands",
                 e->words[0]);
        // Tested at the top of the loop, so repeated calls name a failed command once.
        e->reported = true;
    }
}
