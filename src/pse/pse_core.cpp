// The peripheral engine's core: the header of every instance and the record of each peripheral,
// handles, start-up and end of a peripheral, callbacks from the host into the program with their
// stack slices and recursion limit, and the running of scheduled threads.
#include <cstdio>
#include <cstring>

#include "common/message.h"
#include "common/strings.h"
#include "pse/pse_ethernet.h"
#include "pse/pse_ext.h"
#include "pse/pse_info.h"
#include "pse/pse_internal.h"
#include "pse/pse_record.h"
#include "pse/pse_serial.h"

namespace {

// One slice is 1 MB, i.e. 2 to the power 20, and pseNewStackSlice relies on that twice: it masks
// with SLICE - 1 and shifts by 20. A new size has to stay a power of two and the shift must change
// with it.
constexpr uint32_t SLICE = 0x100000;
// pseCallback counts its own frame before it compares, so sixteen nested callbacks pass and the
// seventeenth is reported.
constexpr uint32_t MAX_DEPTH = 16;

// Indexed by table number in pseDeleteHandle, so the order has to follow pseTable.
const char *const tableNames[PSE_TABLE_COUNT] = {
    "thread",     "event",      "bus",  "address space", "view object",
    "view event", "documentation node", "register",
};

void traceInstance(vmiProcessorP instance, const char *what) {
    if (pseTraceThreads()) {
        iMessage("I", "PP_DBG_THREAD", "%-16g: %s/%s (%p): %s",
                 double(pseExtGetCurrentTime(pseExtSchedRoot(instance))), pseName(instance),
                 pseThreadName(instance), static_cast<void *>(instance), what);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Headers.

pseHeader *pseGetHeader(vmiProcessorP instance) {
    return static_cast<pseHeader *>(pseExtHeader(instance));
}

// A processor that is no peripheral program is its own base, and so is an instance whose
// baseInstance is null. pseInitialize leaves baseInstance null for the base itself, while threads
// and callback instances point at their base.
vmiProcessorP pseGetPeripheralBase(vmiProcessorP processor) {
    if (!pseExtIsPSE(processor)) {
        return processor;
    }
    vmiProcessorP base = pseGetHeader(processor)->baseInstance;
    return base ? base : processor;
}

// A null previous starts the walk at the base's firstThread, whichever instance of the peripheral
// is passed. New threads are put in at the head, so the walk goes from newest to oldest. The link
// is read from the previous thread's header, so a caller that ends threads during the walk has to
// fetch the next one first.
vmiProcessorP pseNextThread(vmiProcessorP peripheral, vmiProcessorP previous) {
    if (previous) {
        return pseGetHeader(previous)->nextSibling;
    }
    return peripheral && pseExtIsPSE(peripheral)
               ? pseGetHeader(pseGetPeripheralBase(peripheral))->firstThread
               : nullptr;
}

pseHeader *pseGetBaseHeader(vmiProcessorP instance) {
    return pseGetHeader(pseGetPeripheralBase(instance));
}

// Threads and callback instances hold a copy of the base's pointer, so the handle tables,
// attributes and diagnostic level behind it are shared by the whole peripheral. It is null once
// pseFinalize has run.
pseBaseInfo *pseGetBaseInfo(vmiProcessorP instance) { return pseGetHeader(instance)->base; }

const vmiPSEAttrs *pseAttrs(vmiProcessorP instance) { return pseGetBaseInfo(instance)->attrs; }

bool pseIsBase(vmiProcessorP instance) {
    vmiProcessorP base = pseGetHeader(instance)->baseInstance;
    return !base || base == instance;
}

void pseSetNoRecursive(vmiProcessorP instance, bool flag) {
    pseHeader *h = pseGetHeader(instance);
    // The same byte holds the wait kind under PSE_WAIT_MASK, so just this one bit may change.
    h->flags = flag ? uint8_t(h->flags | PSE_NO_RECURSIVE) : uint8_t(h->flags & ~PSE_NO_RECURSIVE);
}

void *psePeripheralObject(vmiProcessorP processor) {
    pseBaseInfo *info = pseGetBaseInfo(processor);
    return info ? info->peripheral : nullptr;
}

const char *pseName(vmiProcessorP instance) { return pseExtName(instance); }

const char *pseThreadName(vmiProcessorP instance) {
    const char *name = pseExtThreadName(instance);
    return name ? name : "";
}

uint32_t psePtrSize(vmiProcessorP instance) {
    uint32_t size = pseAttrs(instance)->ptrSize;
    if (!size) {
        iMessage("F", "PSE_PTRS", "The PSE model used in '%s' is not setting vmipseAttrs ptrSize",
                 pseName(instance));
    }
    return size;
}

// Returns 0 when the name is the peripheral's alone, which is the case for the thread called
// "main", and 1 when a thread name was printed too.
uint32_t pseDisplayName(vmiProcessorP instance, stringVar name) {
    svReplaceS(name, pseName(instance));
    const char *thread = pseThreadName(instance);
    if (!strcmp(thread, "main")) {
        return 0;
    }
    svPrintf(name, "/%s", thread);
    return 1;
}

// One record serves all peripherals under the same scheduler root, so the nesting depth counts
// callbacks across them. It is made on first use, and pseFinalize may delete it and clear the
// slot, so fetch it through here rather than keeping the pointer.
pseCallbackRecord *pseCallbacks(pcSchedRoot *root) {
    auto *slot = static_cast<void **>(pseExtCallbackRecord(root));
    if (!*slot) {
        *slot = new pseCallbackRecord{};
    }
    return static_cast<pseCallbackRecord *>(*slot);
}

// ---------------------------------------------------------------------------------------------
// Handles: the table index in the top byte, a 24-bit counter that is never 0 below it.

uint32_t pseCreateHandleFor(vmiProcessorP instance, pseTable table, void *object) {
    pseBaseInfo *info = pseGetBaseInfo(instance);
    uint32_t &counter = info->counters[table];
    auto &entries = info->tables[table];
    uint32_t handle;
    do {
        // Only the low 24 bits count. In table 2, 0x02000001 is followed by 0x02000002, while
        // after 0x02ffffff the masked sum is 0 and is replaced by 1, giving 0x02000001 again. The
        // table byte is put back each time, so the carry cannot spill into the next table's range.
        uint32_t low = (counter + 1) & 0xffffff;
        if (!low) {
            low = 1;
        }
        counter = (uint32_t(table) << 24) | low;
        // After a wrap, old handles may still be in use, so the loop goes on to the first number
        // that is free in this table.
        handle = counter;
    } while (entries.count(handle));
    entries[handle] = object;
    return handle;
}

// Returns null for a processor without base info, for a table number out of range and for a handle
// that is not in the table. As the table number is part of the handle, one made for another table
// is not found here either.
void *pseValidateHandle(vmiProcessorP instance, uint32_t handle, uint32_t table) {
    pseBaseInfo *info = pseGetBaseInfo(instance);
    if (!info || table >= PSE_TABLE_COUNT) {
        return nullptr;
    }
    auto found = info->tables[table].find(handle);
    return found == info->tables[table].end() ? nullptr : found->second;
}

void pseDeleteHandle(vmiProcessorP instance, uint32_t handle, uint32_t table) {
    pseBaseInfo *info = pseGetBaseInfo(instance);
    ZLK_ASSERT(info->tables[table].erase(handle) == 1, "handle %u missing from %s table", handle,
               tableNames[table]);
}

// ---------------------------------------------------------------------------------------------
// The program's memory.

bool pseReadNBytePSEDomain(vmiProcessorP instance, uint64_t address, void *buffer,
                           uint32_t bytes) {
    if (pseExtReadNByteDomain(pseExtDataDomain(instance), address, buffer, bytes)) {
        return true;
    }
    // The upper end printed is inclusive: 4 bytes at 0x1000 are shown as 0x1000:0x1003.
    iMessage("W", "PSE_RNA", "%s: unable to read address range 0x%lx:0x%lx", pseName(instance),
             address, address + bytes - 1);
    return false;
}

bool pseWriteNBytePSEDomain(vmiProcessorP instance, uint64_t address, const void *buffer,
                            uint32_t bytes) {
    if (pseExtWriteNByteDomain(pseExtDataDomain(instance), address, buffer, bytes)) {
        return true;
    }
    iMessage("W", "PSE_RNA", "%s: unable to write address range 0x%lx:0x%lx", pseName(instance),
             address, address + bytes - 1);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Instances.

vmiProcessorP pseStartThread(vmiProcessorP base, const char *name, uint64_t start) {
    // The base itself must be passed, not one of its threads, because it becomes baseInstance and
    // its header carries the thread list.
    pseHeader *baseHeader = pseGetHeader(base);
    // The thread gets its own copy of the name, which deleteThread frees; the caller's string may
    // go away after the call.
    char *copy = strdup(name);
    vmiProcessorP thread = pseExtCreateThread(base, base, copy, start);
    pseHeader *h = pseGetHeader(thread);
    // The header has to be zeroed before any link is set: null links, a zero handle and cleared
    // wait flags are what the list and scheduler code test for.
    memset(h, 0, sizeof(*h));
    h->base = baseHeader->base;
    h->baseInstance = base;
    h->nextSibling = baseHeader->firstThread;
    // The old head needs its back link, otherwise pseEndInstance would take it for the head and
    // drop the newer threads from the list.
    if (baseHeader->firstThread) {
        pseGetHeader(baseHeader->firstThread)->prevSibling = thread;
    }
    baseHeader->firstThread = thread;
    h->handle = pseCreateHandleFor(base, PSE_TABLE_THREAD, thread);
    traceInstance(thread, "creating thread");
    return thread;
}

// A callback instance gets neither a handle nor a place in the thread list; pseNewStackSlice finds
// it through its callback frame instead. Its name is a literal, so it must not be ended through
// deleteThread, which frees the name.
static vmiProcessorP startCallbackInstance(vmiProcessorP base, uint64_t start) {
    vmiProcessorP instance = pseExtCreateThread(base, base, "[callback]", start);
    pseHeader *h = pseGetHeader(instance);
    memset(h, 0, sizeof(*h));
    h->base = pseGetHeader(base)->base;
    h->baseInstance = base;
    traceInstance(instance, "creating callback");
    return instance;
}

void pseEndInstance(vmiProcessorP instance, bool callback) {
    traceInstance(instance, callback ? "terminating callback" : "terminating thread");
    pseHeader *h = pseGetHeader(instance);
    vmiProcessorP base = h->baseInstance;
    // Asynchronous intercepts of this instance have to finish while it still exists, so the wait
    // comes before unlinking and termination.
    pseWaitForAsynchronousThreads(instance);
    // Callback instances were never linked. With their null prevSibling they would be treated as
    // the head here, and firstThread would be overwritten with null, losing every thread of the
    // peripheral.
    if (!callback) {
        pseHeader *baseHeader = pseGetHeader(base);
        if (h->prevSibling) {
            pseGetHeader(h->prevSibling)->nextSibling = h->nextSibling;
        } else {
            baseHeader->firstThread = h->nextSibling;
        }
        if (h->nextSibling) {
            pseGetHeader(h->nextSibling)->prevSibling = h->prevSibling;
        }
        h->nextSibling = h->prevSibling = nullptr;
    }
    pseExtTerminateThread(instance, base, callback);
}

// The order matters: the handle goes first so that it no longer leads to a dying thread, the name
// pointer is fetched while the thread still exists, and the name is freed only after
// pseEndInstance, whose trace message still prints it.
static void deleteThread(vmiProcessorP thread) {
    pseHeader *h = pseGetHeader(thread);
    pseDeleteHandle(thread, h->handle, PSE_TABLE_THREAD);
    char *name = const_cast<char *>(pseExtThreadName(thread));
    pseEndInstance(thread, false);
    free(name);
}

void pseDeleteThreadIfFinished(vmiProcessorP thread) {
    ZLK_ASSERT(pseExtIsPSE(thread), "%s", "expected peripheral process");
    pseHeader *h = pseGetHeader(thread);
    // The base has no baseInstance and is left alone. A callback instance keeps handle 0, which is
    // never issued, so its lookup fails and it is left alone as well. A thread that is not in the
    // handle table is likewise not deleted here.
    if (!pseExtHasExited(thread) || !h->baseInstance ||
        pseValidateHandle(thread, h->handle, PSE_TABLE_THREAD) != thread) {
        return;
    }
    // The initiator is restarted only if pseExtDoUnblock accepts it together with the count stored
    // in the thread's header. This has to happen before deleteThread, as both values live in that
    // header.
    if (h->initiator && pseExtDoUnblock(h->initiator, h->initiatorCount)) {
        pseExtRestartNow(h->initiator);
    }
    deleteThread(thread);
}

void pseDeleteSpawnedThreads(vmiProcessorP base) {
    pseHeader *baseHeader = pseGetHeader(base);
    // pseEndInstance moves firstThread on to the next sibling, so taking the head each time
    // empties the list without touching a deleted thread.
    while (vmiProcessorP thread = baseHeader->firstThread) {
        deleteThread(thread);
    }
    pseExtDeleteDeadThreads(base);
}

// A stack slice of a megabyte below the base's stack for a new thread or callback instance.
uint32_t pseNewStackSlice(vmiProcessorP base) {
    const vmiPSEAttrs *attrs = pseAttrs(base);
    // The base's stack pointer is rounded down to a megabyte, and slices are numbered downwards
    // from there: slice 0 starts at top, slice 1 at top - 0x100000.
    uint32_t top = attrs->getSP(base) & ~(SLICE - 1);
    uint64_t used = 0;
    // An instance uses the slice below its stack pointer: one that has not pushed anything yet
    // sits exactly on the slice's upper end and must still count, or the next thread made before
    // it runs would get the same stack.
    auto mark = [&](vmiProcessorP instance) {
        // With top at 0x7ff00000, an instance whose stack pointer is 0x7fe00000 gives 0x7fdfffff
        // after the subtraction and 0x7fd00000 after masking. The distance is 2 MB, so k is 1, the
        // slice that starts at 0x7fe00000.
        uint32_t sp = (attrs->getSP(instance) - 1) & ~(SLICE - 1);
        int64_t k = ((int64_t(top) - int64_t(sp)) >> 20) - 1;
        // The map has 64 bits; a stack pointer outside those 64 slices marks nothing, and the test
        // also keeps the shift below in range.
        if (k >= 0 && k < 64) {
            used |= 1ull << k;
        }
    };
    // Frames of other peripherals under the same root are passed over, since their stacks are not
    // this base's. A frame is linked before its instance exists, hence the null test.
    for (pseCallbackFrame *f = pseCallbacks(pseExtSchedRoot(base))->frames; f; f = f->next) {
        if (f->base == base && f->instance) {
            mark(f->instance);
        }
    }
    for (vmiProcessorP t = pseGetHeader(base)->firstThread; t; t = pseGetHeader(t)->nextSibling) {
        mark(t);
    }
    if (used == ~0ull) {
        iMessage("F", "PP_TMCBSF", "PSE %s: too many implicit stack frames allocated",
                 pseName(base));
    }
    uint32_t t = 0;
    // Takes the lowest free slice, so one given up by an ended thread or callback is used again.
    // If only slice 1 is marked, t stays 0 and top itself is returned.
    while (used & (1ull << t)) {
        t++;
    }
    return top - t * SLICE;
}

// ---------------------------------------------------------------------------------------------
// Callbacks from the host into the program.

namespace {

// Either fills the buffer or returns a literal and leaves the buffer unset, so the caller must use
// the returned pointer and not the buffer.
const char *actionText(const pseCallbackFrame *f, char *buffer, size_t size) {
    switch (f->action) {
    case PSE_READ:
        snprintf(buffer, size, "reading %u bytes at 0x%lx", f->bytes, f->address);
        break;
    case PSE_WRITE:
        snprintf(buffer, size, "writing %u bytes at 0x%lx", f->bytes, f->address);
        break;
    case PSE_INTERRUPT:
        snprintf(buffer, size, "interrupt =%lu", f->value);
        break;
    case PSE_VIEW:
        return "view object callback";
    case PSE_SAVE:
        return "save state";
    case PSE_RESTORE:
        return "restore state";
    default:
        ZLK_ABORT("%s: unexpected action %u", "getRecInfoDesc", f->action);
    }
    return buffer;
}

// Lists the nested callbacks from the innermost outwards. It asks for the thread name of each
// frame's instance, which is why pseCallback sets frame.instance before it checks the depth.
void reportRunaway(pseCallbackRecord *record, vmiProcessorP base) {
    iMessage("E", "PP_RR1", "PSE %s: Possible runaway recursion in read/write callbacks:",
             pseName(base));
    for (pseCallbackFrame *f = record->frames; f; f = f->next) {
        char text[96];
        iMessage("I", "PP_RRI", "    0x%lx: '%s' is %s", uint64_t(f->callback),
                 pseThreadName(f->instance), actionText(f, text, sizeof text));
    }
    iMessage("F", "PP_RR2", "Cannot continue");
}

} // namespace

// Runs one program function to its end in an instance of its own: link a frame, create the
// instance on a free stack slice, push the arguments, run, fetch the result, then unlink and end
// the instance. The frame lives on the host stack, so callbacks must be unwound in the reverse
// order of their start.
uint64_t pseCallback(vmiProcessorP processor, pseAction action, uint32_t callback,
                     const pseArg *args, uint32_t count, bool artifact, uint64_t address,
                     uint32_t bytes, uint64_t value, void *resultBuffer, bool addressResult,
                     bool alwaysRunThreads, uint64_t virtualAddress) {
    vmiProcessorP current = pseExtCurrentProcessor();
    bool fromOutside = current && !pseExtIsPSE(current);
    vmiProcessorP base = pseGetPeripheralBase(processor);
    pcSchedRoot *root = pseExtSchedRoot(base);
    pseCallbackRecord *record = pseCallbacks(root);
    const vmiPSEAttrs *attrs = pseAttrs(base);

    pseCallbackFrame frame = {};
    frame.base = base;
    frame.callback = callback;
    frame.action = action;
    frame.address = address;
    frame.bytes = bytes;
    frame.value = value;
    if (record->frames) {
        // Interrupt, view, save and restore callbacks inherit the access address of the callback
        // they are nested in; reads and writes set their own just below.
        frame.accessAddress = record->frames->accessAddress;
    }
    if (action == PSE_READ || action == PSE_WRITE) {
        // All ones means that the caller gave no virtual address, and the bus address is used
        // instead.
        frame.accessAddress = virtualAddress == ~0ull ? address : virtualAddress;
    }
    // The slice is chosen before the new frame is linked, and the stack pointer is set before
    // anything runs, so a callback nested in this one finds the slice marked.
    uint32_t sp = pseNewStackSlice(base);
    frame.next = record->frames;
    record->frames = &frame;
    record->depth++;
    vmiProcessorP instance = startCallbackInstance(base, callback);
    frame.instance = instance;
    attrs->setSP(instance, sp);
    if (record->depth > MAX_DEPTH) {
        reportRunaway(record, base);
    }

    vmipseCallP context = attrs->callBegin(instance, 0xffffffff, pseGetBaseInfo(base)->funcExit);
    uint64_t bufferAddress = 0;
    uint32_t bufferBytes = 0;
    for (uint32_t i = 0; i < count; i++) {
        const pseArg &a = args[i];
        switch (a.kind) {
        case pseArg::U32:
            attrs->pushUns32(context, uint32_t(a.value));
            break;
        case pseArg::U64:
            attrs->pushUns64(context, a.value);
            break;
        case pseArg::ADDR:
            attrs->pushAddress(context, a.value);
            break;
        case pseArg::BUFFER:
            bufferBytes = uint32_t(a.value);
            // Room for the buffer is reserved in the new instance through the call context. Input
            // data is copied in before the call starts; with several buffers, only the last one is
            // read back as the result.
            bufferAddress = attrs->reserve(context, bufferBytes);
            if (a.input) {
                pseWriteNBytePSEDomain(instance, bufferAddress, a.input, bufferBytes);
            }
            break;
        }
    }
    attrs->callStart(context);
    pseExtRunPSE(instance, artifact ? 1 : 0, false);

    uint64_t result = 0;
    // The result must be fetched before pseEndInstance, because it sits in the instance's
    // registers or on its stack. In the buffer case the data goes to resultBuffer and the function
    // returns 0.
    if (resultBuffer && bufferBytes) {
        pseReadNBytePSEDomain(instance, bufferAddress, resultBuffer, bufferBytes);
    } else if (addressResult) {
        result = attrs->resultAddress(instance);
    } else {
        result = attrs->result32(instance);
    }

    // The frame is unlinked before the instance is ended, so no later walk of the list, such as
    // the one in pseNewStackSlice, meets an instance that is gone.
    record->frames = frame.next;
    record->depth--;
    pseEndInstance(instance, true);
    // Threads woken by the callback run now only when this was the outermost one, and only if the
    // access came from a processor that is no peripheral program or the caller asked for it.
    // Inside a nested callback they stay on the active list.
    if ((fromOutside || alwaysRunThreads) && !record->depth) {
        pseRunScheduledThreads(root);
    }
    return result;
}

void pseInterrupt(vmiProcessorP processor, uint32_t callback, uint32_t userData, uint64_t value,
                  const char *portName) {
    if (pseGetDiagnosticLevel(processor) > 15) {
        iMessage("I", "PP_INT", "NetPort %s/%s=%lu (0x%lx)", pseName(processor), portName, value,
                 value);
    }
    // The program function receives the 64-bit value first and the user data second, the latter
    // pushed as an address.
    pseArg args[] = {{pseArg::U64, value, nullptr}, {pseArg::ADDR, userData, nullptr}};
    pseCallback(processor, PSE_INTERRUPT, callback, args, 2, false, 0, 0, value, nullptr, false,
                true);
}

uint32_t pseInvokeUserFunction(vmiProcessorP processor, uint32_t function, const uint32_t *values,
                               uint32_t count) {
    pseArg args[16];
    // The limit is the size of args, so the count has to be checked before the copy.
    ZLK_ASSERT(count <= 16, "%u arguments", count);
    for (uint32_t i = 0; i < count; i++) {
        args[i] = {pseArg::U32, values[i], nullptr};
    }
    return uint32_t(pseCallback(processor, PSE_VIEW, function, args, count, false, 0, 0, 0,
                                nullptr, false, false));
}

uint64_t pseInvokeViewCallback(vmiProcessorP processor, uint32_t callback, uint32_t userData) {
    pseArg args[] = {{pseArg::ADDR, userData, nullptr}};
    // The result is taken as an address rather than as a 32-bit value, unlike in
    // pseInvokeUserFunction.
    return pseCallback(processor, PSE_VIEW, callback, args, 1, false, 0, 0, 0, nullptr, true,
                       false);
}

void pseSetDiagnostics(vmiProcessorP instance, uint32_t level) {
    pseBaseInfo *info = pseGetBaseInfo(instance);
    // A processor that is no peripheral program has no level to set.
    if (!info) {
        return;
    }
    // The level is stored before the program is told, so code run by the callback already sees the
    // new one. Without an installed callback the level is just kept.
    info->diagLevel = level;
    if (info->diagCB) {
        pseArg args[] = {{pseArg::U32, level, nullptr}};
        pseCallback(instance, PSE_INTERRUPT, info->diagCB, args, 1, false, 0, 0, 0, nullptr,
                    false, false);
    }
}

uint32_t pseGetDiagnosticLevel(vmiProcessorP instance) {
    pseBaseInfo *info = pseGetBaseInfo(instance);
    return info ? info->diagLevel : 0;
}

void pseInstallDiagCB(vmiProcessorP instance, uint64_t address) {
    pseBaseInfo *info = pseGetBaseInfo(instance);
    info->diagCB = uint32_t(address);
    // A level set before the program installed its callback would otherwise never reach it, so it
    // is delivered now. Level 0 is not reported, nor is anything when the callback address is 0.
    if (info->diagCB && info->diagLevel) {
        pseSetDiagnostics(instance, info->diagLevel);
    }
}

// ---------------------------------------------------------------------------------------------
// Start and end of a peripheral.

void pseInitialize(vmiProcessorP processor, const char *programPath, void *peripheral,
                   const void *interceptAttrs) {
    auto *info = new pseBaseInfo{};
    info->base = processor;
    info->peripheral = peripheral;
    info->attrs = static_cast<const vmiPSEAttrs *>(pseExtPSEAttrs(processor));
    pseHeader *h = pseGetHeader(processor);
    memset(h, 0, sizeof(*h));
    // From here on pseGetBaseInfo and pseAttrs work for this processor. The steps below depend on
    // it, so the header must be filled in before the program is loaded or run.
    h->base = info;

    pseExtSetPackageIntercepts(processor, pseGetPeripheralIntercepts());
    if (interceptAttrs) {
        pseExtCreateInterceptLibrary(processor, interceptAttrs, "pse.semihost.internal");
    }
    memDomain *domain = pseExtDataDomain(processor);
    ofdObjDescP program = pseExtReadProgram(domain, processor, programPath);
    if (!program) {
        iMessage("F", "PSE_FTL", "failed to load PSE '%s' with file '%s'", pseName(processor),
                 programPath);
    }
    info->program = program;
    pseExtSetPCInitial(processor, pseExtProgramEntry(program));
    pseExtSetObjDesc(processor, program);
    // The base starts at the default stack top; threads and callbacks later get slices below its
    // current stack pointer.
    info->attrs->setSP(processor, info->attrs->defaultStackTop);
    pseExtProtectMemory(domain, 0, 0xffff, 0, "PSE");
    uint64_t funcExit = 0;
    if (!pseExtSymbolAddress(program, "bhmFuncExit", &funcExit)) {
        iMessage("F", "PSE_NFE", "Unable to find symbol 'bhmFuncExit' in program for '%s'",
                 pseName(processor));
    }
    // Needed before the program first runs: pseCallback hands this address to callBegin for each
    // callback, and the scheduler sends threads there that are not to go on.
    info->funcExit = uint32_t(funcExit);
    pseExtInitIntercepts(processor);
    for (uint32_t i = 0; i < PSE_TABLE_COUNT; i++) {
        info->counters[i] = i << 24;
    }
    pseCreateSystemEvents(processor);
    // The program's start-up code runs here, after the intercepts and system events are in place.
    // It can already start threads or install callbacks, so everything those use has to be set up
    // above this line.
    pseExtRunPSE(processor, 0, true);
    pseSetSizedFuns(processor);
    pseGetModelInfo(processor, programPath);
    pseAttachNamedSemihost(processor, programPath);
    pseWriteParamValues(processor);
}

void pseFinalize(vmiProcessorP processor) {
    pseBaseInfo *info = pseGetBaseInfo(processor);
    // Covers processors without base info as well as a second call, since the pointer is cleared
    // below.
    if (!info) {
        return;
    }
    pseEthernetCloseDevice(processor);
    // Ending a thread looks up its handle and the shared info, so this has to come while info is
    // still alive.
    pseDeleteSpawnedThreads(processor);
    pseDeleteRegisters(processor);
    pseFreeBaseEvents(processor);
    pseChannelsFree(processor);
    recRecordFinish(&info->recState);
    recReplayFinish(&info->recState);
    // Cleared before the delete, so that functions that test for null, such as
    // pseGetDiagnosticLevel, do not reach freed memory.
    pseGetHeader(processor)->base = nullptr;
    delete info;
    // The callback record is made again by the next callback of another peripheral.
    auto *slot = static_cast<void **>(pseExtCallbackRecord(pseExtSchedRoot(processor)));
    auto *record = static_cast<pseCallbackRecord *>(*slot);
    // With a callback still in progress the record is in use by pseCallback, which unlinks its
    // frame and lowers the depth when it returns, so it must stay.
    if (record && !record->depth) {
        delete record;
        *slot = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Scheduled threads.

void pseRunScheduledThreads(pcSchedRoot *root) {
    auto **active = reinterpret_cast<vmiProcessorP *>(pseExtActiveThreadList(root));
    // The head is read afresh on each turn, so threads put on the active list by the one just run
    // are served in the same call. The loop ends when the list is empty.
    while (vmiProcessorP thread = *active) {
        pseHeader *h = pseGetHeader(thread);
        *active = h->next;
        if (h->next) {
            pseGetHeader(h->next)->prev = nullptr;
        }
        // next and prev link the waiting lists and are separate from the sibling links of the
        // peripheral. They are cleared before the run because the thread may queue itself on
        // another list.
        h->next = h->prev = nullptr;
        // A thread whose asynchronous intercepts are still at work waits for them when it
        // waited for a delay or an event; any other waits on at the next quantum.
        if ((h->flags & PSE_WAIT_MASK) == PSE_WAIT_EVENT && pseHasAsynchronousThreads(thread)) {
            pseWaitForAsynchronousThreads(thread);
        }
        traceInstance(thread, "start running");
        if (pseHasAsynchronousThreads(thread)) {
            // The thread is not run this time; it is queued for the next quantum with the retry
            // kind, and the test on kind below then lets it go on without a restart call.
            pseQuantumWait(thread, PSE_WAIT_RETRY);
        } else if (!pseExtHasExited(thread)) {
            uint8_t kind = h->flags & PSE_WAIT_MASK;
            // A thread that has never run has no wait to return from, so it gets no restart call.
            // Others are given runCode through restart before they continue.
            if (h->runCode != PSE_RUN_NEW && kind != PSE_WAIT_RETRY) {
                pseAttrs(thread)->restart(thread, h->runCode);
            }
            // The wait kind is cleared before the run, so that a new wait starts from clean bits;
            // the other flags are kept.
            h->flags &= uint8_t(~PSE_WAIT_MASK);
            // If pseExtDoUnblock turns the initiator down, the thread does not go on where it
            // stood but continues at the program's exit function.
            if (h->initiator && !pseExtDoUnblock(h->initiator, h->initiatorCount)) {
                pseExtSetPC(thread, pseGetBaseInfo(thread)->funcExit);
            }
            pseExtRunPSE(thread, 0, true);
        }
        // Runs for every thread taken off the list, whether it finished, waits again or had exited
        // before. The thread may be deleted here, so neither it nor h may be used afterwards.
        pseDeleteThreadIfFinished(thread);
    }
}

void pseRunScheduledThreadsPSE(vmiProcessorP instance) {
    pcSchedRoot *root = pseExtSchedRoot(instance);
    // Inside a callback nothing is run; the threads stay on the active list until a later call
    // that finds the depth at 0.
    if (!pseCallbacks(root)->depth) {
        pseRunScheduledThreads(root);
    }
}

void pseActivateQuantumThreads(pcSchedRoot *root) {
    auto **quantum = reinterpret_cast<vmiProcessorP *>(pseExtQuantumThreadList(root));
    vmiProcessorP first = *quantum;
    if (!first) {
        return;
    }
    vmiProcessorP last = first;
    // The tail is needed so that the whole chain can be appended in one step, in its present
    // order.
    while (vmiProcessorP next = pseGetHeader(last)->next) {
        last = next;
    }
    *quantum = nullptr;
    // The quantum list is already empty at this point, so threads that wait for a quantum again
    // form a new list and are not taken up until the next activation.
    pseAppendActive(first, last);
}
