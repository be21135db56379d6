// Control files: the queue, reading with a parser, the immediate actions and the end of session.
#include <cstring>
#include <string>

#include "common/env.h"
#include "common/message.h"
#include "session/cf_internal.h"
#include "session/session.h"
#include "session/session_ext.h"

namespace {

// Keeps a queue of control files, reads each file once and acts on the listing flags found.
// cfControlFileReadStdParser adds the files named in the environment, reads what is unread and
// then calls cfActions. While a file is read, cfCurrentFile names it, and new entries store that
// pointer.
cfFile *queue;
cfFile **queueTail = &queue;
argParserP fileParser;
bool environmentRead;

// Model kinds as the library search numbers them.
enum : uint32_t {
    KIND_PROCESSOR = 0,
    KIND_EXTENSION = 1,
    KIND_MMC = 2,
    KIND_MODULE = 3,
    KIND_PERIPHERAL = 4,
    KIND_PLATFORM = 5,
};

// Marks every entry of the type used; true when there was one.
bool takeAll(uint32_t type) {
    bool any = false;
    for (cfEntryP e = cfNextEntryOfType(nullptr, type); e; e = cfNextEntryOfType(e, type)) {
        cfUse(e);
        any = true;
    }
    return any;
}

} // namespace

void *cfAdd(const char *path) {
    for (cfFile *f = queue; f; f = f->next) {
        // Paths are compared as text, so "a.ic" and "./a.ic" count as different files.
        if (!strcmp(f->path, path)) {
            iMessage("F", "CF_REC", "Trying to load control file '%s' more than once", path);
        }
    }
    cfFile *file =
        static_cast<cfFile *>(memoryCalloc(cfAccount(), sizeof(cfFile), alignof(cfFile)));
    file->path = cfCopy(path);
    *queueTail = file;
    queueTail = &file->next;
    return file;
}

bool cfControlFileReadWithParser(argParserP parser) {
    bool good = true;
    // Files queued while reading join the end of the queue and are read in turn.
    for (cfFile *f = queue; f; f = f->next) {
        if (f->read) {
            continue;
        }
        // Set before parsing, so a nested read started from within this file skips it.
        f->read = true;
        // Saved and restored so that entries parsed after a nested read still name the outer file.
        cfFile *outer = cfCurrentFile;
        cfCurrentFile = f;
        if (!argParseFile(parser, f->path)) {
            // A failure is remembered, but the remaining files are still read.
            good = false;
        }
        cfCurrentFile = outer;
    }
    return good;
}

bool cfControlFileReadStdParser(uint32_t usageMask) {
    // The first call does the work; later calls return true at once.
    if (environmentRead) {
        return true;
    }
    environmentRead = true;
    if (const char *tools = iGetEnvString(CORVANE_TOOLS)) {
        std::string list = tools;
        // "a:b;;c" queues a, b and c, as empty pieces are skipped. At the last piece end is the
        // list's size, so start moves past it and the loop stops.
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find_first_of(":;", start);
            if (end == std::string::npos) {
                end = list.size();
            }
            if (end > start) {
                cfAdd(list.substr(start, end - start).c_str());
            }
            start = end + 1;
        }
    }
    bool pending = false;
    for (cfFile *f = queue; f; f = f->next) {
        // Files queued earlier through cfAdd count as well; with nothing unread, no parser is
        // created.
        pending |= !f->read;
    }
    if (!pending) {
        return true;
    }
    fileParser = argParseInit("file:", usageMask);
    cfAddControlFileFlagDefs(fileParser);
    if (!cfControlFileReadWithParser(fileParser)) {
        return false;
    }
    cfActions();
    return true;
}

void cfActions(void) {
    static const struct {
        uint32_t type;
        uint32_t kind;
    } listings[] = {
        {CFC_SHOW_PLATFORMS, KIND_PLATFORM},   {CFC_SHOW_MODULES, KIND_MODULE},
        {CFC_SHOW_PROCESSORS, KIND_PROCESSOR}, {CFC_SHOW_PERIPHERALS, KIND_PERIPHERAL},
        {CFC_SHOW_EXTENSIONS, KIND_EXTENSION}, {CFC_SHOW_MMCS, KIND_MMC},
    };
    bool listed = false;
    if (takeAll(CFC_SHOW_MODELS)) {
        for (const auto &l : listings) {
            // Each kind is listed here anyway, so the single flags are only marked used and cause
            // no second listing.
            takeAll(l.type);
            cfExtShowLibrary(l.kind);
        }
        listed = true;
    } else {
        for (const auto &l : listings) {
            if (takeAll(l.type)) {
                cfExtShowLibrary(l.kind);
                listed = true;
            }
        }
    }
    if (takeAll(CFC_SHOW_VENDORS)) {
        cfExtShowVendors();
        listed = true;
    }
    if (listed) {
        nlSessionExitInformationOnly();
    }
}

void cfDestruct(void) {
    // Entries go first because they point at the files freed below.
    cfFreeEntries();
    for (cfFile *f = queue, *next; f; f = next) {
        next = f->next;
        if (!f->read) {
            iMessage("W", "CF_FNU",
                     "Control file '%s' was not used. Suggest calling opSessionControlFileRead "
                     "before the command parser",
                     f->path);
        }
        cfFree(f->path);
        memoryFree(cfAccount(), f, sizeof *f);
    }
    queue = nullptr;
    // The tail must not keep pointing into a freed file.
    queueTail = &queue;
    // The parser exists only if cfControlFileReadStdParser found something to read.
    if (fileParser) {
        argParseOld(fileParser);
        fileParser = nullptr;
    }
    cfExtResetLibrarySearch();
}
