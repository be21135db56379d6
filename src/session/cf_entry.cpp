// Entries: one use of a standard flag, parsed when it is read, and their accessors.
#include <cstring>
#include <string>

#include "common/arg_parser.h"
#include "common/file_util.h"
#include "common/message.h"
#include "common/strings.h"
#include "session/cf_internal.h"
#include "session/session_ext.h"

namespace {

// Turns each use of a flag into a record on one list and answers questions about it.
// cfNewEntryAndParse appends the record and parses it at once by type or category, splitting the
// raw value into a target, a parsed value, options or VLNV fields. Malformed input mostly ends in
// a fatal message and an exit, so the accessors can rely on the fields their kind requires.
// Several value accessors also mark the record used. The records own their strings, so pointers
// obtained from them must not outlive cfFreeEntries.
memoryAccountP account;
cfEntryS *entries;
// Points at the link to fill next: entries itself while the list is empty, then the next field of
// the last entry. Appending needs no walk and keeps the order of the flags.
cfEntryS **entriesTail = &entries;

const char *flagName(uint32_t type) {
    const char *name = cfGetFlagName(type);
    return name ? name : "?";
}

const char *shown(const char *text) { return text ? text : ""; }

// Zeroed memory gives null pointers, zero counts and false flags. The parsers set only what they
// find, and freeEntry relies on the rest being null.
template <class T> T *newZeroed() {
    return static_cast<T *>(memoryCalloc(cfAccount(), sizeof(T), alignof(T)));
}

char *copyRange(const char *start, size_t length) {
    char *copy = static_cast<char *>(memoryAlloc(cfAccount(), length + 1, 1));
    memcpy(copy, start, length);
    copy[length] = 0;
    return copy;
}

// The pieces of text between separators, as a NULL-ended array of copies. With collapse, runs
// of separators count as one and empty pieces are dropped.
char **split(const char *text, const char *separators, bool collapse, uint32_t *count) {
    // The same scan runs twice, first to count the pieces and then to copy them, so the array gets
    // its exact size. Split at slashes, "a//b" gives "a", "" and "b" without collapse, but "a" and
    // "b" with it. Empty text gives one empty piece without collapse and none with it.
    auto visit = [&](auto take) {
        uint32_t n = 0;
        for (const char *p = text;; p++) {
            size_t length = strcspn(p, separators);
            if (length || !collapse) {
                take(n++, p, length);
            }
            p += length;
            if (!*p) {
                return n;
            }
        }
    };
    uint32_t n = visit([](uint32_t, const char *, size_t) {});
    char **pieces =
        static_cast<char **>(memoryAlloc(cfAccount(), (n + 1) * sizeof(char *), alignof(char *)));
    visit([&](uint32_t i, const char *p, size_t length) { pieces[i] = copyRange(p, length); });
    pieces[n] = nullptr;
    *count = n;
    return pieces;
}

void freePieces(char **pieces) {
    if (!pieces) {
        return;
    }
    // The array's size is worked out again from its NULL end, so that end must stay where split
    // put it. The extra slot counts towards the size.
    uint32_t n = 0;
    for (; pieces[n]; n++) {
        cfFree(pieces[n]);
    }
    memoryFree(cfAccount(), pieces, (n + 1) * sizeof(char *));
}

void setTarget(cfEntryS *entry, const char *start, size_t length) {
    // With an empty range target and parts stay null, which means that no target was given.
    if (!length) {
        return;
    }
    entry->target = copyRange(start, length);
    entry->parts = split(entry->target, "/", false, &entry->partCount);
}

[[noreturn]] void valueRequired(const cfEntryS *entry) {
    // Several flags share a kind: the one given is named.
    const char *given = argDispatchingFlag();
    iMessage("F", "CF_RVE", "--%s requires a value", given ? given : flagName(entry->type));
    iExit(1);
}

// "v/l/n/v" (an empty field means any) or a name alone.
void parseVlnv(const char *text, cfVlnv *vlnv) {
    uint32_t slashes = 0;
    for (const char *c = text; *c; c++) {
        slashes += *c == '/';
    }
    *vlnv = {};
    if (slashes == 0) {
        vlnv->name = *text ? cfCopy(text) : nullptr;
        return;
    }
    // Exactly three slashes give exactly four pieces, which the loop below indexes without a
    // further check.
    if (slashes != 3) {
        iMessage("F", "CF_VLNV", "Error in VLNV '%s'. Expected 'v/l/n/v'", text);
        iExit(1);
    }
    uint32_t n = 0;
    char **fields = split(text, "/", false, &n);
    // The order matches the fields of the text: "a//c/" sets vendor to "a" and name to "c", and
    // leaves library and version null.
    const char **out[] = {&vlnv->vendor, &vlnv->library, &vlnv->name, &vlnv->version};
    for (uint32_t i = 0; i < 4; i++) {
        *out[i] = *fields[i] ? cfCopy(fields[i]) : nullptr;
    }
    freePieces(fields);
}

void freeVlnv(cfVlnv *vlnv) {
    for (const char *field : {vlnv->vendor, vlnv->library, vlnv->name, vlnv->version}) {
        cfFree(const_cast<char *>(field));
    }
}

void parseCall(cfEntryS *entry) {
    if (!entry->value) {
        valueRequired(entry);
    }
    // "v/l/cmd x y" gives three words, and its first word gives the three call parts "v", "l" and
    // "cmd".
    entry->words = split(entry->value, " \t", true, &entry->wordCount);
    // A value of blanks only has no words, so it is refused before words[0] is read.
    if (!entry->wordCount) {
        valueRequired(entry);
    }
    entry->callParts = split(entry->words[0], "/", false, &entry->callPartCount);
}

void parseVlnvMap(cfEntryS *entry) {
    const char *eq = entry->value ? strchr(entry->value, '=') : nullptr;
    // The right side must not be empty, but the left side may be: "=a/b/c/d" leaves all fields of
    // vlnv null.
    if (!eq || !eq[1]) {
        iMessage("F", "CF_BVLNV", "Expected -vlnvmap  v/l/n/v=v/l/n/v");
        iExit(1);
    }
    char *from = copyRange(entry->value, static_cast<size_t>(eq - entry->value));
    parseVlnv(from, &entry->vlnv);
    cfFree(from);
    parseVlnv(eq + 1, &entry->mapTo);
}

void parseSubstitution(cfEntryS *entry) {
    const char *text = shown(entry->value);
    const char *eq = strchr(text, '=');
    // Without an equals sign the whole text is the old path and the new path is empty. A second
    // equals sign is refused, as in "a=b=c", because the split would be unclear.
    size_t oldLength = eq ? static_cast<size_t>(eq - text) : strlen(text);
    if (!oldLength || (eq && strchr(eq + 1, '='))) {
        iMessage("F", "CF_SPE", "--substpath '%s' has incorrect form. Suggest oldpath=newpath.",
                 text);
        iExit(1);
    }
    char *oldPath = copyRange(text, oldLength);
    stringVar from = svNew(64);
    stringVar to = svNew(64);
    // Each side is expanded on its own after the split, so an equals sign that comes out of an
    // expansion cannot move the split point. The result goes to pstSubstAdd; the entry keeps only
    // its raw value.
    varExpand(oldPath, from);
    varExpand(eq ? eq + 1 : "", to);
    pstSubstAdd(svString(from), svString(to));
    svOld(from);
    svOld(to);
    cfFree(oldPath);
}

void parseOverride(cfEntryS *entry) {
    const char *eq = entry->value ? strchr(entry->value, '=') : nullptr;
    // The first equals sign splits the text, so the value may contain more of them.
    // "top/cpu/mips=100" gives target "top/cpu/mips" and value "100", while "top/cpu/mips=" gives
    // an empty value. A missing target is refused, which lets cfParamTargetString read the target
    // without a null check.
    if (!eq || eq == entry->value) {
        iMessage("F", "CF_OVE",
                 "--override '%s' has incorrect form. Suggest model/attribute=value.",
                 shown(entry->value));
        iExit(1);
    }
    setTarget(entry, entry->value, static_cast<size_t>(eq - entry->value));
    entry->parsed = cfCopy(eq + 1);
}

bool isFile(const std::string &path) { return ftRegularFileExists(path.c_str()); }

void parseExtLib(cfEntryS *entry) {
    if (!entry->value) {
        valueRequired(entry);
    }
    const char *library = entry->value;
    if (const char *eq = strchr(library, '=')) {
        const char *start = library;
        // Leading slashes are dropped, so "/top/cpu=x.so" has the target "top/cpu". The loop stops
        // at the equals sign at the latest, and "/=x.so" has no target.
        while (*start == '/') {
            start++;
        }
        if (start < eq) {
            setTarget(entry, start, static_cast<size_t>(eq - start));
        }
        library = eq + 1;
        // With nothing after the equals sign the entry keeps its target but has neither a parsed
        // value nor a VLNV.
        if (!*library) {
            return;
        }
    }
    if (const char *at = strchr(library, '@')) {
        // The length is checked along with the text, so a longer word that merely begins with
        // modelAttrs is refused too.
        if (static_cast<size_t>(at - library) != strlen("modelAttrs") ||
            strncmp(library, "modelAttrs", 10)) {
            iMessage("F", "CF_ELMA", "--extlib specification '%s' should be 'modelAttrs'",
                     entry->value);
            iExit(1);
        }
        entry->parsed = cfCopy(at + 1);
        return;
    }
    // The forms are tried in order: a name ending in .so is taken without looking at the disk,
    // then a directory holding model.so, then the name with .so added. What remains is read as a
    // VLNV, and parsed stays null until cfReplaceValue supplies a path.
    std::string text = library;
    if (strEndsWith(".so", library)) {
        entry->parsed = cfCopy(library);
    } else if (ftDirectoryExists(library) && isFile(text + "/model.so")) {
        entry->parsed = cfCopy((text + "/model.so").c_str());
    } else if (isFile(text + ".so")) {
        entry->parsed = cfCopy((text + ".so").c_str());
    } else {
        parseVlnv(library, &entry->vlnv);
        entry->byVlnv = true;
    }
}

[[noreturn]] void badForm(const char *id, const cfEntryS *entry) {
    iMessage("F", id, "--%s '%s' has incorrect form. Suggest platform=value.",
             flagName(entry->type), entry->value);
    iExit(1);
}

void parseRootValue(cfEntryS *entry) {
    const char *text = entry->value;
    if (!text) {
        const char *flag = flagName(entry->type);
        iMessage("F", "CF_PVE",
                 "The flag -%s has incorrect arguments. Suggest -%s [value] or -%s "
                 "[rootmodule]=[value]",
                 flag, flag, flag);
        iExit(1);
    }
    // "top=5" gives target "top" and value "5", and "5" alone is a value without a target. With
    // "top=" the value is null rather than empty, so cfRootValue returns null for it.
    if (const char *eq = strchr(text, '=')) {
        setTarget(entry, text, static_cast<size_t>(eq - text));
        entry->parsed = eq[1] ? cfCopy(eq + 1) : nullptr;
    } else {
        entry->parsed = cfCopy(text);
    }
}

// Switches: nothing, target=value, a value (booleans for roots, exactly 1 or 0 for processors
// and peripherals), or else a target.
void parseSwitch(cfEntryS *entry, bool root) {
    const char *text = entry->value;
    // A bare switch leaves parsed null, which cfProcValue and cfRootValue report as "1".
    if (!text) {
        return;
    }
    if (const char *eq = strchr(text, '=')) {
        if (eq == text || !eq[1]) {
            badForm(root ? "CF_PPE" : "CF_RPE", entry);
        }
        setTarget(entry, text, static_cast<size_t>(eq - text));
        entry->parsed = cfCopy(eq + 1);
        return;
    }
    bool isValue = false;
    if (root) {
        // Only whether the text is a boolean matters here; the text itself is stored, not its
        // truth value.
        strBoolean(text, &isValue);
    } else {
        // The test is exact, so "true" given to a processor switch becomes a target of that name.
        isValue = !strcmp(text, "1") || !strcmp(text, "0");
    }
    if (isValue) {
        entry->parsed = cfCopy(text);
    } else {
        setTarget(entry, text, strlen(text));
    }
}

void addOption(cfEntryS *entry, const char *text, size_t length) {
    const char *colon = static_cast<const char *>(memchr(text, ':', length));
    size_t keywordLength = colon ? static_cast<size_t>(colon - text) : length;
    // A bad option is reported and skipped, and parseProcValue goes on with the options after it.
    if (!keywordLength) {
        iMessage("E", "CF_EXPOP", "In entry %u:%s expected a keyword after '@'", entry->number,
                 entry->value);
        return;
    }
    char *keyword = copyRange(text, keywordLength);
    if (strcmp(keyword, "scope") != 0 && strcmp(keyword, "offset") != 0) {
        iMessage("E", "CF_IOK", "In entry %u:%s the keyword %s is not recognised", entry->number,
                 entry->value, keyword);
        cfFree(keyword);
        return;
    }
    cfOption *option = newZeroed<cfOption>();
    // The option takes over the keyword copy; freeEntry releases it.
    option->keyword = keyword;
    // For "scope:top" the length is 9 and the keyword takes 5, which leaves 3 for the value.
    // Without a colon the value is null.
    option->value = colon ? copyRange(colon + 1, length - keywordLength - 1) : nullptr;
    // Added at the front, so when a keyword is repeated cfFindOption meets the last one given
    // first.
    option->next = entry->options;
    entry->options = option;
}

void parseProcValue(cfEntryS *entry) {
    const char *text = entry->value;
    if (!text) {
        valueRequired(entry);
    }
    // "cpu0=prog.elf@scope:a@offset:4" gives target "cpu0", value "prog.elf" and two options.
    if (const char *eq = strchr(text, '=')) {
        setTarget(entry, text, static_cast<size_t>(eq - text));
        text = eq + 1;
    }
    size_t valueLength = strcspn(text, "@");
    entry->parsed = copyRange(text, valueLength);
    // Here at points either to an '@' or to the end of the text. A trailing '@' therefore yields
    // one option of length 0, which addOption reports.
    for (const char *at = text + valueLength; *at == '@';) {
        const char *option = at + 1;
        size_t length = strcspn(option, "@");
        addOption(entry, option, length);
        at = option + length;
    }
}

void parse(cfEntryS *entry) {
    // Types with a syntax of their own are handled first and return; the others are parsed by
    // category below. A new type with special syntax must be added here, or it gets the treatment
    // of its category.
    switch (entry->type) {
    case CFC_CALL:
        parseCall(entry);
        return;
    case CFC_CONTROL_FILE:
        if (!entry->value) {
            valueRequired(entry);
        }
        // This only queues the file. If the queue is being read at the moment, the same pass
        // reaches it later.
        cfAdd(entry->value);
        return;
    case CFC_NO_BANNER:
        iMessageSetNoBanner(true);
        return;
    case CFC_VLNV_ROOT:
        if (!entry->value) {
            valueRequired(entry);
        }
        cfExtAddLibraryRoot(entry->value);
        return;
    case CFC_VLNV_MAP:
        parseVlnvMap(entry);
        return;
    case CFC_SUBST:
        parseSubstitution(entry);
        return;
    case CFC_OVERRIDE:
        parseOverride(entry);
        return;
    case CFC_EXT_LIB:
        parseExtLib(entry);
        return;
    default:
        break;
    }
    switch (cfCategoryOf(entry->type)) {
    case CF_CAT_NET:
    case CF_CAT_TEXT:
        if (!entry->value) {
            valueRequired(entry);
        }
        return;
    case CF_CAT_ROOT_SWITCH:
        parseSwitch(entry, true);
        return;
    case CF_CAT_ROOT_VALUE:
        parseRootValue(entry);
        return;
    case CF_CAT_PROC_SWITCH:
    case CF_CAT_PERIPH_SWITCH:
        parseSwitch(entry, false);
        return;
    case CF_CAT_PROC_VALUE:
    case CF_CAT_PERIPH_VALUE:
        parseProcValue(entry);
        return;
    default:
        return;
    }
}

void freeEntry(cfEntryS *entry) {
    cfFree(entry->value);
    cfFree(entry->target);
    cfFree(entry->parsed);
    freePieces(entry->parts);
    freePieces(entry->words);
    freePieces(entry->callParts);
    // The next pointer is read before the option is released.
    for (cfOption *o = entry->options, *next; o; o = next) {
        next = o->next;
        cfFree(o->keyword);
        cfFree(o->value);
        memoryFree(cfAccount(), o, sizeof *o);
    }
    freeVlnv(&entry->vlnv);
    freeVlnv(&entry->mapTo);
    memoryFree(cfAccount(), entry, sizeof *entry);
}

void checkKind(const cfEntryS *entry, bool ok, const char *accessor) {
    ZLK_ASSERT(ok, "%s called in wrong context", accessor);
    (void)entry;
}

bool isProcKind(const cfEntryS *entry) {
    uint32_t category = cfCategoryOf(entry->type);
    // This relies on the numbering of the categories: those from CF_CAT_PROC_VALUE to
    // CF_CAT_PERIPH_SWITCH must all belong to processors or peripherals.
    return entry->type == CFC_EXT_LIB ||
           (category >= CF_CAT_PROC_VALUE && category <= CF_CAT_PERIPH_SWITCH);
}

// This too depends on numbering, since any category up to CF_CAT_ROOT_SWITCH is accepted as a root
// kind.
bool isRootKind(const cfEntryS *entry) { return cfCategoryOf(entry->type) <= CF_CAT_ROOT_SWITCH; }

bool isSwitch(const cfEntryS *entry) {
    uint32_t category = cfCategoryOf(entry->type);
    return category == CF_CAT_ROOT_SWITCH || category == CF_CAT_PROC_SWITCH ||
           category == CF_CAT_PERIPH_SWITCH;
}

const char *const *pieces(char **array, uint32_t n, uint32_t *count) {
    if (count) {
        *count = n;
    }
    // An entry without pieces gets a shared NULL-ended empty list, so callers can loop without
    // testing for null.
    static const char *const none[] = {nullptr};
    return array ? array : none;
}

} // namespace

cfFile *cfCurrentFile;

memoryAccountP cfAccount(void) {
    if (!account) {
        memoryPoolP pool = memoryPoolCreate("controlfile", 0x10000);
        memoryPoolSetBucket(pool, 256);
        account = memoryAccountCreate(pool, "general");
    }
    return account;
}

char *cfCopy(const char *text) { return text ? memoryStralloc(cfAccount(), text) : nullptr; }

void cfFree(char *text) {
    if (text) {
        memoryStrFree(cfAccount(), text);
    }
}

cfEntryP cfNewEntryAndParse(uint32_t type, const char *value, uint32_t number) {
    cfTypeToDef(type);
    cfEntryS *entry = newZeroed<cfEntryS>();
    entry->type = type;
    entry->value = cfCopy(value);
    // This is null when no control file is being read, and cfEntryControlFile then returns null.
    entry->file = cfCurrentFile;
    entry->number = number;
    *entriesTail = entry;
    entriesTail = &entry->next;
    // Type and value must be set by now, since the parsers read them and add their results to the
    // entry.
    parse(entry);
    return entry;
}

void cfFreeEntries(void) {
    for (cfEntryS *entry = entries, *next; entry; entry = next) {
        next = entry->next;
        freeEntry(entry);
    }
    entries = nullptr;
    // The tail must be reset too, or the next append would write into a freed entry.
    entriesTail = &entries;
}

// A null argument starts at the first entry, and a null result ends the walk.
cfEntryP cfNextEntry(cfEntryP entry) { return entry ? entry->next : entries; }

cfEntryP cfNextEntryOfType(cfEntryP entry, uint32_t type) {
    // The step comes before the test, so the entry passed in is not returned again.
    do {
        entry = cfNextEntry(entry);
    } while (entry && entry->type != type);
    return entry;
}

cfEntryP cfNextObjectFile(cfEntryP entry) {
    do {
        entry = cfNextEntry(entry);
    } while (entry && entry->type != CFC_OBJFILE_E && entry->type != CFC_OBJFILE_NE);
    return entry;
}

uint32_t cfTypeOfEntry(cfEntryP entry) { return entry->type; }
bool cfUsed(cfEntryP entry) { return entry->used; }
void cfUse(cfEntryP entry) { entry->used = true; }
bool cfReported(cfEntryP entry) { return entry->reported; }
void cfReport(cfEntryP entry) { entry->reported = true; }
uint32_t cfEntryNumber(cfEntryP entry) { return entry->number; }
const char *cfEntryString(cfEntryP entry) { return entry->value; }
const char *cfEntryControlFile(cfEntryP entry) { return entry->file ? entry->file->path : nullptr; }

bool cfAllowMany(cfEntryP entry) {
    const cfFlagDef *row = cfTypeToDef(entry->type);
    return row && row->allowMany;
}

const char *cfFlagType(cfEntryP entry) {
    const char *name = cfGetFlagName(entry->type);
    if (!name) {
        // Unlike flagName, which substitutes "?", this treats a type without a name as an internal
        // error.
        ZLK_ABORT("cfFlagType: unknown type");
    }
    return name;
}

const char *cfFindOption(cfEntryP entry, const char *keyword) {
    for (cfOption *o = entry->options; o; o = o->next) {
        if (!strcmp(o->keyword, keyword)) {
            // An option given without a value reads as "", which keeps it apart from null, meaning
            // the option was not given.
            return o->value ? o->value : "";
        }
    }
    return nullptr;
}

const char *const *cfCallArgs(cfEntryP entry, uint32_t *count) {
    checkKind(entry, entry->type == CFC_CALL, "cfCallArgs");
    return pieces(entry->words, entry->wordCount, count);
}

const char *const *cfCallTarget(cfEntryP entry, uint32_t *count) {
    checkKind(entry, entry->type == CFC_CALL, "cfCallTarget");
    return pieces(entry->callParts, entry->callPartCount, count);
}

const char *cfParamHierName(cfEntryP entry) {
    checkKind(entry, entry->type == CFC_OVERRIDE, "cfParamHierName");
    return entry->target;
}

const char *cfParamTargetString(cfEntryP entry) {
    checkKind(entry, entry->type == CFC_OVERRIDE, "cfParamTargetString");
    // Everything before the last slash is returned: "top/cpu/mips" gives "top/cpu", and a name
    // without a slash gives null. The text is in a temporary string, not in the entry.
    const char *slash = strrchr(entry->target, '/');
    if (!slash) {
        return nullptr;
    }
    stringVar sv = svTemp();
    svAppendSN(sv, entry->target, static_cast<uint32_t>(slash - entry->target));
    return svString(sv);
}

const char *const *cfParamTarget(cfEntryP entry, uint32_t *count) {
    checkKind(entry, entry->type == CFC_OVERRIDE, "cfParamTarget");
    return pieces(entry->parts, entry->partCount, count);
}

const char *cfParamValue(cfEntryP entry) {
    checkKind(entry, entry->type == CFC_OVERRIDE, "cfParamValue");
    return entry->parsed;
}

const char *cfProcTargetString(cfEntryP entry) {
    checkKind(entry, isProcKind(entry), "cfProcTargetString");
    return entry->target;
}

const char *const *cfProcTargetArgs(cfEntryP entry, uint32_t *count) {
    checkKind(entry, isProcKind(entry), "cfProcTargetArgs");
    return pieces(entry->parts, entry->partCount, count);
}

const char *cfProcValue(cfEntryP entry) {
    checkKind(entry, isProcKind(entry), "cfProcValue");
    entry->used = true;
    // Only a switch without a value falls back to "1"; any other kind returns null when nothing
    // was parsed.
    return entry->parsed || !isSwitch(entry) ? entry->parsed : "1";
}

const cfVlnv *cfProcVLNV(cfEntryP entry) {
    checkKind(entry, entry->type == CFC_EXT_LIB, "cfProcVLNV");
    // Null means that the library was not given as a VLNV and needs no search by name.
    return entry->byVlnv ? &entry->vlnv : nullptr;
}

void cfReplaceValue(cfEntryP entry, const char *path) {
    checkKind(entry, entry->type == CFC_EXT_LIB, "cfReplaceValue");
    // The copy is made before the old value is freed, so path may be the entry's own parsed value.
    // The VLNV stays as it was.
    char *copy = cfCopy(path);
    cfFree(entry->parsed);
    entry->parsed = copy;
}

const char *cfRootTarget(cfEntryP entry) {
    checkKind(entry, isRootKind(entry), "cfRootTarget");
    return entry->target;
}

const char *cfRootValue(cfEntryP entry) {
    checkKind(entry, isRootKind(entry), "cfRootValue");
    // Reading the value counts as using the flag, whereas cfRootTarget leaves the mark alone.
    entry->used = true;
    return entry->parsed || !isSwitch(entry) ? entry->parsed : "1";
}

const char *cfPlainValue(cfEntryP entry) {
    uint32_t category = cfCategoryOf(entry->type);
    checkKind(entry, category == CF_CAT_NET || category == CF_CAT_TEXT, "cfPlainValue");
    entry->used = true;
    // These categories keep their raw text; parse has already refused a missing value.
    return entry->value;
}

const char *cfDefaultObjectFile(void) {
    cfEntryP first = cfNextObjectFile(nullptr);
    if (first && cfNextObjectFile(first)) {
        iMessage("F", "CF_DP1", "Only one --objfile can be used to generate a default platform");
        iExit(1);
    }
    // The value is read directly, so this call does not mark the entry used. Null means that no
    // object file was given.
    return first ? first->parsed : nullptr;
}

void cfReportEntry(cfEntryP entry, const char *prefix) {
    iMessage("I", "CF_PMM_R", "    %s %3u --%s %s\n", prefix, entry->number, flagName(entry->type),
             shown(entry->value));
}
