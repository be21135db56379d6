// Formal values from the command line: overrides, flags mapped onto formals, record and replay
// file names; and the matching of entry targets against platform objects.
#include "session/flags_apply.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "common/file_util.h"
#include "common/message.h"
#include "common/strings.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "session/cf_internal.h"
#include "session/unbuilt_flags.h"

namespace {

// Each kind must stay a single bit, because a row's mask may name several kinds at once and
// rowCovers tests it with a bitwise and.
constexpr uint32_t CF_KIND_MODULE = NL_OBJ_MODULE;
constexpr uint32_t CF_KIND_PERIPHERAL = NL_OBJ_PERIPHERAL;
constexpr uint32_t CF_KIND_PROCESSOR = NL_OBJ_PROCESSOR;
constexpr uint32_t CF_KIND_PROCROOT = NL_OBJ_PROCROOT;
// A change of these values in the platform headers stops the build here instead of silently
// shifting what the table's masks cover.
static_assert(CF_KIND_MODULE == 0x80000 && CF_KIND_PERIPHERAL == 0x20000000 &&
                  CF_KIND_PROCESSOR == 0x40000000 && CF_KIND_PROCROOT == 0x80000000,
              "object kinds of the flag-to-formal table");

// Entry types run from 0 to 130, hence 131 rows. A table row with a higher type would index past
// the array during constant evaluation, which does not compile.
constexpr uint32_t INFO_ROWS = 131;

// Each row first gets its own type, no kinds and no formal, then the included rows overwrite
// theirs. A type without a row of its own therefore still passes the check in cfInfoRowOf and
// simply maps onto no formal.
constexpr std::array<cfInfoRow, INFO_ROWS> makeInfoTable() {
    std::array<cfInfoRow, INFO_ROWS> table{};
    for (uint32_t i = 0; i < INFO_ROWS; i++) {
        table[i] = {i, 0, nullptr};
    }
#define CF_INFO(TYPE, KINDS, FORMAL) table[TYPE] = {TYPE, KINDS, FORMAL};
#include "session/cf_info.def"
#undef CF_INFO
    return table;
}

constexpr std::array<cfInfoRow, INFO_ROWS> infoTable = makeInfoTable();

bool isPattern(const char *text) { return strpbrk(text, "*?") != nullptr; }

// An unnamed object is compared as an empty string, so strGlob is not handed a null name.
bool nameMatches(const char *name, const char *part) { return strGlob(name ? name : "", part); }

// The module that holds an object for target matching.
nlModuleP enclosingModule(nlObjectP object) {
    nlObjectP parent = object->parent;
    // A processor sits below a processor root, so its module is two levels up; other objects are
    // taken to sit directly in theirs.
    if (opiObjectType(object) == NL_OBJ_PROCESSOR && parent) {
        parent = parent->parent; // the processor root's module
    }
    return opiObjectType(parent) == NL_OBJ_MODULE ? static_cast<nlModuleP>(parent) : nullptr;
}

// Decides where a full path may begin: at the root module, or one level lower when the root has no
// name that a user could write.
bool isRootOrUnderUnnamedRoot(nlModuleP module) {
    if (module->rootModule == module) {
        return true;
    }
    auto parent = static_cast<nlModuleP>(module->parent);
    return parent && parent->rootModule == parent && (!parent->name || !*parent->name);
}

// The kinds a row covers: the processor mask covers processor roots too.
bool rowCovers(const cfInfoRow &row, uint32_t kind) {
    uint32_t mask = row.mask;
    // With the processor bit set, mask 0x40000000 becomes 0xC0000000, so a processor root
    // (0x80000000) is covered as well. The reverse does not hold: a mask of only the root bit
    // leaves processors out.
    if (mask & CF_KIND_PROCESSOR) {
        mask |= CF_KIND_PROCROOT;
    }
    return (mask & kind) != 0;
}

// An entry without a target matches whatever the module is, even null; one with a target needs a
// module whose hierarchical name fits. The entry is marked as used only on a match.
bool matchRoot(nlModuleP module, cfEntryP entry) {
    const char *target = cfRootTarget(entry);
    if (target && !(module && nameMatches(nlObjectHierName(module), target))) {
        return false;
    }
    cfUse(entry);
    return true;
}

// Relies on the order of the category enumeration: the root categories must stay at or below
// CF_CAT_ROOT_SWITCH.
bool isRootKind(cfEntryP entry) { return cfCategoryOf(cfTypeOfEntry(entry)) <= CF_CAT_ROOT_SWITCH; }

// The module a root-module flag is matched against: the module itself, else the object's root.
nlModuleP moduleFor(nlObjectP object) {
    return opiObjectType(object) == NL_OBJ_MODULE ? static_cast<nlModuleP>(object)
                                                  : object->rootModule;
}

// Record and replay files: <directory>/<hierarchical name with ' ' and '/' made '_'>.log.
char recordFile[4096];

// Directory "rec" and object "top/u 1" give "rec/top_u_1.log". The result points into recordFile,
// so a caller that needs it after the next call must copy it.
const char *logFileName(const char *directory, nlObjectP object) {
    stringVar sv = svTemp();
    svPrintf(sv, "%s/", directory);
    for (const char *c = nlObjectHierName(object); *c; c++) {
        svAppendC(sv, *c == ' ' || *c == '/' ? '_' : *c);
    }
    svAppendS(sv, ".log");
    // The strict comparison leaves room for the terminating zero: at most 4095 characters plus one
    // fill the buffer.
    ZLK_ASSERT(svLen(sv) < sizeof recordFile, "filename overflow");
    memcpy(recordFile, svString(sv), svLen(sv) + 1);
    return recordFile;
}

// Stops at the first entry that matches the object's root module, so later matching ones are not
// marked as used by this search.
cfEntryP rootEntry(uint32_t type, nlObjectP object) {
    for (cfEntryP e = cfNextEntryOfType(nullptr, type); e; e = cfNextEntryOfType(e, type)) {
        if (matchRoot(object->rootModule, e)) {
            return e;
        }
    }
    return nullptr;
}

// The entry only switches recording on; the path comes from the root module's "recorddir"
// parameter, and without that there is no value.
const char *recordValue(nlObjectP object) {
    if (!rootEntry(CFC_MODEL_REC_DIR, object)) {
        return nullptr;
    }
    const char *directory = opiObjectParamStringValue(object->rootModule, "recorddir");
    if (!directory) {
        return nullptr;
    }
    if (!ftDirectoryExists(directory)) {
        if (ftFileExists(directory)) {
            iMessage("F", "MN_FE", "'%s' is not a writable directory", directory);
        }
        // mkdir creates just the last component of the path, so its parents must exist; the umask
        // narrows the mode.
        if (mkdir(directory, 0777) != 0) {
            iMessage("FS", "MN_FCD", "Failed to create a directory '%s'", directory);
        }
    }
    return logFileName(directory, object);
}

// Unlike recording, replay creates nothing: a missing directory is reported, while a missing log
// merely leaves this object without a value.
const char *replayValue(nlObjectP object) {
    if (!rootEntry(CFC_MODEL_REP_DIR, object)) {
        return nullptr;
    }
    const char *directory = opiObjectParamStringValue(object->rootModule, "replaydir");
    if (!directory || !ftDirectoryExists(directory)) {
        iMessage("F", "CF_RDNF", "Replay directory '%s' was not found", directory ? directory : "");
    }
    const char *file = logFileName(directory, object);
    return ftFileExists(file) ? file : nullptr;
}

// Needs a non-empty list in search order, since the front entry is the one shown as accepted.
void reportApplying(const char *id, nlObjectP object, const char *formal,
                    const std::vector<cfEntryP> &entries) {
    iMessage("W", id,
             "Parameter '%s/%s' matches %u entries on the command line or in control file(s):",
             nlObjectHierName(object), formal, static_cast<uint32_t>(entries.size()));
    for (cfEntryP e : entries) {
        cfReportEntry(e, e == entries.front() ? "Accepted:" : "Ignored :");
    }
}

// The last part names the formal and those before it the object: parts top, cpu, mips test "mips"
// here and pass top, cpu on. Passing the entry along enables the CF_PMP warning.
bool overrideApplies(cfEntryP e, nlObjectP object, const char *formal) {
    uint32_t count = 0;
    const char *const *parts = cfParamTarget(e, &count);
    return count && nameMatches(formal, parts[count - 1]) &&
           cfMatchObject(object, parts, count - 1, e);
}

bool flagApplies(cfEntryP e, nlObjectP object, const char *formal) {
    const cfInfoRow *row = cfInfoRowOf(cfTypeOfEntry(e));
    if (!row->formal || strcmp(row->formal, formal) != 0 ||
        !rowCovers(*row, opiObjectType(object))) {
        return false;
    }
    // Root flags are matched by module, the rest by the parts of their target. The null override
    // keeps the second match free of the CF_PMP warning.
    if (isRootKind(e)) {
        return matchRoot(moduleFor(object), e);
    }
    uint32_t count = 0;
    const char *const *parts = cfProcTargetArgs(e, &count);
    return cfMatchObject(object, parts, count, nullptr);
}

const char *flagValue(cfEntryP e) { return isRootKind(e) ? cfRootValue(e) : cfProcValue(e); }

// The feature a formal needs when the flag that maps onto it is not built, else NULL.
const char *unbuiltFeatureOf(nlObjectP object, const char *formal) {
    for (const cfUnbuiltFlag &row : sessExtUnbuiltFlags()) {
        const cfInfoRow *info = cfInfoRowOf(row.type);
        if (info->formal && !strcmp(info->formal, formal) &&
            rowCovers(*info, opiObjectType(object))) {
            return row.feature;
        }
    }
    return nullptr;
}

} // namespace

// Compares from the last part outwards. One part matches at any depth, but a longer target must be
// a complete path up to the root, which is stricter than cfMatchObject.
bool cfMatchProcPeriph(nlObjectP object, const char *const *parts, uint32_t count, bool inside) {
    if (!count) {
        return !inside;
    }
    if (inside) {
        // Both an object part and an inside part are required, and the inside part must be a plain
        // name. It is then dropped so that the rest is matched as an ordinary target.
        if (count < 2 || isPattern(parts[count - 1])) {
            return false;
        }
        count--;
    }
    const char *own = nlObjectName(object);
    bool ownMatches = nameMatches(own, parts[count - 1]);
    // A processor may also be addressed by the name of its processor root.
    if (!ownMatches && opiObjectType(object) == NL_OBJ_PROCESSOR) {
        ownMatches = nameMatches(nlObjectName(object->parent), parts[count - 1]);
    }
    if (!ownMatches) {
        return false;
    }
    if (count == 1) {
        return true;
    }
    nlModuleP module = enclosingModule(object);
    // The test comes before the decrement, so three parts visit index 1, then 0, and the unsigned
    // index is not used below zero.
    for (uint32_t i = count - 1; i-- > 0;) {
        if (!module || !nameMatches(module->name, parts[i])) {
            return false;
        }
        if (i == 0) {
            return isRootOrUnderUnnamedRoot(module);
        }
        module = opiObjectType(module->parent) == NL_OBJ_MODULE
                     ? static_cast<nlModuleP>(module->parent)
                     : nullptr;
    }
    return true;
}

// Ends when the parts run out, so sub, cpu matches top/sub/cpu without looking at top. With no
// parts, every object matches.
bool cfMatchObject(nlObjectP object, const char *const *parts, uint32_t count, cfEntryP override) {
    nlObjectP current = object;
    for (uint32_t i = count; i-- > 0;) {
        if (!current) {
            return false;
        }
        if (!nameMatches(nlObjectName(current), parts[i])) {
            if (opiObjectType(current) != NL_OBJ_PROCESSOR ||
                !nameMatches(nlObjectName(current->parent), parts[i])) {
                return false;
            }
            if (override) {
                iMessage("W", "CF_PMP",
                         "Override '%s' matches '%s': This method of matching will be removed in "
                         "the next release. Suggest replacing '%s' with '%s*'",
                         cfParamHierName(override), nlObjectHierName(object), parts[i], parts[i]);
            }
        }
        current = nlGetParentForName(current);
    }
    return true;
}

extern "C" {

const cfInfoRow *cfInfoRowOf(uint32_t type) {
    ZLK_ASSERT(type < INFO_ROWS, "invalid type %u", type);
    const cfInfoRow &row = infoTable[type];
    ZLK_ASSERT(row.type == type, "Broken info table at %d", type);
    return &row;
}

// The first applying override wins, then the first flag value, then the record and replay names.
// Both loops run to the end even when the answer is known, so that every applying entry is marked
// as used or refused and the reports are complete.
const char *cfObjectParameterString(nlObjectP object, const char *formal, bool report) {
    // A formal whose feature is not built keeps its default: every entry that would set it,
    // flag or override, is refused instead.
    const char *missing = unbuiltFeatureOf(object, formal);
    std::vector<cfEntryP> overrides;
    for (cfEntryP e = cfNextEntryOfType(nullptr, CFC_OVERRIDE); e;
         e = cfNextEntryOfType(e, CFC_OVERRIDE)) {
        if (overrideApplies(e, object, formal)) {
            if (missing) {
                cfRefuseUnbuilt(e, missing);
                continue;
            }
            cfUse(e);
            overrides.push_back(e);
        }
    }
    if (overrides.size() > 1 && report) {
        reportApplying("CF_PMM", object, formal, overrides);
    }

    std::vector<cfEntryP> flags;
    const char *value = nullptr;
    for (cfEntryP e = cfNextEntry(nullptr); e; e = cfNextEntry(e)) {
        if (cfTypeOfEntry(e) == CFC_OVERRIDE || !flagApplies(e, object, formal)) {
            continue;
        }
        if (missing) {
            cfRefuseUnbuilt(e, missing);
            continue;
        }
        cfUse(e);
        // A flag whose value is null does not settle the answer; the next applying flag may still
        // supply it.
        if (!value) {
            value = flagValue(e);
        }
        // Entries that may be repeated can supply the value but do not count towards the CF_FMM
        // report.
        if (!cfAllowMany(e)) {
            flags.push_back(e);
        }
    }
    if (flags.size() > 1 && report) {
        reportApplying("CF_FMM", object, formal, flags);
    }
    if (!overrides.empty()) {
        return cfParamValue(overrides.front());
    }
    if (value) {
        return value;
    }
    // Log file names are offered to modules and peripherals only, and only when no entry set the
    // formal directly.
    uint32_t kind = opiObjectType(object);
    if (kind != NL_OBJ_MODULE && kind != NL_OBJ_PERIPHERAL) {
        return nullptr;
    }
    if (!strcmp(formal, "record")) {
        return recordValue(object);
    }
    if (!strcmp(formal, "replay")) {
        return replayValue(object);
    }
    return nullptr;
}
}
