// The multiprocessor-debug layer: platform and processor records, console, GDB access,
// expressions with view-object references, code locations, frames, symbol files and running
// one processor alone.
#include "debug/mp_debug.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "common/env.h"
#include "common/message.h"
#include "core/pc_sched.h"
#include "debug/gdb_pool.h"
#include "vmi/ext/mp_debug_extern.h"

namespace {

// Keeps one platform record with a linked list of processor records and answers debugger requests
// through them. qdxMakePlatform builds the list and stores it in current; qdxFreePlatform takes it
// down. Location and frame requests ask qdxUseGdb whether the record can have a GDB from the pool;
// if it cannot, they are answered from the processor's own symbol, line and stack data, while
// expressions need GDB. A main GDB is refreshed late, when qdxGetCleanGdb finds the record marked
// dirty. Returned expression texts live in platform buffers that a later evaluation overwrites.
qdxPlatformP current;

// Limits how many stack entries qdxFrameInfoWithoutGDB collects before it cuts them to the
// caller's maximum.
constexpr uint32_t MAX_STACK = 400;
constexpr uint32_t STOP_TYPE_BREAK = 0;
constexpr uint32_t STOP_TYPE_INTERRUPT = 13; // an interrupt from the debugger

void debugEvaluate(qdxPlatformP platform, const char *format, ...) ZLK_PRINTF(2, 3);
// The switch is tested before formatting, so a disabled report costs little more than the call.
// Text beyond 1023 characters is cut.
void debugEvaluate(qdxPlatformP platform, const char *format, ...) {
    if (!platform->dbgEvaluate) {
        return;
    }
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    iMessage("I", "QDX_EVC", "%s", text);
}

// "Expression '...'" then the matches, as the debug report lists them.
void debugMatches(qdxPlatformP platform, const char *what, uint32_t count,
                  const uint64_t *addresses) {
    // Zero matches print nothing, as addresses[0] would then hold no result. Of several matches
    // only the first address is shown.
    if (platform->dbgEvaluate && count) {
        debugEvaluate(platform, "%s. %u matches: 0x%lx...", what, count,
                      (unsigned long)addresses[0]);
    }
}

// Copies what fits and ends it with a NUL: size 4 and "main.c" give "mai". The size must be at
// least 1, because size - 1 would wrap at 0.
void copyText(char *destination, size_t size, const char *text) {
    if (!text) {
        text = "";
    }
    size_t n = std::min(strlen(text), size - 1);
    memcpy(destination, text, n);
    destination[n] = 0;
}

// An empty text counts as blank, so *0x100 is accepted with nothing after the number.
bool isBlank(const char *text) {
    for (; *text; text++) {
        if (!isspace((unsigned char)*text)) {
            return false;
        }
    }
    return true;
}

bool allDigits(const char *text) {
    if (!*text) {
        return false;
    }
    for (; *text; text++) {
        if (!isdigit((unsigned char)*text)) {
            return false;
        }
    }
    return true;
}

// True for anything stat can reach, directories included. A path that may not be searched counts
// as absent.
bool fileExists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// A notifier without effect, which qdxGetGdb installs on each main GDB it obtains.
void noMemNotifier(vmiProcessorP, uint64_t, uint32_t) {}

// The symbol's address, or the address of the symbol with "_" in front.
bool symbolAddress(qdxProcessorP record, const char *name, uint64_t *address, bool *underscore) {
    *underscore = false;
    // The exact name has priority, so main is found before _main when both exist.
    if (qdxExtPmGetProgramAddressByName(record->processor, name, address)) {
        return true;
    }
    std::string prefixed = std::string("_") + name;
    *underscore = true;
    // The underscore mark is already set even if this second lookup fails, so it means something
    // only after success.
    return qdxExtPmGetProgramAddressByName(record->processor, prefixed.c_str(), address);
}

void computeShortNames(qdxPlatformP platform) {
    // Leading directory components common to every name; the last component always stays.
    std::vector<std::string> common;
    // The first record supplies common in full and each later one can only shorten it. An empty
    // common could not serve as the mark, as it also arises when names share nothing.
    bool first = true;
    for (qdxProcessorP r = platform->head; r; r = r->next) {
        std::vector<std::string> parts;
        size_t start = 0, slash;
        // Only components followed by a slash are collected: top/cpu0/core gives top and cpu0. The
        // last part, core, can therefore not be cut off.
        while ((slash = r->name.find('/', start)) != std::string::npos) {
            parts.push_back(r->name.substr(start, slash - start));
            start = slash + 1;
        }
        if (first) {
            common = parts;
            first = false;
        } else {
            // Keeps the leading run that both share. With [top, cpu0] against [top, cpu1], n stops
            // at 1 and common shrinks to [top].
            size_t n = 0;
            while (n < common.size() && n < parts.size() && common[n] == parts[n]) {
                n++;
            }
            common.resize(n);
        }
    }
    for (qdxProcessorP r = platform->head; r; r = r->next) {
        size_t skip = 0;
        for (size_t i = 0; i < common.size(); i++) {
            // Each common component ends at the next slash and occurs in every name, so find
            // succeeds here. With common [top], skip becomes 3 + 1 = 4 and top/cpu0/core is
            // shortened to cpu0/core.
            skip = r->name.find('/', skip) + 1;
        }
        r->shortName = r->name.substr(skip);
        r->haveShortName = true;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Platform and records.

qdxPlatformP qdxNewPlatform(void) {
    // The debug switches are read from the environment here, once per platform, so later changes
    // do not reach one that exists. The new platform is not yet current; qdxMakePlatform sees to
    // that.
    auto *platform = new qdxPlatformS{};
    platform->pool = qdxNewGdbPool();
    platform->result = svNew(128);
    platform->dbgStep = iGetEnvBool(CORVANE_DBG_STEP_QDX);
    platform->dbgSource = iGetEnvBool(CORVANE_DBG_SOURCE_QDX);
    platform->dbgEvaluate = iGetEnvBool(CORVANE_DBG_EVALUATE_EXPR);
    platform->dbgRun = iGetEnvBool(CORVANE_DBG_RUN_QDX);
    platform->dbgBreakpoints = iGetEnvBool(CORVANE_DBG_BREAKPOINTS);
    platform->dbgStepSim = iGetEnvBool(CORVANE_DBG_STEP_SIM);
    return platform;
}

qdxProcessorP qdxNewProcessor(qdxPlatformP platform, vmiProcessorP processor, bool isPSE,
                              bool isThread) {
    auto *record = new qdxProcessorS{};
    record->processor = processor;
    record->platform = platform;
    record->isPSE = isPSE;
    record->isPSEThread = isThread;
    if (isPSE) {
        stringVar name = svNew(64);
        qdxExtPmGetPSEName(processor, name);
        // The record takes its own copy of the name before svOld releases the scratch string.
        record->name = svString(name);
        svOld(name);
    } else {
        const char *name = qdxExtPmGetName(processor);
        record->name = name ? name : "";
    }
    // Appending at the tail keeps the order of creation, which is the order qdxGetNextProcessor
    // gives out. The platform owns the record and qdxFreePlatform deletes it.
    if (platform->tail) {
        platform->tail->next = record;
    } else {
        platform->head = record;
    }
    platform->tail = record;
    return record;
}

qdxPlatformP qdxMakePlatform(void) {
    // Repeated calls return the platform as it was built; processors are not listed again.
    if (current) {
        return current;
    }
    qdxPlatformP platform = qdxNewPlatform();
    for (vmiProcessorP p = qdxExtPmGetNextProcessor(nullptr); p; p = qdxExtPmGetNextProcessor(p)) {
        qdxNewProcessor(platform, p, false, false);
    }
    // Base PSEs get a pass of their own ahead of the threads. A thread looks up the record of its
    // root below, and that record must exist whatever the order in which the model lists the PSEs.
    for (vmiProcessorP p = qdxExtPmGetNextPSE(nullptr); p; p = qdxExtPmGetNextPSE(p)) {
        if (qdxExtPSEIsBase(p)) {
            qdxNewProcessor(platform, p, true, false);
        }
    }
    for (vmiProcessorP p = qdxExtPmGetNextPSE(nullptr); p; p = qdxExtPmGetNextPSE(p)) {
        if (!qdxExtPSEIsBase(p)) {
            qdxProcessorP base = qdxGetProcessorByModel(platform, qdxExtPmGetPSERoot(p));
            ZLK_ASSERT(base, "Thread must belong to PSE");
            qdxProcessorP thread = qdxNewProcessor(platform, p, true, true);
            thread->basePSE = base;
            thread->gdbState = base->gdbState;
        }
    }
    // Set only once the list is complete, so qdxCurrentPlatform does not show a half-built
    // platform.
    current = platform;
    return platform;
}

qdxPlatformP qdxCurrentPlatform(void) { return current; }

// Forgets the platform without freeing it. Afterwards qdxFreePlatform does nothing, and
// qdxMakePlatform builds a new one.
void qdxNullPlatform(void) { current = nullptr; }

void qdxFreePlatform(void) {
    qdxPlatformP platform = current;
    if (!platform) {
        return;
    }
    // The pool goes while the records still exist, because qdxProcessorPoolDisconnect, which
    // clears their GDB pointers, walks the record list.
    qdxFreePool(platform->pool);
    platform->pool = nullptr;
    for (qdxProcessorP r = platform->head, next; r; r = next) {
        // Saved first, as the link is deleted together with the record.
        next = r->next;
        delete r;
    }
    svOld(platform->result);
    delete platform;
    current = nullptr;
}

// A null callback sends the output back to iPrintf. The user pointer is stored and handed to the
// callback without being looked at.
void qdxSetConsoleCallback(qdxPlatformP platform, qdxConsoleFn callback, void *user) {
    platform->console = callback;
    platform->consoleUser = user;
}

// Null means that no record of this platform stands for the processor; for the root of a thread,
// qdxMakePlatform treats that as a broken invariant.
qdxProcessorP qdxGetProcessorByModel(qdxPlatformP platform, vmiProcessorP processor) {
    for (qdxProcessorP r = platform->head; r; r = r->next) {
        if (r->processor == processor) {
            return r;
        }
    }
    return nullptr;
}

// Begin with null and pass each result back in until null returns. Passing that null in once more
// starts over at the head.
qdxProcessorP qdxGetNextProcessor(qdxPlatformP platform, qdxProcessorP previous) {
    return previous ? previous->next : platform->head;
}

const char *qdxGetShortName(qdxProcessorP record) {
    // Short names are worked out for the whole platform at once, since the common part depends on
    // all records. A record added later triggers this again and may change earlier short names, so
    // the returned pointer should not be kept across such an addition.
    if (!record->haveShortName) {
        computeShortNames(record->platform);
    }
    return record->shortName.c_str();
}

// ---------------------------------------------------------------------------------------------
// Console.

void qdxConsolePrint(qdxPlatformP platform, qdxProcessorP record, bool isError, const char *text) {
    // A callback replaces the plain output completely. It is also the one place that learns of
    // isError; plain output looks the same for both kinds.
    if (platform->console) {
        platform->console(platform->consoleUser, record, text, isError);
        return;
    }
    if (record) {
        iPrintf("%s: ", qdxGetShortName(record));
    }
    iPrintf("%s\n", text);
}

void qdxConsolePrintf(qdxPlatformP platform, qdxProcessorP record, bool isError,
                      const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // An empty result is dropped, so it does not show up as a blank line.
    if (text[0]) {
        qdxConsolePrint(platform, record, isError, text);
    }
}

void qdxConsoleOutput(qdxProcessorP record, const char *text, bool isError) {
    ZLK_ASSERT(text, "Missing console text");
    // Without a record there is no platform, and so no callback or quiet flag to consult; the text
    // goes out as a message instead.
    if (!record) {
        iMessage(isError ? "E" : "I", isError ? "GDBW_CE" : "GDBW_CI", "%s", text);
        return;
    }
    // This silences only text that comes through here. Errors that other functions print with
    // qdxConsolePrint still appear.
    if (record->platform->consoleQuiet) {
        return;
    }
    // Errors are passed on without the record, so plain output puts no processor name in front of
    // them.
    qdxConsolePrint(record->platform, isError ? nullptr : record, isError, text);
}

// ---------------------------------------------------------------------------------------------
// GDB access.

uint32_t qdxProbeGdb(qdxProcessorP record) {
    // The pool is asked only while the record is unprobed, and the answer is kept. A successful
    // probe has a side effect: the GDB it obtained stays in mainGdb.
    if (record->gdbState == QDX_GDB_NOT_PROBED) {
        record->gdbState = qdxGetGdb(record) ? QDX_GDB_AVAILABLE : QDX_GDB_NONE;
        // An ordinary processor may go without GDB and use the symbol lookups instead; for a PSE
        // the lack of one is fatal.
        if (record->gdbState == QDX_GDB_NONE && record->isPSE) {
            iMessage("F", "QDX_NPG",
                     "Please check your installation - part of the PSE Debugger is missing");
        }
    }
    return record->gdbState;
}

bool qdxUseGdb(qdxProcessorP record) { return qdxProbeGdb(record) == QDX_GDB_AVAILABLE; }

// Asks the pool on first need and keeps the answer until qdxProcessorPoolDisconnect clears it. A
// failure is not remembered here, so another call asks again. The GDB may be running or out of
// date; callers that need its data go through qdxGetCleanGdb.
gdbwProcessP qdxGetGdb(qdxProcessorP record) {
    if (!record->mainGdb) {
        gdbwProcessP gdb = qdxGetPoolGdb(record->platform->pool, record, false);
        if (gdb) {
            qdxExtInstallMemNotifier(gdb, noMemNotifier);
            record->mainGdb = gdb;
        }
    }
    return record->mainGdb;
}

gdbwProcessP qdxGetCleanGdb(qdxProcessorP record) {
    ZLK_ASSERT(record->gdbState != QDX_GDB_NONE, "Attempt to access GDB for asm-debug processor");
    // Must be read before qdxGetGdb, which may fill mainGdb.
    bool had = record->mainGdb != nullptr;
    gdbwProcessP gdb = qdxGetGdb(record);
    // A running GDB is left alone and keeps its dirty mark, so the refresh takes place in the
    // first call that finds it stopped.
    if (gdb && record->gdbDirty && !qdxExtGdbIsRunning(gdb)) {
        // A GDB just handed out has read the processor when it attached.
        if (had) {
            qdxExtGdbRefresh(gdb, true);
        }
        record->gdbDirty = false;
    }
    return gdb;
}

gdbwProcessP qdxGetTemporaryPoolGdb(qdxProcessorP record) {
    // The temporary GDB has no dirty mark, so each reuse refreshes it unless it is running. One
    // that the pool has just supplied is returned as it is.
    if (record->tempGdb) {
        if (!qdxExtGdbIsRunning(record->tempGdb)) {
            qdxExtGdbRefresh(record->tempGdb, true);
        }
        return record->tempGdb;
    }
    record->tempGdb = qdxGetPoolGdb(record->platform->pool, record, true);
    return record->tempGdb;
}

// Only leaves a mark. The refresh waits for qdxGetCleanGdb, so ten marks in a row cost one
// refresh.
void qdxMarkGdbDirty(qdxProcessorP record) { record->gdbDirty = true; }

// Replays what the record has collected into the given GDB: the source paths first, then the
// symbol files in the order they were added.
void qdxConfigureGdb(gdbwProcessP gdb, qdxProcessorP record) {
    for (const std::string &path : record->sourcePaths) {
        qdxExtGdbAddSourcePath(gdb, path.c_str());
    }
    for (const qdxSymbolFile &file : record->symbolFiles) {
        // Kind 0, which qdxAddSymbolFile records, is added at an offset; other kinds are loaded
        // with neither offset nor sections. An empty section string stands for none and is turned
        // back into null.
        if (file.kind == 0) {
            qdxExtGdbAddSymbolFile(gdb, file.path.c_str(), file.offset.c_str(),
                                   file.sections.empty() ? nullptr : file.sections.c_str(), true);
        } else {
            qdxExtGdbLoadSymbolFile(gdb, file.path.c_str(), true);
        }
    }
}

// Clears the pointer to this GDB so that its holder stops using it. Every record of the platform
// is searched, as the holder need not be the record given. If none holds the GDB, the bookkeeping
// is broken and the call aborts.
void qdxProcessorPoolDisconnect(qdxProcessorP record, gdbwProcessP gdb) {
    for (qdxProcessorP r = record->platform->head; r; r = r->next) {
        if (r->mainGdb == gdb) {
            r->mainGdb = nullptr;
            return;
        }
        if (r->tempGdb == gdb) {
            r->tempGdb = nullptr;
            return;
        }
    }
    ZLK_ABORT("qdxProcessorPoolDisconnect : given wrong entry");
}

// ---------------------------------------------------------------------------------------------
// Expressions.

const char *qdxExpandViewObjects(qdxPlatformP platform, const char *text) {
    // Without a reference the caller's own pointer comes back. Otherwise the result lies in
    // platform->expansion and lasts until the next expansion: if top/n has the value 5,
    // {{top/n}}*2 becomes 5*2.
    if (!strstr(text, "{{")) {
        return text;
    }
    std::string out;
    const char *cursor = text;
    for (const char *open; (open = strstr(cursor, "{{"));) {
        out.append(cursor, open);
        const char *inside = open + 2;
        const char *close = strstr(inside, "}}");
        if (!close) {
            qdxConsolePrintf(platform, nullptr, true,
                             "Missing closing brackets for view object reference: '%s'", inside);
            return nullptr;
        }
        // The first }} closes the reference, so in {{a{{b}} the path would read a{{b; such a text
        // is refused instead.
        const char *nested = strstr(inside, "{{");
        if (nested && nested < close) {
            qdxConsolePrintf(platform, nullptr, true,
                             "Nested view object reference not permitted: '%s'", inside);
            return nullptr;
        }
        std::string path(inside, close);
        dvObjectP object = qdxExtDvFindObject(path.c_str());
        if (!object) {
            qdxConsolePrintf(platform, nullptr, true, "No view objects match path '%s'",
                             path.c_str());
            return nullptr;
        }
        // A null path continues the search just made, so another hit means that the path is
        // ambiguous. No other search may come between the two calls.
        if (qdxExtDvFindObject(nullptr)) {
            qdxConsolePrintf(platform, nullptr, true,
                             "Object path '%s' matches more than one object. Please use a "
                             "unique path.",
                             path.c_str());
            return nullptr;
        }
        stringVar value = qdxExtDvGetObjectValueString(object);
        // A missing value string and an empty one are both errors, since inserting nothing would
        // leave a damaged expression such as a+ for a+{{x}}.
        const char *valueText = value ? svString(value) : "";
        if (!*valueText) {
            qdxConsolePrintf(platform, nullptr, true, "No value for view object '%s'",
                             path.c_str());
            return nullptr;
        }
        out += valueText;
        // Scanning goes on behind the closing braces of the source text, so an inserted value is
        // not itself expanded.
        cursor = close + 2;
    }
    out += cursor;
    platform->expansion = out;
    return platform->expansion.c_str();
}

const char *qdxEvaluateExpressionGDBOnly(qdxProcessorP record, const char *expression,
                                         bool quiet) {
    qdxPlatformP platform = record->platform;
    // Expansion comes before the GDB test, so a bad reference is reported even for a processor
    // without GDB.
    const char *expanded = qdxExpandViewObjects(platform, expression);
    if (!expanded) {
        return nullptr;
    }
    if (!qdxUseGdb(record)) {
        return nullptr;
    }
    // The expansion buffer is reused by the next call; GDB gets its own copy.
    std::string text = expanded;
    // Saved and not simply cleared afterwards, so that an outer evaluation that asked for quiet
    // gets its setting back.
    bool wasQuiet = platform->consoleQuiet;
    platform->consoleQuiet = quiet;
    gdbwProcessP gdb = qdxGetCleanGdb(record);
    bool ok = gdb && qdxExtGdbEvaluateExpression(gdb, text.c_str(), platform->result, quiet);
    platform->consoleQuiet = wasQuiet;
    // Points into platform->result, so the caller must copy it before the next evaluation. Null
    // stands alike for a bad reference, a missing GDB and a failed evaluation.
    const char *value = ok ? svString(platform->result) : nullptr;
    if (platform->dbgEvaluate) {
        iPrintf("  ## qdxEvaluateExpression GDB gives %s => %s\n", expression,
                value ? value : "(null)");
    }
    return value;
}

// ---------------------------------------------------------------------------------------------
// Code locations.

namespace {

uint32_t locationWithGdb(qdxProcessorP record, const char *location, uint64_t *addresses,
                         uint32_t maximum, stringVar fileName, stringVar fullName,
                         stringVar function, uint32_t *line, bool quiet) {
    qdxPlatformP platform = record->platform;
    debugEvaluate(platform, "Using gdb");
    // The GDB is fetched without a refresh, just to see whether it is running. If it is, the
    // question goes to the record's temporary GDB, and the running one is left undisturbed.
    gdbwProcessP gdb = qdxGetGdb(record);
    if (gdb && qdxExtGdbIsRunning(gdb)) {
        gdb = qdxGetTemporaryPoolGdb(record);
        if (!gdb) {
            iMessage("E", "QDX_GRC", "Error starting temporary GDB for code location evaluation");
            return 0;
        }
    } else {
        gdb = qdxGetCleanGdb(record);
    }
    if (!gdb) {
        return 0;
    }
    uint32_t count = qdxExtGdbEvaluateCodeLocation(gdb, location, 0, addresses, maximum, fileName,
                                                   fullName, function, line, quiet);
    uint64_t intercepted;
    // When the location names a symbol that the processor intercepts, the first address is
    // replaced by the symbol's own. This happens only after GDB has found a match, and the count
    // and line stay as GDB gave them.
    if (count && qdxGetInterceptAddress(record, location, &intercepted)) {
        addresses[0] = intercepted;
    }
    return count;
}

uint32_t locationWithoutGdb(qdxProcessorP record, const char *location, uint64_t *addresses,
                            uint32_t maximum, stringVar fileName, stringVar fullName,
                            stringVar function, uint32_t *line) {
    qdxPlatformP platform = record->platform;
    if (fileName) {
        svTruncate(fileName, 0);
    }
    *line = 0;
    const char *text = location;
    while (isspace((unsigned char)*text)) {
        text++;
    }
    debugEvaluate(platform, "Expression '%s'", text);
    // The forms below store into addresses[0] without a further check, so a caller with no room
    // has to leave here.
    if (maximum == 0) {
        return 0;
    }

    // *address
    if (*text == '*') {
        // The star is gone from here on. If no number follows, as in *main, the later forms see
        // main and the symbol lookup can resolve it.
        text++;
        char *end = nullptr;
        errno = 0;
        uint64_t address = strtoull(text, &end, 0);
        // At least one digit must have been read, nothing may have overflowed, and only blanks may
        // follow. With base 0, *0x100 gives address 256.
        if (end != text && errno == 0 && isBlank(end)) {
            addresses[0] = address;
            debugEvaluate(platform, "Is '*' number. One match: 0x%lx", (unsigned long)address);
            return 1;
        }
    }

    // file:line
    const char *colon = strrchr(text, ':');
    // The last colon separates, so C:\src\a.c:12 keeps its drive colon in the file part. A digit
    // must follow it, which leaves a.c:main to the symbol form below.
    if (colon && colon > text && isdigit((unsigned char)colon[1])) {
        std::string written(text, colon);
        uint32_t wanted = (uint32_t)strtoul(colon + 1, nullptr, 10);
        std::string file;
        bool afterBackslash = false;
        for (char c : written) {
            if (c != '\\') {
                file += c;
            } else if (!afterBackslash) {
                file += '/';
            }
            afterBackslash = c == '\\';
        }
        if (platform->dbgEvaluate) {
            iMessage("I", "QDX_FILN", "File[%s] Line[%u]", file.c_str(), wanted);
        }
        uint32_t actual = 0;
        uint32_t count = qdxAddrByFileLine(record, file.c_str(), wanted, addresses, maximum,
                                           &actual);
        // No match is not yet an error; the text goes on to the remaining forms.
        if (count) {
            *line = actual;
            // For src\a.c:12 the caller gets a.c as the file name and src\a.c, as it was written,
            // as the full name.
            size_t slash = file.rfind('/');
            if (fullName) {
                svReplaceS(fullName, written.c_str());
            }
            if (fileName) {
                svReplaceS(fileName, file.c_str() + (slash == std::string::npos ? 0 : slash + 1));
            }
            debugMatches(platform, "Is file:line", count, addresses);
            return count;
        }
    }

    // line in the current frame's file
    if (allDigits(text)) {
        gdbwFrameInfoS frame;
        if (qdxFrameInfo(record, &frame, 1) && (frame.fullName[0] || frame.file[0])) {
            const char *file = frame.fullName[0] ? frame.fullName : frame.file;
            uint32_t actual = 0;
            uint32_t count = qdxAddrByFileLine(record, file, (uint32_t)strtoul(text, nullptr, 10),
                                               addresses, maximum, &actual);
            if (count) {
                *line = actual;
                if (fileName) {
                    svReplaceS(fileName, frame.file);
                }
                if (fullName) {
                    svReplaceS(fullName, frame.fullName);
                }
                if (function) {
                    // qdxFrameInfoWithoutGDB fills this field with strncpy, which leaves out the
                    // NUL when the name takes up the whole field, so the length is bounded here.
                    std::string name(frame.function, strnlen(frame.function, sizeof frame.function));
                    svReplaceS(function, name.c_str());
                }
                debugMatches(platform, "Is a linenumber", count, addresses);
                return count;
            }
        }
    }

    // file:symbol, then symbol
    std::string symbol = text;
    // Of a.c:main only main is looked up; the file part does not narrow the search.
    const char *first = strchr(text, ':');
    if (first && first[1]) {
        symbol = first + 1;
        debugEvaluate(platform, "Is file:symbol");
    }
    bool underscore = false;
    if (symbolAddress(record, symbol.c_str(), &addresses[0], &underscore)) {
        debugMatches(platform, underscore ? "Symbol (with underscore)" : "Symbol", 1, addresses);
        return 1;
    }
    qdxConsolePrintf(platform, nullptr, true, "Code location '%s' cannot be resolved.", location);
    return 0;
}

} // namespace

uint32_t qdxEvaluateCodeLocations(qdxProcessorP record, const char *location, void *account,
                                  uint64_t *addresses, uint32_t maximum, stringVar fileName,
                                  stringVar fullName, stringVar function, uint32_t *line,
                                  bool quiet) {
    (void)account;
    uint32_t ignoredLine;
    // Both helpers write through line, so a caller without interest in it gets a local to be
    // written to.
    if (!line) {
        line = &ignoredLine;
    }
    if (qdxUseGdb(record)) {
        return locationWithGdb(record, location, addresses, maximum, fileName, fullName, function,
                               line, quiet);
    }
    return locationWithoutGdb(record, location, addresses, maximum, fileName, fullName, function,
                              line);
}

bool qdxGetInterceptAddress(qdxProcessorP record, const char *name, uint64_t *address) {
    // The address goes into a local first, so the caller's variable changes only when the symbol
    // exists and is intercepted.
    uint64_t found;
    bool underscore;
    if (symbolAddress(record, name, &found, &underscore) &&
        qdxExtPmIsAddressIntercepted(record->processor, found)) {
        *address = found;
        return true;
    }
    return false;
}

uint32_t qdxLineRefByAddress(qdxProcessorP record, uint64_t address, const char **file,
                             uint32_t *line) {
    uint32_t found = qdxExtObjfileLineByAddr(record->processor, file, line, address);
    if (record->platform->dbgSource) {
        if (*file) {
            iMessage("D", "QDX_LUF", "Addr: 0x%lx file:'%s'  line:%u", (unsigned long)address,
                     *file, *line);
        } else {
            iMessage("D", "QDX_LUN", "Addr: 0x%lx(file not found)", (unsigned long)address);
        }
    }
    return found;
}

uint32_t qdxAddrByFileLine(qdxProcessorP record, const char *file, uint32_t line,
                           uint64_t *addresses, uint32_t maximum, uint32_t *actualLine) {
    // The last two arguments change places on the way: maximum comes before actualLine in this
    // function and after it in the one called.
    return qdxExtFindFileLine(record->processor, file, line, addresses, actualLine, maximum);
}

// ---------------------------------------------------------------------------------------------
// Frames.

uint32_t qdxFrameInfoWithoutGDB(qdxProcessorP record, gdbwFrameInfoS *frames, uint32_t maximum) {
    if (maximum == 0) {
        return 0;
    }
    std::vector<uint64_t> stack(MAX_STACK);
    uint32_t depth = qdxExtGetStack(record->processor, stack.data(), MAX_STACK);
    // With no stack to read, the current PC becomes the only frame, so a caller with room gets at
    // least one.
    if (depth == 0) {
        stack[0] = qdxExtPmGetPC(record->processor);
        depth = 1;
    }
    // The stack is read in full and cut afterwards, so the entries from level 0 upwards are the
    // ones kept. Three entries with a maximum of 2 give levels 0 and 1.
    depth = std::min(depth, maximum);
    for (uint32_t i = 0; i < depth; i++) {
        gdbwFrameInfoS &frame = frames[i];
        // Zeroing makes an unknown function or file read as an empty string, which is what
        // locationWithoutGdb tests for.
        memset(&frame, 0, sizeof frame);
        frame.level = i;
        frame.address = stack[i];
        uint64_t offset = 0;
        const char *function = qdxExtPmSymbolLookup(record->processor, stack[i], &offset);
        if (function) {
            strncpy(frame.function, function, sizeof frame.function);
        }
        // A caller's return address may already be the next line.
        uint64_t lookup = i ? stack[i] - 1 : stack[i];
        // Preset to null because success is read from this pointer afterwards, not from the result
        // of the call.
        const char *file = nullptr;
        uint32_t line = 0;
        qdxLineRefByAddress(record, lookup, &file, &line);
        if (file) {
            copyText(frame.file, sizeof frame.file, file);
            copyText(frame.fullName, sizeof frame.fullName, file);
            frame.line = line;
        }
    }
    return depth;
}

uint32_t qdxFrameInfo(qdxProcessorP record, gdbwFrameInfoS *frames, uint32_t maximum) {
    // With GDB a single frame is filled, however large the maximum. A maximum of 0 skips the
    // probe, which could take a GDB from the pool for nothing.
    if (maximum && qdxUseGdb(record)) {
        gdbwProcessP gdb = qdxGetCleanGdb(record);
        return gdb && qdxExtFrameInfo(gdb, &frames[0]) ? 1 : 0;
    }
    return qdxFrameInfoWithoutGDB(record, frames, maximum);
}

// ---------------------------------------------------------------------------------------------
// Symbol files and source paths.

void qdxSflAppend(qdxProcessorP record, uint32_t kind, const char *path, const char *offset,
                  const char *sections) {
    // Null is replaced because a std::string cannot be built from it. qdxConfigureGdb later turns
    // the empty sections back into null.
    record->symbolFiles.push_back(
        {kind, path, offset ? offset : "0", sections ? sections : ""});
}

void qdxSLAddString(qdxProcessorP record, const char *path) {
    // Inserted at the front, so the newest path is the first that qdxConfigureGdb passes on.
    record->sourcePaths.insert(record->sourcePaths.begin(), path);
}

// Affects GDBs configured from now on; those already configured are not told.
void qdxSLFree(qdxProcessorP record) { record->sourcePaths.clear(); }

bool qdxAddSymbolFile(qdxProcessorP record, const char *path, const char *offset,
                      const char *sections) {
    qdxPlatformP platform = record->platform;
    if (!offset) {
        offset = "0";
    }
    if (!qdxUseGdb(record)) {
        qdxConsolePrint(platform, record, false,
                        "\nUnable to load symbols as GDB is not enabled for this processor.\n"
                        "Type \"help assembler-debug\" for more information.\n");
        return false;
    }
    gdbwProcessP gdb = qdxGetGdb(record);
    if (gdb && qdxExtGdbIsRunning(gdb)) {
        // While GDB runs the file is not handed over, so its existence is all that can be checked
        // now. The file is then marked as pending and recorded below.
        if (!fileExists(path)) {
            iMessage("W", "QDX_FLS", "Failed to find file '%s'", path);
            return false;
        }
        record->symbolFilesPending = true;
        std::string echo = std::string("add symbol table from file '") + path +
                           "' with offset " + offset;
        if (sections && *sections) {
            std::string shown = sections;
            // For display, each -s gives way to a line break, so "-s .data 0x100" shows .data
            // 0x100 on a line of its own. The loop ends because the replacement contains no -s.
            for (size_t at; (at = shown.find("-s")) != std::string::npos;) {
                shown.replace(at, 2, " \n");
            }
            echo += " at " + shown;
        }
        echo += "\n";
        qdxConsolePrint(platform, record, false, echo.c_str());
    } else {
        // GDB has to accept the file before it is recorded, so that qdxConfigureGdb does not
        // replay a refused file into another GDB.
        if (!gdb || !qdxExtGdbAddSymbolFile(gdb, path, offset, sections, true)) {
            return false;
        }
        qdxConsolePrintf(platform, record, false, "add symbol table from file '%s' with offset %s",
                         path, offset);
    }
    // Reached in both cases, so that a GDB configured later gets the file as well.
    qdxSflAppend(record, 0, path, offset, sections);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Processor states and running one processor.

uint32_t qdxGetProcessorState(qdxProcessorP record) {
    uint32_t reason = qdxExtPmGetStopReason(record->processor);
    bool frozen = qdxExtPmIsFrozen(record->processor);
    switch (reason) {
    // After either reason the frozen flag decides, so a processor that last stopped on a freeze
    // and has since been released counts as runnable.
    case PC_SR_SCHED:
    case PC_SR_FREEZE:
        return frozen ? QDX_PS_FROZEN : QDX_PS_RUNNABLE;
    case PC_SR_EXIT:
    case PC_SR_FINISH:
        return QDX_PS_FINISHED;
    default:
        break;
    }
    // These range tests depend on the numeric order of the PC_SR constants. A new reason numbered
    // inside a range takes on its state, and one outside them all becomes QDX_PS_UNKNOWN.
    if ((reason >= PC_SR_RUN && reason <= PC_SR_BP_ADDRESS) ||
        (reason >= PC_SR_INTERRUPT_RSP && reason <= PC_SR_HALT)) {
        ZLK_ASSERT(!frozen, "Frozen processor %s has stop reason %u", record->name.c_str(),
                   reason);
        return QDX_PS_RUNNABLE;
    }
    if (reason >= PC_SR_RD_PRIV && reason <= PC_SR_FE_ABORT) {
        return QDX_PS_EXCEPTION;
    }
    return QDX_PS_UNKNOWN;
}

bool qdxIsRunnable(qdxProcessorP record) {
    return qdxGetProcessorState(record) == QDX_PS_RUNNABLE;
}

// State 1 gives 0 and state 2 gives 13. The 0 of runOnce means run again and must be filtered out
// beforehand, since any other state aborts.
uint32_t qdxStopStateToStopType(uint32_t state) {
    switch (state) {
    case 1:
        return STOP_TYPE_BREAK;
    case 2:
        return STOP_TYPE_INTERRUPT;
    default:
        ZLK_ABORT("unexpected stop state %u", state);
    }
}

namespace {

// Runs the processor once alone: 1 stopped at a breakpoint, 2 stopped otherwise, 0 run again.
uint32_t runOnce(qdxProcessorP record) {
    qdxPlatformP platform = record->platform;
    if (!qdxExtPmRunSingleProcessor(record->processor)) {
        qdxConsolePrint(platform, nullptr, true, "Running one processor is not supported");
        // Reported as a stop, because 0 would make the caller repeat a run that is not supported.
        return 2;
    }
    uint32_t reason = qdxExtPmGetStopReason(record->processor);
    // Messages go out without a record and so without a processor name; texts that need one add it
    // through qdxGetShortName.
    auto say = [&](const std::string &text) { qdxConsolePrint(platform, nullptr, false, text.c_str()); };
    switch (reason) {
    case PC_SR_SCHED:
    case PC_SR_RUN:
    case PC_SR_INTERRUPT_CONTROL:
    case PC_SR_INTERRUPT_CONTROL_HALT:
    case PC_SR_INTERRUPT_RSP:
    case PC_SR_INTERRUPT_RSP_HALT:
    case PC_SR_HALT:
        say(record->isPSE ? "\nExecution interrupted during peripheral execution for " +
                                std::string(qdxGetShortName(record))
                          : std::string("\nExecution interrupted"));
        return 2;
    case PC_SR_YIELD_DELTA:
    case PC_SR_WATCHPOINT_PRE:
    case PC_SR_WATCHPOINT_POST:
    case PC_SR_EVENTPOINT:
    case PC_SR_EVENTPOINT_HALT:
    case PC_SR_RESTART_SLICE:
        // These reasons are not expected from a processor that runs alone. They are reported, and
        // the 0 makes the caller run it again.
        iMessage("E", "MPE_UXSR", "Unexpected stop reason");
        return 0;
    case PC_SR_YIELD_CONTROL:
        say("\nPlatform has executed olmYield().");
        return 2;
    case PC_SR_BP_ICOUNT:
    case PC_SR_BP_ADDRESS:
        // No text is printed for a breakpoint; the stop type passed to GDB carries the news.
        return 1;
    case PC_SR_FREEZE:
        if (record->isPSE) {
            ZLK_ABORT("PSE should not be frozen");
        }
        say("\nNo processors can run. Try the command 'show mprun'");
        return 2;
    case PC_SR_EXIT:
        return 2;
    case PC_SR_FINISH:
        say("\nExecution finished by intercepted call on processor " +
            std::string(qdxGetShortName(record)));
        return 2;
    case PC_SR_LAST:
        ZLK_ASSERT(false, "proc SR not known");
        return 2;
    default:
        // The same range that qdxGetProcessorState maps to QDX_PS_EXCEPTION, so the two must
        // change together. Reasons outside it run the processor again without a message.
        if (reason >= PC_SR_RD_PRIV && reason <= PC_SR_FE_ABORT) {
            say("Processor exception encountered during eval");
            return 2;
        }
        return 0;
    }
}

} // namespace

void qdxRunStandaloneProcessor(gdbwProcessP gdb, qdxProcessorP record) {
    qdxPlatformP platform = record->platform;
    ZLK_ASSERT(qdxExtGdbIsRunning(gdb), "GDB not running");
    // A processor whose own callback asked for the evaluation cannot run inside itself.
    if (!qdxIsRunnable(record) || qdxExtPmIsExecuting(record->processor)) {
        qdxConsolePrintf(platform, nullptr, true,
                         "Unable to run application function on processor %s",
                         qdxGetShortName(record));
        // GDB believes the processor is running, so it must be told of a stop although nothing was
        // run.
        qdxExtGdbStop(gdb, STOP_TYPE_INTERRUPT, true);
        return;
    }
    // Records whether the lock was taken here. A lock that the caller already held must still be
    // in place on return.
    bool lockedHere = false;
    if (!qdxIsLockedPoolGdb(platform->pool, gdb)) {
        qdxLockPoolGdb(platform->pool, gdb);
        lockedHere = true;
    }
    // GDB may set the processor running again after it learns of a stop, and then another round is
    // needed. The loop ends once GDB stays stopped.
    for (;;) {
        uint32_t state;
        // Results of 0 are used up here, so GDB hears only of states 1 and 2, the two that
        // qdxStopStateToStopType accepts.
        while ((state = runOnce(record)) == 0) {
        }
        qdxExtGdbStop(gdb, qdxStopStateToStopType(state), false);
        if (!qdxExtGdbIsRunning(gdb)) {
            break;
        }
    }
    if (lockedHere) {
        qdxUnlockPoolGdb(platform->pool, gdb);
    }
}
