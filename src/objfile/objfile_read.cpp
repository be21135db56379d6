// The reader registry, the reading of a file into a descriptor, and the callbacks through which
// readers fill the descriptor and the simulated memory.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "common/env.h"
#include "common/file_util.h"
#include "common/message.h"
#include "common/strings.h"
#include "objfile/objfile_ext.h"
#include "objfile/objfile_internal.h"

namespace {

// A node of the registry's singly linked list. The name is stored as a bare pointer, so the string
// given to ofdInstallReader must stay valid as long as readers are in use. debugReader may be
// null, in which case a program read through this reader gets no debug pass. headerCapable decides
// whether a call with flaggedOnly set tries the reader.
struct ofdReader {
    ofdReader *next;
    const char *name;
    ofdReaderFn reader;
    ofdDebugReaderFn debugReader;
    bool headerCapable;
};

// State shared by the whole module. The section, symbol, protection and line callbacks find their
// target through current rather than through an argument, so one read must finish before the next
// starts: a read begun inside a callback would redirect whatever the outer reader delivers
// afterwards.
struct ofdState {
    ofdReader *readers = nullptr;
    // Points at the link that the next installed reader fills: at first readers itself, later the
    // next field of the last node. Because it points into this same object, a copied ofdState
    // would append to the original's list.
    ofdReader **readersTail = &readers;
    bool installTried = false;
    // Stays set after a successful read, so that ofdUpdateScope can act on the program just read.
    // freeDescriptor clears it when that descriptor goes away.
    ofdObjDescS *current = nullptr;
    // The processor of the last successful read, null if that read had none. ofdUpdateScope uses
    // it together with current.
    vmiProcessorP lastProcessor = nullptr;
    bool trace = false; // CORVANE_ORD_TRACE, read at the start of each read
    // The last file name the debug reader gave and what it became after path substitution:
    // a file's lines come in runs. Emptied before each debug read (the rules may change).
    std::string lineFile, linePath;
};

ofdState state;

constexpr uint32_t PIECE_LIMIT_32 = 4;
constexpr uint32_t PIECE_LIMIT_64 = 8;
constexpr uint32_t PIECE_DEFAULT = 1024;
// Must be a power of two, since loadSection rounds addresses down with ~(ZERO_GRAIN - 1).
constexpr uint64_t ZERO_GRAIN = 0x1000; // memory is given host storage in pages of this size

// Fields of the model's processor-information record that a load checks.
constexpr size_t PROC_INFO_ELF_CODE = 172;
// The field at 172 is a 32-bit code, so this one follows directly at 176. It is a pointer to a
// list of further accepted codes that ends with a zero. Both offsets have to follow the record's
// layout, because the compiler cannot check them.
constexpr size_t PROC_INFO_ELF_CODES = 176;

// Either letter counts as a refusal when a reader reports with it: watchedMessage tests for both.
const char *sevFailure(uint32_t flags) { return (flags & FAIL_IS_ERROR) ? "E" : "e"; }

// A path that is no regular file: "was not found" only when nothing is there, otherwise what is.
void reportNoFile(const char *severity, const char *path) {
    // stat follows symbolic links, so a dangling link is reported as not found. ENOTDIR belongs to
    // the same case: a parent component of the path is not a directory, so nothing can exist under
    // that name.
    struct stat status;
    int error = stat(path, &status) == 0 ? 0 : errno;
    if (error == ENOENT || error == ENOTDIR) {
        iMessage(severity, "OR_FNF", "File '%s' was not found.", path);
    } else if (!error && S_ISDIR(status.st_mode)) {
        iMessage(severity, "OR_FNR", "File '%s' is a directory, not a program", path);
    } else if (!error) {
        iMessage(severity, "OR_FNR", "File '%s' is a device, FIFO or socket, not a program", path);
    } else {
        iMessage(severity, "OR_FNR", "File '%s' cannot be read: %s", path, strerror(error));
    }
}

// An error a reader reports means that it recognised the file and refused it: no other reader
// is tried and the registry adds no "not recognised" of its own. The reader's messages go to
// the caller's callback; without one, the refusal is reported once the reader gives up.
struct readerWatch {
    // The caller's message callback, or null if it gave none. runReader sets it anew for each
    // reader it runs.
    ofdMessageFn forward;
    bool refused;
    std::string id, text;
};
readerWatch watch;

// Takes the place of the caller's message callback while a reader runs. The callback signature has
// no user argument, so the state it needs lives in the global watch.
const char *watchedMessage(const char *severity, const char *id, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    stringVar text = svTemp();
    svVPrintf(text, format, ap);
    va_end(ap);
    char kind = severity ? severity[0] : 0;
    // Just the first error is kept, since later ones tend to follow from it. Messages of other
    // severities are forwarded but do not count as a refusal.
    if ((kind == 'E' || kind == 'e' || kind == 'F') && !watch.refused) {
        watch = {watch.forward, true, id ? id : "", svString(text)};
    }
    // The text is already formatted, so it is passed through "%s": a percent sign in a file or
    // section name would otherwise be taken as a conversion.
    return watch.forward ? watch.forward(severity, id, "%s", svString(text)) : nullptr;
}

// Runs one reader on the file. False with refused set when it recognised and refused it.
bool runReader(const ofdReader *reader, void *user, const char *path, ofdHeaderInfo *header,
               uint32_t flags, uint64_t offset, const char *target, const char *role,
               const ofdReaderCallbacks *callbacks, uint32_t codeBits, uint32_t dataBits,
               bool *refused) {
    // The caller's table is const and may be shared between reads, so the message entry is
    // replaced in a copy. The other entries keep their addresses, which ofdLoadZeros depends on
    // when it compares loadSection.
    ofdReaderCallbacks watched = *callbacks;
    watched.message = watchedMessage;
    watch = {callbacks->message, false, {}, {}};
    bool ok = reader->reader(user, path, header, flags, offset, target, role, &watched, codeBits,
                             dataBits);
    *refused = !ok && watch.refused;
    // With a callback present the error was already forwarded as it happened, and reporting it
    // here would show it twice.
    if (*refused && !watch.forward) {
        iMessage(sevFailure(flags), watch.id.c_str(), "%s", watch.text.c_str());
    }
    return ok;
}

const char *symbolTypeName(uint32_t type) {
    static const char *const names[] = {"illegal", "section", "none", "object", "function", "file"};
    return type < 6 ? names[type] : "illegal";
}

const char *symbolBindingName(uint32_t binding) {
    static const char *const names[] = {"illegal", "local", "weak", "global"};
    return binding < 4 ? names[binding] : "illegal";
}

// The names of the set flags, each after a blank, as the reader trace prints them.
const char *flagNames(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char *text;
    } names[] = {
        {LOAD_PHYSICAL, " LOAD_PHYSICAL"},
        {LOAD_VERBOSER, " LOAD_VERBOSER"},
        {NO_ZERO_BSS, " NO_ZERO_BSS"},
        {SET_START, " SET_START "},
        {LOAD_SYMBOL_ONLY, " LOAD_SYMBOL_ONLY"},
        {READ_FRAMES, " READ_FRAMES"},
        {ELF_USE_VMA, " ELF_USE_VMA"},
        {LOAD_SECTIONS, " LOAD_SECTIONS"},
        {FAIL_IS_ERROR, " FAIL_IS_ERROR"},
        {SIGN_EXTEND_ADDR, " SIGN_EXTEND_ADDR"},
        {LIMIT_32, " LIMIT_32"},
        {LIMIT_64, " LIMIT_64"},
    };
    stringVar text = svTemp();
    for (const auto &name : names) {
        if (flags & name.bit) {
            svAppendS(text, name.text);
        }
    }
    return svString(text);
}

// The rest of the module relies on the memory being zeroed: null tables are created on first use,
// null chain pointers mean "not linked", and a null path marks the descriptor of ofdAddSymbol.
// writePiece is the exception that needs a value, as a piece of 0 bytes would keep loadSection
// looping without progress.
ofdObjDescS *newDescriptor() {
    auto *descriptor =
        static_cast<ofdObjDescS *>(memoryCalloc(ofdAccount(), sizeof(ofdObjDescS), 8));
    descriptor->writePiece = PIECE_DEFAULT;
    return descriptor;
}

// Does not touch the domain and processor chains. A descriptor that was linked must be unlinked
// first, as ofdDeleteObjectFile does, or a chain would keep a pointer to freed memory. The failure
// paths of readFile may call it directly because they run before linking.
void freeDescriptor(ofdObjDescS *descriptor) {
    labSimProgTableDelete(descriptor->labels);
    labSimProgLineTableDelete(descriptor->lines);
    ofdRangeFree(&descriptor->sections);
    ofdRangeFree(&descriptor->units);
    if (descriptor->path) {
        memoryStrFree(ofdAccount(), descriptor->path);
    }
    // Without this, a later callback or ofdUpdateScope would work on freed memory; with null they
    // do nothing.
    if (state.current == descriptor) {
        state.current = nullptr;
    }
    memoryFree(ofdAccount(), descriptor, sizeof(ofdObjDescS));
}

// Chain heads are words kept by the memory model and the core; they hold the first descriptor.
void appendToChain(void **head, ofdObjDescS *descriptor, ofdObjDescS *ofdObjDescS::*link) {
    auto *last = static_cast<ofdObjDescS *>(*head);
    if (!last) {
        *head = descriptor;
        return;
    }
    while (last->*link) {
        last = last->*link;
    }
    last->*link = descriptor;
}

// Leaves the chain as it is when the descriptor is not found. The removed descriptor keeps its old
// link, which does not matter here because its caller frees it next.
void unlinkFromChain(void **head, ofdObjDescS *descriptor, ofdObjDescS *ofdObjDescS::*link) {
    auto *at = static_cast<ofdObjDescS *>(*head);
    if (at == descriptor) {
        *head = descriptor->*link;
        return;
    }
    for (; at; at = at->*link) {
        if (at->*link == descriptor) {
            at->*link = descriptor->*link;
            return;
        }
    }
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// The module's own callbacks, acting on the descriptor being read
////////////////////////////////////////////////////////////////////////////////////////////////////

void listSection(const char *name, uint64_t address, uint64_t fileSize, uint64_t memSize,
                 uint8_t isCode, void *) {
    if (fileSize == 0 || !state.current) {
        return;
    }
    uint64_t high = address + (fileSize - 1);
    // The sum wrapped past the top of the 64-bit space, so the range is cut off at the highest
    // address to keep low <= high.
    if (high < address) {
        high = ~uint64_t(0);
    }
    ofdRangeAdd(&state.current->sections, address, high, isCode);
    if (state.trace) {
        iMessage("I", "ORD_SS",
                 "    Define (%s) section:%s base:0x%08lx filesize 0x%0lx   memsize 0x%0lx",
                 isCode ? "code" : "data", name, (unsigned long)address, (unsigned long)fileSize,
                 (unsigned long)memSize);
    }
}

// Reports the unmapped gaps of a partly written piece.
void reportGaps(const char *name, ofdObjDescS *descriptor, memDomain *domain, uint64_t low,
                uint64_t high) {
    iMessage("W", "OR_SAP",
             "Loading section '%s' from file '%s' '%s' to partially-mapped region from 0x%lx to "
             "0x%lx - writes to the following address ranges were ignored:",
             name, descriptor->path, descriptor->target, (unsigned long)low, (unsigned long)high);
    // Each query starts just after the previous gap. For a piece from 0x1000 to 0x13ff with a gap
    // from 0x1100 to 0x11ff, the second query runs from 0x1200 to 0x13ff.
    uint64_t from = low;
    uint64_t first, last;
    while (ofdExtGetUnmappedRegion(domain, from, high, &first, &last)) {
        iMessage("W", "OR_SGP", "    0x%lx to 0x%lx", (unsigned long)first, (unsigned long)last);
        // Also guards last + 1, which would wrap to 0 if the gap ended at the highest 64-bit
        // address and start the walk again from the bottom.
        if (last >= high) {
            break;
        }
        from = last + 1;
    }
}

// Compares blocks of up to 1024 bytes with a fixed block of zeros and stops at the first block
// that differs, so ordinary code and data are usually dismissed after one comparison.
bool allZero(const uint8_t *bytes, uint64_t count) {
    static const uint8_t zeros[1024] = {};
    for (uint64_t at = 0; at < count; at += sizeof zeros) {
        size_t n = size_t(std::min<uint64_t>(sizeof zeros, count - at));
        if (memcmp(bytes + at, zeros, n) != 0) {
            return false;
        }
    }
    return true;
}

// Returns false if no read is under way or if a piece falls wholly in unmapped memory, and the
// section is abandoned there with its earlier pieces already written. A missing domain, an empty
// section and a range outside the address bus give true, so the reader can go on with the next
// section.
bool loadSection(const char *name, uint64_t address, const void *bytes, uint64_t count,
                 uint8_t isCode, void *) {
    ofdObjDescS *descriptor = state.current;
    if (!descriptor) {
        return false;
    }
    memDomain *domain = isCode ? descriptor->codeDomain : descriptor->dataDomain;
    if (state.trace) {
        iMessage("I", "ORD_LS", "    Load   (%s) section %s base 0x%08lx bytes 0x%08lx",
                 isCode ? "code" : "data", name, (unsigned long)address, (unsigned long)count);
    }
    if (!domain || count == 0) {
        return true;
    }
    descriptor->loadedBytes += count;
    uint64_t mask = ofdExtGetDomainAddressMask(domain);
    uint64_t end = address + count; // may wrap to 0 at the top of a 64-bit domain
    // Tests the last byte rather than the end, since the end may lie one past the bus. On a 32-bit
    // bus, 0x1000 bytes at 0xfffff000 end at 0x100000000: the last byte 0xffffffff survives the
    // mask and the section loads. With 0x2000 bytes the last byte is 0x100000fff, which the mask
    // cuts to 0xfff, so the section is skipped with a warning. The third test catches a wrap of
    // the 64-bit sum, apart from an end of exactly 0.
    if ((address & mask) != address || (((end - 1) & mask) + 1) != end ||
        (end != 0 && end < address)) {
        iMessage("W", "OR_RGC", "section '%s' address range 0x%lx:0x%lx Not Loaded\n", name,
                 (unsigned long)address, (unsigned long)(end - 1));
        return true;
    }
    const auto *from = static_cast<const uint8_t *>(bytes);
    // Zeros (a segment's uninitialised part) need no write where memory was never touched:
    // writing them would give host storage to every page of it, one page at a time.
    bool zeros = allZero(from, count);
    for (uint64_t done = 0; done < count;) {
        // With LIMIT_32 or LIMIT_64 the piece is at most 4 or 8 bytes, so the memory sees a series
        // of small writes instead of blocks of 1024.
        uint32_t piece = uint32_t(std::min<uint64_t>(descriptor->writePiece, count - done));
        uint64_t low = address + done;
        uint64_t high = low + piece - 1;
        // The memory already reads as zero here, so skipping the write gives the same contents.
        if (zeros && ofdExtRangeReadsZero(domain, low, high)) {
            done += piece;
            continue;
        }
        // A piece running from touched memory into untouched: only its head is written, so
        // that the write does not give host storage to the next page, and so on for ever.
        uint64_t lastPage = high & ~(ZERO_GRAIN - 1);
        // Suppose 1024 zeros go to 0x1e00 to 0x21ff and the page at 0x2000 is untouched. lastPage
        // is 0x2000, so the piece shrinks to 0x200 bytes and ends at 0x1fff. The next round starts
        // at 0x2000, on a page boundary, and can be skipped. The test lastPage > low keeps the
        // shortened piece from becoming empty.
        if (zeros && lastPage > low && ofdExtRangeReadsZero(domain, lastPage, high)) {
            piece = uint32_t(lastPage - low);
            high = lastPage - 1;
        }
        // The result tells how much of the piece was mapped: 0 for none, which ends the load, and
        // 1 for a part, which gets a warning and goes on. Other values need no action.
        switch (ofdExtWriteNByteDomain(domain, low, from + done, piece)) {
        case 0:
            iMessage("E", "OR_SAI",
                     "Trying to load section '%s' from file '%s' '%s' to unmapped region from "
                     "0x%lx to 0x%lx",
                     name, descriptor->path, descriptor->target, (unsigned long)low,
                     (unsigned long)high);
            return false;
        case 1:
            reportGaps(name, descriptor, domain, low, high);
            break;
        default:
            break;
        }
        done += piece;
    }
    return true;
}

// The length of the run of never-touched memory from low, at most left bytes: after one query for
// the whole run, halving steps find its end.
uint64_t untouchedRun(memDomain *domain, uint64_t low, uint64_t left) {
    if (ofdExtRangeReadsZero(domain, low, low + (left - 1))) {
        return left;
    }
    uint64_t found = 0; // [low, low + found) is known untouched
    for (uint64_t step = uint64_t(1) << 63; step; step >>= 1) {
        // The comparison is strict because the full length left was already ruled out above. It
        // also keeps the queried end inside the caller's range, so large first steps such as 2^63
        // cost no query.
        if (step < left - found && ofdExtRangeReadsZero(domain, low, low + found + step - 1)) {
            found += step;
        }
    }
    return found;
}

void traceSymbol(const char *name, const char *file, uint64_t value, uint32_t type,
                 uint32_t binding) {
    if (state.trace) {
        iMessage("I", "ORD_AS",
                 "    Symbol %-20s   value 0x%08lx   type %8s   binding %7s   file %s", name,
                 (unsigned long)value, symbolTypeName(type), symbolBindingName(binding),
                 file ? file : "");
    }
}

void addSymbol(const char *name, const char *file, uint64_t value, uint64_t size, uint32_t type,
               uint32_t binding, void *) {
    if (!state.current) {
        return;
    }
    ofdDescAddSymbol(state.current, name, file, value, size, type, binding);
    traceSymbol(name, file, value, type, binding);
}

// Unlike loading, this has no effect on the descriptor: the privileges go straight to the code or
// data domain. Without a current descriptor or a domain the request is dropped.
void setProtection(uint64_t low, uint64_t high, uint32_t privileges, uint8_t isCode) {
    ofdObjDescS *descriptor = state.current;
    memDomain *domain = !descriptor ? nullptr
                        : isCode    ? descriptor->codeDomain
                                    : descriptor->dataDomain;
    if (domain) {
        ofdExtSetProtection(domain, low, high, privileges, "Loader");
    }
}

// The line table is created with the first line, so a program without line information keeps a
// null table.
void addLine(const char *file, uint32_t line, uint32_t column, uint64_t address) {
    ofdObjDescS *descriptor = state.current;
    if (!descriptor || !file) {
        return;
    }
    if (!descriptor->lines) {
        descriptor->lines = labSimProgLineTableNew();
    }
    // The cache starts out empty but linePath may still hold the path of an earlier read. Without
    // the test for empty, an empty file name would match the cleared cache and receive that old
    // path.
    if (state.lineFile.empty() || state.lineFile != file) {
        state.lineFile = file;
        state.linePath = pstSubstPath(file);
    }
    const char *path = state.linePath.c_str();
    labSimProgLineNew(descriptor->lines, path, line, column, address);
    if (state.trace) {
        iMessage("I", "ORD_AL", "    Line debug  %s:%u   value 0x%08lx", path, line,
                 (unsigned long)address);
    }
}

void unitDone(uint64_t low, uint64_t high) {
    if (!state.current) {
        return;
    }
    ofdRangeAdd(&state.current->units, low, high, false);
    if (state.trace) {
        iMessage("I", "ORD_CU", "    Compile unit 0x%08lx 0x%08lx", (unsigned long)low,
                 (unsigned long)high);
    }
}

void printfAdapter(const char *format, ...) ZLK_PRINTF(1, 2);
void printfAdapter(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    iVPrintf(format, ap);
    va_end(ap);
}

// The debug reader reports through iMessage directly, not through watchedMessage, so an error in
// the debug information does not turn into a refusal of a program that was already accepted.
const ofdDebugCallbacks debugCallbacks = {addLine, printfAdapter, unitDone, iMessage};

////////////////////////////////////////////////////////////////////////////////////////////////////
// Reading
////////////////////////////////////////////////////////////////////////////////////////////////////

void installReadersOnce() {
    if (!state.installTried) {
        // Set before the call, so that a read started during the installation would not run it a
        // second time.
        state.installTried = true;
        ofdExtInstallReaders();
    }
    ZLK_ASSERT(state.readers, "No object readers have been installed");
}

// The arguments of one read. It borrows its pointers, so the callback table may sit on the
// caller's stack for the length of the call.
struct readRequest {
    memDomain *codeDomain;
    memDomain *dataDomain;
    vmiProcessorP processor;
    const char *path;
    const char *target;
    const char *role;
    uint32_t flags;
    const ofdReaderCallbacks *callbacks;
    uint64_t offset;
    void *user;
    bool allowVirtual;
    bool flaggedOnly;
};

// The one reader loop behind ofdReadObjectFile and ofdReadSymbols.
ofdObjDescS *readFile(const readRequest &request) {
    state.trace = iGetEnvBool(CORVANE_ORD_TRACE);
    void **domainChain =
        request.codeDomain ? ofdExtGetDomainObjFileChain(request.codeDomain) : nullptr;
    void **processorChain =
        request.processor ? ofdExtGetProcessorObjFileChain(request.processor) : nullptr;

    ofdObjDescS *descriptor = newDescriptor();
    // Must happen before a reader runs, because the callbacks deliver to state.current. The
    // previous descriptor is not freed here; it still belongs to its chains or its caller.
    state.current = descriptor;
    descriptor->path = memoryStralloc(ofdAccount(), request.path);
    descriptor->codeDomain = request.codeDomain;
    descriptor->dataDomain = request.dataDomain;
    // Unlike the path, the target name is not copied, so the caller's string must stay valid while
    // the descriptor is in use.
    descriptor->target = request.target;
    descriptor->loadOffset = request.offset;
    descriptor->unscoped = (request.flags & UNSCOPED) != 0;
    // If both limits are set, the smaller one, LIMIT_32, wins.
    descriptor->writePiece = (request.flags & LIMIT_32)   ? PIECE_LIMIT_32
                             : (request.flags & LIMIT_64) ? PIECE_LIMIT_64
                                                          : PIECE_DEFAULT;
    uint32_t codeBits = request.codeDomain ? ofdExtGetDomainAddressBits(request.codeDomain) : 0;
    uint32_t dataBits = request.dataDomain ? ofdExtGetDomainAddressBits(request.dataDomain) : 0;

    installReadersOnce();
    bool isVirtual = ofdExtIsVirtual(request.path);
    // A virtual file need not exist on the host under this path, so the check applies to host
    // files alone.
    if (!isVirtual && !ftRegularFileExists(request.path)) {
        reportNoFile(sevFailure(request.flags), request.path);
        freeDescriptor(descriptor);
        return nullptr;
    }
    // Where virtual files are not allowed, a virtual path goes to the readers unopened. The flag
    // also decides at each exit below whether there is something to close.
    bool openedVirtual = request.allowVirtual && isVirtual;
    const char *readPath = openedVirtual ? ofdExtOpenVirtual(request.path) : request.path;

    for (ofdReader *reader = state.readers; reader; reader = reader->next) {
        if (request.flaggedOnly && !reader->headerCapable) {
            continue;
        }
        if (state.trace) {
            iMessage("I", "ORD_EOR", "Entering program reader '%s' with file '%s' attrs %s",
                     reader->name, readPath, flagNames(request.flags));
        }
        ofdHeaderInfo header = {};
        bool refused = false;
        bool ok = runReader(reader, request.user, readPath, &header, request.flags,
                            request.offset, request.target, request.role, request.callbacks,
                            codeBits, dataBits, &refused);
        if (state.trace) {
            iMessage("I", "ORD_LOR", "Leaving  program reader '%s' result %s", reader->name,
                     ok ? "success" : "failure");
        }
        // Readers further down the list would at best add a misleading message about a file whose
        // format is already known.
        if (refused) {
            break;
        }
        if (!ok) {
            continue;
        }
        memoryStrFree(nullptr, header.interpreter);
        // With a 16-bit bus the mask is 0xffff, so an entry of 0x12000 leaves 0x10000 and is
        // rejected. The check comes before the descriptor is linked, so it can simply be freed. It
        // applies when the start address is to be set, not for a plain load.
        if ((request.flags & SET_START) && request.codeDomain &&
            (header.entry & ~ofdExtGetDomainAddressMask(request.codeDomain))) {
            // The processor could not fetch its first instruction: the bus is too narrow for
            // the program.
            iMessage("E", "OR_SBB",
                     "Program '%s' starts at 0x%lx, beyond the %u-bit address bus of '%s'",
                     request.path, (unsigned long)header.entry, codeBits, request.target);
            if (openedVirtual) {
                ofdExtCloseVirtual(request.path);
            }
            freeDescriptor(descriptor);
            return nullptr;
        }
        // From here on the read has succeeded. The header fields are copied because header is
        // local to this round of the loop.
        descriptor->machine = header.machine;
        descriptor->endian = header.endian;
        descriptor->entry = header.entry;
        if (domainChain) {
            // The descriptor remembers the address of the chain head, not just its membership, so
            // that ofdDeleteObjectFile can unlink it without asking the domain again.
            descriptor->domainChain = domainChain;
            appendToChain(domainChain, descriptor, &ofdObjDescS::nextDomain);
        }
        if (processorChain) {
            descriptor->processorChain = processorChain;
            appendToChain(processorChain, descriptor, &ofdObjDescS::nextProcessor);
        }
        state.lastProcessor = request.processor;
        // The debug pass runs after linking and returns nothing that is looked at, so a program
        // with poor or missing debug information stays loaded. It must come before the virtual
        // file is closed, since it reads readPath again.
        if (reader->debugReader) {
            if (state.trace) {
                iMessage("I", "ORD_ELR", "Entering debug reader '%s' with file '%s' ", reader->name,
                         readPath);
            }
            state.lineFile.clear();
            reader->debugReader(readPath, &debugCallbacks, (request.flags & READ_FRAMES) != 0);
            if (state.trace) {
                iMessage("I", "ORD_LLR", "Leaving debug reader '%s'", reader->name);
            }
        }
        if (openedVirtual) {
            ofdExtCloseVirtual(request.path);
        }
        return descriptor;
    }

    if (openedVirtual) {
        ofdExtCloseVirtual(request.path);
    }
    // No reader accepted the file, so the descriptor was not linked anywhere and can be freed as
    // it is.
    freeDescriptor(descriptor);
    if (watch.refused) {
        return nullptr;
    }
    stringVar names = svTemp();
    for (ofdReader *reader = state.readers; reader; reader = reader->next) {
        svPrintf(names, " %s", reader->name);
    }
    iMessage(sevFailure(request.flags), "OR_INV",
             "File '%s' was not recognised as one of these formats:%s", request.path,
             svString(names));
    return nullptr;
}

// Warns when the program's machine code or byte order does not suit the processor.
void checkProgramFits(vmiProcessorP processor, ofdObjDescS *descriptor) {
    if (const auto *info = static_cast<const uint8_t *>(ofdExtGetProcInfo(processor))) {
        uint32_t code;
        const uint32_t *others;
        // Copied with memcpy because the record is seen here as plain bytes, and reading through a
        // cast pointer would assume alignment and type.
        memcpy(&code, info + PROC_INFO_ELF_CODE, sizeof(code));
        memcpy(&others, info + PROC_INFO_ELF_CODES, sizeof(others));
        bool accepted = code == descriptor->machine;
        for (const uint32_t *other = others; !accepted && other && *other; other++) {
            accepted = *other == descriptor->machine;
        }
        if (!accepted) {
            iMessage("W", "OR_ANC",
                     "Architecture code of program '%s' (%d) does not match architecture of "
                     "processor '%s'",
                     descriptor->path, descriptor->machine, ofdExtGetProcessorName(processor));
        }
    }
    uint32_t codeEndian = ofdExtGetProcessorCodeEndian(processor);
    uint32_t dataEndian = ofdExtGetProcessorDataEndian(processor);
    // The two sides number byte order differently: the descriptor's 1 goes with the processor's 0,
    // and its 2 with 1. A program with 2 on a processor with 0 is therefore a mismatch. Other
    // descriptor values pass without a warning, as does a processor whose code and data orders
    // differ, since there is no single order to compare with.
    if (codeEndian == dataEndian && ((descriptor->endian == 2 && codeEndian == 0) ||
                                     (descriptor->endian == 1 && codeEndian == 1))) {
        iMessage("W", "OR_ENC", "Endian of program '%s' does not match endian of processor '%s'",
                 descriptor->path, ofdExtGetProcessorName(processor));
    }
}

} // namespace

memoryAccountP ofdAccount(void) {
    // Created on the first call, by the static initialiser, so it is ready even for a reader
    // installed before main. Memory taken from this account has to be given back through it.
    static memoryAccountP account = [] {
        memoryPoolP pool = memoryPoolCreate("objectReaders", 0);
        memoryPoolSetBucket(pool, 256);
        return memoryAccountCreate(pool, "general");
    }();
    return account;
}

// Shared by the reader callback and ofdAddSymbol, which is why it takes the descriptor as an
// argument instead of using state.current. Symbols without a name are ignored.
void ofdDescAddSymbol(ofdObjDescS *descriptor, const char *name, const char *file, uint64_t value,
                      uint64_t size, uint32_t type, uint32_t binding) {
    if (!name) {
        return;
    }
    if (!descriptor->labels) {
        descriptor->labels = labSimProgTableNew();
    }
    // Section, file and untyped symbols do not count, so the flag tells whether the program names
    // real code or data and not just whether the table exists.
    if (type == OFD_ST_OBJECT || type == OFD_ST_FUNCTION) {
        descriptor->hasCodeOrDataSymbols = 1;
    }
    labSimProgLabelNew(descriptor->labels, name, file, value, value, size, type, binding);
}

// Adds at the end of the list, so earlier readers are asked first. Names are not checked for
// duplicates: a reader installed twice is tried twice.
void ofdInstallReader(const char *name, ofdReaderFn reader, ofdDebugReaderFn debugReader,
                      bool headerCapable) {
    auto *added = static_cast<ofdReader *>(memoryCalloc(ofdAccount(), sizeof(ofdReader), 8));
    added->name = name;
    added->reader = reader;
    added->debugReader = debugReader;
    added->headerCapable = headerCapable;
    *state.readersTail = added;
    state.readersTail = &added->next;
    if (iGetEnvBool(CORVANE_ORD_TRACE)) {
        iMessage("I", "ORD_IR", "Installing reader '%s'", name);
    }
}

ofdObjDescP ofdReadObjectFile(memDomain *domain, vmiProcessorP processor, const char *path,
                              const char *target, const char *role, uint32_t flags,
                              const ofdReaderCallbacks *callbacks, uint64_t offset, void *user,
                              bool allowVirtual, bool flaggedOnly) {
    readRequest request = {domain, domain,  processor, path, target,       role,
                           flags,  nullptr, offset,    user, allowVirtual, flaggedOnly};
    // With a processor, the domain argument is replaced by the leaf processor's own domains: the
    // external ones for a load by physical address, otherwise the ones its code and data accesses
    // use. Without a processor, the given domain serves as both.
    if (processor) {
        vmiProcessorP leaf = ofdExtGetLeafProcessor(processor);
        bool physical = flags & LOAD_PHYSICAL;
        request.codeDomain =
            physical ? ofdExtGetExternalCodeDomain(leaf) : ofdExtGetCodeDomain(leaf);
        request.dataDomain =
            physical ? ofdExtGetExternalDataDomain(leaf) : ofdExtGetDataDomain(leaf);
    }
    // Without a code domain the reader gets a null loadSection and can tell that nothing is to be
    // loaded. The table lives on the stack, which is enough because readFile is done with it on
    // return.
    ofdReaderCallbacks own = {listSection, request.codeDomain ? loadSection : nullptr,
                              addSymbol,   iPrintf,
                              iMessage,    setProtection};
    // If the caller brings its own table, sections and symbols go to the caller and not into the
    // descriptor. Header fields and debug lines are still recorded there.
    request.callbacks = callbacks ? callbacks : &own;
    ofdObjDescS *descriptor = readFile(request);
    if (descriptor && processor) {
        checkProgramFits(processor, descriptor);
    }
    return descriptor;
}

ofdObjDescP ofdReadSymbols(void *, vmiProcessorP processor, const char *path, const char *target,
                           uint64_t offset, uint32_t flags, bool flaggedOnly) {
    // There is no loadSection, so memory stays untouched, and no message callback either: a
    // reader's warnings are dropped, but runReader still reports an error that refuses the file.
    static const ofdReaderCallbacks symbolsOnly = {listSection, nullptr, addSymbol,
                                                   nullptr,     nullptr, nullptr};
    // Flags that concern loading, such as LOAD_PHYSICAL or SET_START, have no meaning without a
    // domain and are filtered out before the symbol flags are added.
    uint32_t kept = flags & (LOAD_VERBOSER | FAIL_IS_ERROR | SIGN_EXTEND_ADDR | UNSCOPED);
    readRequest request = {nullptr,
                           nullptr,
                           processor,
                           path,
                           target,
                           "symbols",
                           kept | LOAD_SYMBOL_ONLY | ELF_USE_VMA,
                           &symbolsOnly,
                           offset,
                           nullptr,
                           false,
                           flaggedOnly};
    return readFile(request);
}

// Makes no descriptor and leaves state.current alone, so it can be called between a read and the
// scope calls that refer to it. On success the header goes to the caller as the reader filled it,
// including the interpreter string, which readFile would have released.
bool ofdReadObjectFileHeaderInfo(const char *path, ofdHeaderInfo *header, bool flaggedOnly) {
    static const ofdReaderCallbacks none = {};
    *header = {};
    installReadersOnce();
    if (!ofdExtIsVirtual(path) && !ftRegularFileExists(path)) {
        reportNoFile("e", path);
        return false;
    }
    bool trace = iGetEnvBool(CORVANE_ORD_TRACE);
    for (ofdReader *reader = state.readers; reader; reader = reader->next) {
        if (flaggedOnly && !reader->headerCapable) {
            continue;
        }
        bool refused = false;
        bool ok = runReader(reader, nullptr, path, header, 0, 0, "read header",
                            "simulator configuration", &none, 0, 0, &refused);
        if (trace) {
            iMessage("I", "ORD_HR", "Trying reader %s.  %s\n", reader->name,
                     ok ? "Success" : "Failure");
        }
        if (ok) {
            return true;
        }
        if (refused) {
            return false;
        }
    }
    stringVar names = svTemp();
    for (ofdReader *reader = state.readers; reader; reader = reader->next) {
        svPrintf(names, " %s", reader->name);
    }
    iMessage("e", "OR_INV", "File '%s' was not recognised as one of these formats:%s", path,
             svString(names));
    return false;
}

// Accepts null. Unlinking and releasing the scope come before the free, because both still need
// fields of the descriptor.
void ofdDeleteObjectFile(ofdObjDescP descriptor) {
    if (!descriptor) {
        return;
    }
    if (descriptor->domainChain) {
        unlinkFromChain(descriptor->domainChain, descriptor, &ofdObjDescS::nextDomain);
    }
    if (descriptor->processorChain) {
        unlinkFromChain(descriptor->processorChain, descriptor, &ofdObjDescS::nextProcessor);
    }
    if (descriptor->scope && descriptor->scopeOwner) {
        ofdExtUpdateScope(descriptor->scopeOwner, &descriptor->scope, nullptr);
    }
    freeDescriptor(descriptor);
}

void ofdAddSymbol(vmiProcessorP processor, const char *name, uint64_t value, uint64_t size,
                  uint32_t type, uint32_t binding) {
    void **chain = ofdExtGetProcessorObjFileChain(processor);
    auto *adHoc = static_cast<ofdObjDescS *>(*chain);
    // readFile gives its descriptors a path, so one without a path is the collector for symbols
    // added by hand. There is one per processor chain, made on the first call and reused
    // afterwards.
    while (adHoc && adHoc->path) {
        adHoc = adHoc->nextProcessor;
    }
    if (!adHoc) {
        adHoc = newDescriptor();
        adHoc->processorChain = chain;
        appendToChain(chain, adHoc, &ofdObjDescS::nextProcessor);
        auto *range =
            static_cast<ofdUnitBounds *>(memoryCalloc(ofdAccount(), sizeof(ofdUnitBounds), 8));
        // An inverted range, so that the first symbol sets both ends: after 0x400 it is 0x400 to
        // 0x400, and after a further 0x100 it is 0x100 to 0x400. The size of a symbol does not
        // extend it.
        range->low = ~uint64_t(0);
        range->high = 0;
        adHoc->sections.head = range;
    }
    ofdUnitBounds *range = adHoc->sections.head;
    range->low = std::min(range->low, value);
    range->high = std::max(range->high, value);
    state.trace = iGetEnvBool(CORVANE_ORD_TRACE);
    ofdDescAddSymbol(adHoc, name, nullptr, value, size, type, binding);
    traceSymbol(name, nullptr, value, type, binding);
}

// Acts on the program read last and the processor it was read for. Returns false if that
// descriptor is gone or was read without a processor.
bool ofdUpdateScope(const char *scope) {
    ofdObjDescS *descriptor = state.current;
    vmiProcessorP owner = state.lastProcessor;
    if (!descriptor || !owner) {
        return false;
    }
    // The scope is held by the processor that created it, so it is released there before another
    // one takes over. Otherwise the new owner would be handed a scope it does not know.
    if (descriptor->scopeOwner && descriptor->scopeOwner != owner && descriptor->scope) {
        ofdExtUpdateScope(descriptor->scopeOwner, &descriptor->scope, nullptr);
    }
    descriptor->scopeOwner = owner;
    return ofdExtUpdateScope(owner, &descriptor->scope, scope);
}

bool ofdHasScope(ofdObjDescP descriptor) { return descriptor && descriptor->scope; }

const char *ofdGetScope(ofdObjDescP descriptor) {
    if (!descriptor || !descriptor->scope) {
        return nullptr;
    }
    return ofdExtGetScope(descriptor->scopeOwner, &descriptor->scope);
}

// The descriptor must not be null. The unscoped test comes first, because such a descriptor
// usually has no scope and would otherwise count as active everywhere.
bool ofdMatchScope(vmiProcessorP processor, ofdObjDescP descriptor) {
    if (descriptor->unscoped) {
        return false;
    }
    if (!processor || !descriptor->scope) {
        return true; // an empty scope is always active
    }
    return ofdExtActiveScope(processor, &descriptor->scope);
}

// A shortcut for readers with a long run of zeros to load. False means that the callbacks are not
// this module's and the reader has to deliver the zeros itself. True means that nothing is left to
// do, even if there was no domain or the memory refused the write.
bool ofdLoadZeros(const ofdReaderCallbacks *callbacks, uint64_t address, uint64_t count,
                  void *user) {
    if (!callbacks || callbacks->loadSection != loadSection) {
        return false;
    }
    ofdObjDescS *descriptor = state.current;
    memDomain *domain = descriptor ? descriptor->dataDomain : nullptr;
    static const uint8_t zeros[1024] = {};
    for (uint64_t done = 0; domain && done < count;) {
        uint64_t low = address + done, left = count - done;
        uint64_t piece = std::min<uint64_t>(left, sizeof zeros);
        // Untouched memory is skipped in one jump: for 1 GiB of it this takes this query and the
        // one in untouchedRun, instead of 1048576 rounds of 1024 bytes. Since this piece was found
        // untouched, the run is at least that long and the loop advances.
        if (ofdExtRangeReadsZero(domain, low, low + (piece - 1))) {
            done += untouchedRun(domain, low, left);
            continue;
        }
        // The 0 selects the data domain, the same one that was queried above.
        if (!loadSection("Program Header", low, zeros, piece, 0, user)) {
            break; // refused: the rest would be refused the same way
        }
        done += piece;
    }
    return true;
}
