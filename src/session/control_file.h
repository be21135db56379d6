// The simulator's standard flags and control files.
//
// Every parser of the system carries the standard flags (cf_flags.def), and control files hold
// the same flags as text. Reading a flag does not act on it: each use becomes an entry (cfEntry)
// in one list, in the order of reading, parsed at once into the form its flag needs. The
// platform builder and the appliers look entries up and mark those they use; entries that match
// nothing are reported at the start of simulation. A few flags act when read (control files,
// library roots, the banner switch, path substitutions), and the library listings end the
// process after parsing.
#pragma once

#include <cstdint>

#include "common/arg_parser.h"

enum cfEntryType : uint32_t {
#define CF_TYPE(NAME, VALUE) NAME = VALUE,
#include "session/cf_types.def"
#undef CF_TYPE
};

// How a flag's value is parsed.
enum cfCategory : uint32_t {
    CF_CAT_ROOT_VALUE = 0,   // value, or root=value
    CF_CAT_ROOT_SWITCH = 1,  // nothing, a boolean, a root, or root=value
    CF_CAT_PROC_VALUE = 2,   // value or target=value, then @keyword[:value] options
    CF_CAT_PROC_SWITCH = 3,  // nothing, 1, 0, a target, or target=value
    CF_CAT_PERIPH_VALUE = 4, // as CF_CAT_PROC_VALUE
    CF_CAT_PERIPH_SWITCH = 5,
    CF_CAT_NET = 6,   // a net name
    CF_CAT_TEXT = 7,  // plain text
    CF_CAT_PLAIN = 8, // listings, control files, library roots
    CF_CAT_OWN = 9,   // own syntax by entry type
    CF_CAT_COUNT
};

// One row of the flag table (56 bytes).
typedef struct cfFlagDefS {
    const char *name;
    const char *argName;
    const char *alias;
    const char *group;
    const char *description;
    uint32_t usage;    // nlArgClass bits
    uint32_t type;     // cfEntryType
    uint32_t category; // cfCategory
    uint8_t allowMany;
    uint8_t singleValue;
} cfFlagDef;
static_assert(sizeof(cfFlagDef) == 56, "flag table row");

// The flag table, ended by a row without name, and the row of each entry type.
extern const cfFlagDef flagDefinitions[];
const cfFlagDef *cfTypeToDef(uint32_t type);

// A model's vendor, library, name and version; an absent field (NULL) means any.
typedef struct cfVlnvS {
    const char *vendor;
    const char *library;
    const char *name;
    const char *version;
} cfVlnv;

typedef struct cfEntryS *cfEntryP;

// Registers every standard flag with a parser, with its usage text, argument prefixes and
// -verbose options.
void cfAddControlFileFlagDefs(argParserP parser);

// Queues a control file; the same path twice is fatal (CF_REC). Returns the queued record.
void *cfAdd(const char *path);
// Once per process: queues the files of CORVANE_TOOLS and reads the queue with a parser "file:"
// of that usage mask; then the immediate actions. False when a file could not be read.
bool cfControlFileReadStdParser(uint32_t usageMask);
// Reads the queued files not yet read with the caller's parser. False when one failed.
bool cfControlFileReadWithParser(argParserP parser);
// The immediate actions: library listings, which end the process with status 0.
void cfActions(void);

// The entries in the order of reading.
cfEntryP cfNextEntry(cfEntryP entry); // the first for NULL
cfEntryP cfNextEntryOfType(cfEntryP entry, uint32_t type);
cfEntryP cfNextObjectFile(cfEntryP entry); // objfile, program, objfileuseentry, objfilenoentry
uint32_t cfTypeOfEntry(cfEntryP entry);
bool cfUsed(cfEntryP entry);
void cfUse(cfEntryP entry);
bool cfReported(cfEntryP entry);
void cfReport(cfEntryP entry);
uint32_t cfEntryNumber(cfEntryP entry);
const char *cfEntryString(cfEntryP entry);      // the raw value, or NULL
const char *cfEntryControlFile(cfEntryP entry); // the control file it came from, or NULL
bool cfAllowMany(cfEntryP entry);
const char *cfFlagType(cfEntryP entry);
const char *cfGetFlagName(uint32_t type);
// The value of an "@keyword[:value]" option ("" for one without value), or NULL.
const char *cfFindOption(cfEntryP entry, const char *keyword);

// Parsed forms. Each is an assertion on an entry of another kind. Target parts are the target
// split at '/'; the arrays end with NULL.
const char *const *cfCallArgs(cfEntryP entry, uint32_t *count);   // callcommand: the words
const char *const *cfCallTarget(cfEntryP entry, uint32_t *count); // the first word's parts
const char *cfParamHierName(cfEntryP entry);                      // override: the whole target
const char *cfParamTargetString(cfEntryP entry); // the target without its last (formal) part
const char *const *cfParamTarget(cfEntryP entry, uint32_t *count);
const char *cfParamValue(cfEntryP entry);
// Processor and peripheral flags and extlib: target text (or NULL), parts and value. The value
// marks the entry used; a switch given without value answers "1". For extlib the value is the
// library path (NULL for a library given by VLNV).
const char *cfProcTargetString(cfEntryP entry);
const char *const *cfProcTargetArgs(cfEntryP entry, uint32_t *count);
const char *cfProcValue(cfEntryP entry);
const cfVlnv *cfProcVLNV(cfEntryP entry);
void cfReplaceValue(cfEntryP entry, const char *path);
// Root-module flags: the root target (or NULL) and the value (marks used; "1" for a switch).
const char *cfRootTarget(cfEntryP entry);
const char *cfRootValue(cfEntryP entry);
// Net-name and plain-text flags: the value (marks used).
const char *cfPlainValue(cfEntryP entry);

// The value of the only program-file entry (NULL without one); a second is fatal (CF_DP1).
const char *cfDefaultObjectFile(void);

// The first entry of a type whose processor target glob-matches name (any entry without a
// target), or whose root target matches name (any entry for a NULL name); the entry is marked
// used. A switch without value counts as true. Numbers that do not read are errors (false).
const char *cfFindProcString(uint32_t type, const char *name);
bool cfFindProcBool(uint32_t type, const char *name);
bool cfFindProcUns64(uint32_t type, const char *name, uint64_t *value);
const char *cfFindPlatformString(uint32_t type, const char *name);
bool cfFindPlatformBool(uint32_t type, const char *name);
bool cfFindPlatformUns64(uint32_t type, const char *name, uint64_t *value);
bool cfFindPlatformDouble(uint32_t type, const char *name, double *value);

// The value of the first override whose target (split at its last '/') glob-matches the object's
// hierarchical name and the formal's name; marked used. The typed forms are false when no
// override matches or its value does not read.
const char *cfStringOverride(const char *objectName, const char *formalName);
bool cfUns64Override(const char *objectName, const char *formalName, uint64_t *value);
bool cfInt64Override(const char *objectName, const char *formalName, int64_t *value);
bool cfDoubleOverride(const char *objectName, const char *formalName, double *value);
bool cfBoolOverride(const char *objectName, const char *formalName, bool *value);

// Numbers in C conventions; errors CF_NAN64 and CF_NAND.
bool cfGetUns64(const char *text, uint64_t *value);
bool cfGetDouble(const char *text, double *value);
// "0x" and hexadecimal digits as a little-endian array of size bytes.
bool cfGetLargeValue(const char *text, uint8_t *buffer, uint32_t size);

// Applies the first matching vlnvmap entry to a model request.
void cfRemapVlnv(const char **vendor, const char **library, const char **name, const char **version,
                 bool verbose);

// Information CF_PMM_R: one entry as the command line would give it.
void cfReportEntry(cfEntryP entry, const char *prefix);

// At the start of simulation: every entry that nothing used (CF_UE), and every callcommand
// entry that was never called (CMD_NF).
void cfCheckUsed(void);
void cfCheckCallsUsed(void);
// At session end: frees the entries, warns of queued control files never read, frees the queue
// and the control-file parser and resets the library search.
void cfDestruct(void);
