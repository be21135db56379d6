// The save/restore front end: opens the stream (a file or the caller's callbacks), makes sure
// the peripheral programs have started, hands the stream to the saver of the component and
// reports whether the stream stayed good. A whole root module is saved by the scheduler, which
// calls back here for the platform's own part: the module callbacks, then nets, FIFOs and
// memory-model components.
#include "session/save_restore.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/message.h"
#include "platform/nl_module.h"
#include "platform/nl_names.h"
#include "platform/nl_query.h"
#include "platform/op_context.h"
#include "session/debugger_state.h"
#include "session/driver.h"
#include "session/nets.h"
#include "session/runtime_control.h"
#include "session/session_ext.h"
#include "session/session_internal.h"

namespace {

// A module's diagnostic level above this announces every callback into it.
constexpr uint32_t SYSTEM_DIAGNOSTICS = 15;

// The two outcomes are the whole result: a file that cannot be opened, a bad stream and a refused
// component all reach the caller as NL_SAVE_ERROR, and messages tell them apart where there are
// any.
nlSaveRestoreStatus statusOf(bool good) { return good ? NL_SAVE_OK : NL_SAVE_ERROR; }

vmiProcessorP handleOf(nlProcessorP processor) {
    return static_cast<vmiProcessorP>(processor->vmiProc);
}

// Saving and restoring run on streams that are opened from a file or from callbacks.
template <typename Saver>
nlSaveRestoreStatus saveWith(nlModuleP root, srWriteFn writer, void *userData, const char *path,
                             Saver saver) {
    // Done before the stream is opened, so the peripherals stay started even if the open then
    // fails.
    nlPeripheralsStart(root);
    srSaveCxt cxt = {};
    // A writer takes precedence and the path is then not looked at. Callers pass nullptr for the
    // one they do not use.
    if (writer) {
        srFillSaveCxt(&cxt, writer, userData, 0);
        saver(&cxt);
        // The saver returns nothing, so the context's flag decides the status.
        return statusOf(cxt.ok);
    }
    if (!srStartSaveFile(&cxt, path, 0)) {
        iMessage("E", "OP_SROF", "Cannot open '%s' to save the state into", path ? path : "");
        return NL_SAVE_ERROR;
    }
    saver(&cxt);
    // Ending the file also gives the verdict on the stream. There is no early return after the
    // saver, so a file that was opened is also ended.
    return statusOf(srEndSaveFile(&cxt));
}

template <typename Restorer>
nlSaveRestoreStatus restoreWith(nlModuleP root, srReadFn reader, void *userData,
                                const char *path, Restorer restorer) {
    nlPeripheralsStart(root);
    srRestoreCxt cxt = {};
    if (reader) {
        srFillRestoreCxt(&cxt, reader, userData, 0);
        bool good = restorer(&cxt);
        // Both verdicts count: a restorer can refuse the data although the stream itself read
        // well.
        return statusOf(good && cxt.ok);
    }
    if (!srStartRestoreFile(&cxt, path, 0)) {
        iMessage("E", "OP_SROF", "Cannot open '%s' to restore the state from", path ? path : "");
        return NL_SAVE_ERROR;
    }
    bool good = restorer(&cxt);
    // The order of the operands matters: the file has to be ended even when the restorer failed,
    // and with good tested first the short circuit would skip that.
    return statusOf(srEndRestoreFile(&cxt) && good);
}

// Walks the modules, processors and peripherals below the root and only warns; the save or restore
// goes ahead. The root entry points call it from inside the saver or restorer, so a file that
// cannot be opened brings no such warnings.
void warnUnsupported(nlModuleP root) {
    nlEach<nlModuleS>(root, nlModuleIterAll, [](nlModuleP module) {
        if (!opiObjectSaveRestoreSupported(module)) {
            iMessage("W", "OP_SRUS", "'%s' might not support save and restore",
                     nlObjectHierName(module));
        }
    });
    NL_EACH(Processor, root, [](nlProcessorP processor) {
        if (!opiObjectSaveRestoreSupported(processor)) {
            iMessage("W", "OP_SRUS", "'%s' might not support save and restore",
                     nlObjectHierName(processor));
        }
    });
    NL_EACH(Peripheral, root, [](nlPeripheralP peripheral) {
        if (!opiObjectSaveRestoreSupported(peripheral)) {
            iMessage("W", "OP_SRUS", "'%s' might not support save and restore",
                     nlObjectHierName(peripheral));
        }
    });
}

// The platform's own part of the scheduler's section: the module callbacks in pre-order.
void saveWalk(void *stream, void *userData) {
    // The scheduler hands back two untyped pointers: its stream and the root that
    // nlRootModuleStateSaveCxt passed along with this function. The casts must agree with what is
    // passed there.
    auto *cxt = static_cast<srSaveCxt *>(stream);
    auto root = static_cast<nlModuleP>(userData);
    nlEach<nlModuleS>(root, nlModuleIterAll, [cxt](nlModuleP module) {
        auto attrs = static_cast<const nlModuleAttrs *>(module->attrs);
        // The stream's flag is tested anew for each module, so after the first failure the walk
        // goes on but no further callback is called.
        if (!attrs || !attrs->saveCB || !cxt->ok) {
            return;
        }
        if (module->diags > SYSTEM_DIAGNOSTICS) {
            iMessage("I", "OP_MSAV", "Calling  saveCB: %s", nlObjectHierName(module));
        }
        // The callback receives the open stream, into which it can write its own values with
        // opiStateItemSave.
        attrs->saveCB(module, module->object, cxt);
    });
    nlMMCSaveHier(cxt, root);
}

void restoreWalk(void *stream, void *userData) {
    auto *cxt = static_cast<srRestoreCxt *>(stream);
    auto root = static_cast<nlModuleP>(userData);
    // Must visit modules in the same order as saveWalk, with the memory-model components after
    // them, because the stream is read back in the order it was written. A module's restoreCB
    // therefore has to consume just what its saveCB produced.
    nlEach<nlModuleS>(root, nlModuleIterAll, [cxt](nlModuleP module) {
        auto attrs = static_cast<const nlModuleAttrs *>(module->attrs);
        if (!attrs || !attrs->restoreCB || !cxt->ok) {
            return;
        }
        if (module->diags > SYSTEM_DIAGNOSTICS) {
            iMessage("I", "OP_MRES", "Calling restoreCB : %s", nlObjectHierName(module));
        }
        attrs->restoreCB(module, module->object, cxt);
    });
    nlMMCRestoreHier(cxt, root);
}

// Taking the base object type lets one helper serve processors, memories, nets, FIFOs and
// memory-model components.
nlModuleP rootOf(nlObjectP object) { return object->rootModule; }

// A platform state file ends with a marker and the number of bytes before it, so that a file cut
// short or damaged is refused before any of it is applied.
constexpr const char *END_OF_STATE = "END_OF_STATE";

bool appendTrailer(const char *path) {
    // Runs after the stream has been closed, so the file already has its final state length;
    // append mode leaves those bytes untouched.
    FILE *f = fopen(path, "ab");
    if (!f) {
        return false;
    }
    // The position after opening for append need not be the end of the file, so it is set before
    // ftell is used as the size.
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    // For a state of 4096 bytes this writes the marker line and 0000000000001000, 13 + 17 bytes,
    // which makes a file of 4126.
    bool ok = size >= 0 && fprintf(f, "%s\n%016llx\n", END_OF_STATE, (unsigned long long)size) > 0;
    // The file is closed whether or not the write worked, and the result of closing counts too,
    // since buffered bytes may fail to reach the disk only then.
    return (fclose(f) == 0) && ok;
}

bool trailerValid(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        return true; // the stream reports the file that cannot be opened
    }
    std::string text;
    char chunk[65536];
    // The whole file is gathered in memory in pieces of 64 KiB. Binary mode keeps the offsets
    // equal to those that ftell gave when saving.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) {
        text.append(chunk, n);
    }
    fclose(f);
    // The leading newline belongs to the state, not to the trailer: the marker must stand at the
    // start of a line, so a state has to end with a newline.
    std::string marker = std::string("\n") + END_OF_STATE + "\n";
    // Searching from the end means that the same words inside the state do no harm.
    size_t at = text.rfind(marker);
    // After the marker come exactly 16 digits and a newline, hence 17. In the 4126-byte example
    // the marker is found at 4095 and is 14 bytes long: 4095 + 14 + 17 = 4126.
    if (at == std::string::npos || text.size() != at + marker.size() + 17 || text.back() != '\n') {
        return false;
    }
    std::string digits = text.substr(at + marker.size(), 16);
    // strtoull would also take leading blanks, a sign or a 0x prefix, so the digits are checked
    // first. Lower case is what appendTrailer prints.
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return false;
    }
    // The match starts at the state's last byte, so the state's length is one more: 4095 + 1
    // equals 0x1000.
    return strtoull(digits.c_str(), nullptr, 16) == at + 1;
}

} // namespace

extern "C" {

bool nlRootModuleStateSaveCxt(nlModuleP root, srSaveCxt *cxt) {
    // The scheduler calls saveWalk during this call. The walk returns nothing, so its failures
    // show only in cxt->ok, which is why the flag is tested after the call and not before.
    return sessExtSchedRootSave(cxt, nlRootSched(root), saveWalk, root) && cxt->ok;
}

bool nlRootModuleStateRestoreCxt(nlModuleP root, srRestoreCxt *cxt) {
    return sessExtSchedRootRestore(cxt, nlRootSched(root), restoreWalk, root) && cxt->ok;
}

nlSaveRestoreStatus opiRootModuleStateSave(nlModuleP root, srWriteFn writer, void *userData) {
    nlDriverOf(root);
    return saveWith(root, writer, userData, nullptr, [root](srSaveCxt *cxt) {
        warnUnsupported(root);
        nlRootModuleStateSaveCxt(root, cxt);
    });
}

nlSaveRestoreStatus opiRootModuleStateSaveFile(nlModuleP root, const char *path) {
    nlDriverOf(root);
    nlSaveRestoreStatus status = saveWith(root, nullptr, nullptr, path, [root](srSaveCxt *cxt) {
        warnUnsupported(root);
        nlRootModuleStateSaveCxt(root, cxt);
    });
    // The trailer is added only once the stream has been closed as good. A save that broke off
    // leaves its file without one, and opiRootModuleStateRestoreFile then refuses that file.
    // Saving through a callback writes no trailer.
    return status == NL_SAVE_OK && appendTrailer(path) ? NL_SAVE_OK : NL_SAVE_ERROR;
}

nlSaveRestoreStatus opiRootModuleStateRestore(nlModuleP root, srReadFn reader, void *userData) {
    nlDriverOf(root);
    return restoreWith(root, reader, userData, nullptr, [root](srRestoreCxt *cxt) {
        warnUnsupported(root);
        return nlRootModuleStateRestoreCxt(root, cxt);
    });
}

nlSaveRestoreStatus opiRootModuleStateRestoreFile(nlModuleP root, const char *path) {
    nlDriverOf(root);
    // Checked before restoreWith, so a refused file neither starts the peripherals nor changes the
    // platform. A null path skips the check and is left to the open.
    if (path && !trailerValid(path)) {
        iMessage("E", "OP_SRTR",
                 "'%s' is not a complete saved platform state (cut short or damaged) - nothing "
                 "restored",
                 path);
        return NL_SAVE_ERROR;
    }
    return restoreWith(root, nullptr, nullptr, path, [root](srRestoreCxt *cxt) {
        warnUnsupported(root);
        // The verdict on the state is kept while the marker line that follows it is read. The
        // callback form has no trailer and so no such read.
        bool good = nlRootModuleStateRestoreCxt(root, cxt);
        srReadString(cxt, END_OF_STATE);
        return good;
    });
}

bool nlRootModuleStateSaveFile(nlModuleP root, const char *path) {
    std::string confined;
    // The path that sessDebuggerStatePath stores in confined is the one used, not the caller's. If
    // it refuses, the short circuit means that no save is begun. The flag is true here and false
    // for restoring.
    return sessDebuggerStatePath(path, true, &confined) &&
           opiRootModuleStateSaveFile(root, confined.c_str()) == NL_SAVE_OK;
}

bool nlRootModuleStateRestoreFile(nlModuleP root, const char *path) {
    std::string confined;
    return sessDebuggerStatePath(path, false, &confined) &&
           opiRootModuleStateRestoreFile(root, confined.c_str()) == NL_SAVE_OK;
}

nlSaveRestoreStatus opiProcessorStateSave(nlProcessorP processor, srWriteFn writer,
                                          void *userData) {
    return saveWith(rootOf(processor), writer, userData, nullptr,
                    [processor](srSaveCxt *cxt) { sessExtProcessorSave(cxt, handleOf(processor)); });
}

nlSaveRestoreStatus opiProcessorStateSaveFile(nlProcessorP processor, const char *path) {
    // A file for a single component gets no trailer, so it cannot be passed to
    // opiRootModuleStateRestoreFile, which would refuse it.
    return saveWith(rootOf(processor), nullptr, nullptr, path,
                    [processor](srSaveCxt *cxt) { sessExtProcessorSave(cxt, handleOf(processor)); });
}

nlSaveRestoreStatus opiProcessorStateRestore(nlProcessorP processor, srReadFn reader,
                                             void *userData) {
    // The root is needed just to start the peripherals; the state itself goes to this one
    // processor.
    return restoreWith(rootOf(processor), reader, userData, nullptr, [processor](srRestoreCxt *cxt) {
        return sessExtProcessorRestore(cxt, handleOf(processor));
    });
}

nlSaveRestoreStatus opiProcessorStateRestoreFile(nlProcessorP processor, const char *path) {
    return restoreWith(rootOf(processor), nullptr, nullptr, path, [processor](srRestoreCxt *cxt) {
        return sessExtProcessorRestore(cxt, handleOf(processor));
    });
}

nlSaveRestoreStatus opiMemoryStateSave(nlMemoryP memory, srWriteFn writer, void *userData) {
    // The domain is fetched inside the saver, that is, after the peripherals have started and the
    // stream is open.
    return saveWith(rootOf(memory), writer, userData, nullptr, [memory](srSaveCxt *cxt) {
        sessExtMemorySave(cxt, nlMemoryGetDomain(memory));
    });
}

nlSaveRestoreStatus opiMemoryStateSaveFile(nlMemoryP memory, const char *path) {
    return saveWith(rootOf(memory), nullptr, nullptr, path, [memory](srSaveCxt *cxt) {
        sessExtMemorySave(cxt, nlMemoryGetDomain(memory));
    });
}

nlSaveRestoreStatus opiMemoryStateRestore(nlMemoryP memory, srReadFn reader, void *userData) {
    return restoreWith(rootOf(memory), reader, userData, nullptr, [memory](srRestoreCxt *cxt) {
        return sessExtMemoryRestore(cxt, nlMemoryGetDomain(memory));
    });
}

nlSaveRestoreStatus opiMemoryStateRestoreFile(nlMemoryP memory, const char *path) {
    return restoreWith(rootOf(memory), nullptr, nullptr, path, [memory](srRestoreCxt *cxt) {
        return sessExtMemoryRestore(cxt, nlMemoryGetDomain(memory));
    });
}

// A single net or FIFO, as the whole-platform save writes it.
nlSaveRestoreStatus opiNetStateSave(nlNetP net, srWriteFn writer, void *userData) {
    return saveWith(rootOf(net), writer, userData, nullptr,
                    [net](srSaveCxt *cxt) { nlNetSave(cxt, net); });
}

nlSaveRestoreStatus opiNetStateSaveFile(nlNetP net, const char *path) {
    return saveWith(rootOf(net), nullptr, nullptr, path,
                    [net](srSaveCxt *cxt) { nlNetSave(cxt, net); });
}

nlSaveRestoreStatus opiNetStateRestore(nlNetP net, srReadFn reader, void *userData) {
    return restoreWith(rootOf(net), reader, userData, nullptr,
                       [net](srRestoreCxt *cxt) { return nlNetRestore(cxt, net); });
}

nlSaveRestoreStatus opiNetStateRestoreFile(nlNetP net, const char *path) {
    return restoreWith(rootOf(net), nullptr, nullptr, path,
                       [net](srRestoreCxt *cxt) { return nlNetRestore(cxt, net); });
}

nlSaveRestoreStatus opiFIFOStateSave(nlFIFOP fifo, srWriteFn writer, void *userData) {
    return saveWith(rootOf(fifo), writer, userData, nullptr,
                    [fifo](srSaveCxt *cxt) { nlFIFOSave(cxt, fifo); });
}

nlSaveRestoreStatus opiFIFOStateSaveFile(nlFIFOP fifo, const char *path) {
    return saveWith(rootOf(fifo), nullptr, nullptr, path,
                    [fifo](srSaveCxt *cxt) { nlFIFOSave(cxt, fifo); });
}

nlSaveRestoreStatus opiFIFOStateRestore(nlFIFOP fifo, srReadFn reader, void *userData) {
    return restoreWith(rootOf(fifo), reader, userData, nullptr,
                       [fifo](srRestoreCxt *cxt) { return nlFIFORestore(cxt, fifo); });
}

nlSaveRestoreStatus opiFIFOStateRestoreFile(nlFIFOP fifo, const char *path) {
    return restoreWith(rootOf(fifo), nullptr, nullptr, path,
                       [fifo](srRestoreCxt *cxt) { return nlFIFORestore(cxt, fifo); });
}

// True needs both the component's own verdict and a stream that is still good, so a stream that
// had failed earlier gives false here too.
bool nlMMCSave(srSaveCxt *cxt, nlMMCP mmc) { return sessExtMMCSave(cxt, mmc->vmimmc) && cxt->ok; }

bool nlMMCRestore(srRestoreCxt *cxt, nlMMCP mmc) {
    return sessExtMMCRestore(cxt, mmc->vmimmc) && cxt->ok;
}

bool nlMMCSaveHier(srSaveCxt *cxt, nlModuleP root) {
    // The walk does not stop at a failed component, and the single results are dropped: the answer
    // is the state of the stream after the last one. With no components the flag is returned as it
    // was.
    NL_EACH(MMC, root, [cxt](nlMMCP mmc) { nlMMCSave(cxt, mmc); });
    return cxt->ok;
}

bool nlMMCRestoreHier(srRestoreCxt *cxt, nlModuleP root) {
    NL_EACH(MMC, root, [cxt](nlMMCP mmc) { nlMMCRestore(cxt, mmc); });
    return cxt->ok;
}

nlSaveRestoreStatus opiMMCStateSave(nlMMCP mmc, srWriteFn writer, void *userData) {
    return saveWith(rootOf(mmc), writer, userData, nullptr,
                    [mmc](srSaveCxt *cxt) { nlMMCSave(cxt, mmc); });
}

nlSaveRestoreStatus opiMMCStateSaveFile(nlMMCP mmc, const char *path) {
    return saveWith(rootOf(mmc), nullptr, nullptr, path,
                    [mmc](srSaveCxt *cxt) { nlMMCSave(cxt, mmc); });
}

nlSaveRestoreStatus opiMMCStateRestore(nlMMCP mmc, srReadFn reader, void *userData) {
    return restoreWith(rootOf(mmc), reader, userData, nullptr,
                       [mmc](srRestoreCxt *cxt) { return nlMMCRestore(cxt, mmc); });
}

nlSaveRestoreStatus opiMMCStateRestoreFile(nlMMCP mmc, const char *path) {
    return restoreWith(rootOf(mmc), nullptr, nullptr, path,
                       [mmc](srRestoreCxt *cxt) { return nlMMCRestore(cxt, mmc); });
}

nlSaveRestoreStatus opiStateItemSave(srSaveCxt *cxt, const char *name, uint32_t bytes,
                                     const void *pointer) {
    // The pointer and the size change places between this interface and srSaveValue. The size is
    // the caller's promise that so many bytes can be read at the pointer.
    return statusOf(srSaveValue(cxt, name, pointer, bytes));
}

nlSaveRestoreStatus opiStateItemRestore(srRestoreCxt *cxt, const char *name, uint32_t bytes,
                                        void *pointer) {
    // Here the pointer must have room for the given number of bytes; name and size should be those
    // used when saving.
    return statusOf(srRestoreValue(cxt, name, pointer, bytes));
}

// The count is the executed one, which the statistics report. The breakpoint counts the time
// that instructions take, and a fetch exception takes an instruction's time without executing
// one: the breakpoint is set again for the instructions still to run.
bool nlRootModuleSimulateToICount(nlModuleP root, nlProcessorP processor, uint64_t count) {
    vmiProcessorP handle = handleOf(processor);
    uint64_t now = opiProcessorICount(processor);
    // A count already reached runs nothing and gives true, and one already passed gives false
    // through the comparison at the end.
    while (now < count) {
        // For a count of 1000 from 0 the first breakpoint is 1000. If three fetch exceptions used
        // up time, 997 instructions were executed, and the next round sets a breakpoint for the
        // remaining 3.
        sessExtSetICountBreakpoint(handle, count - now);
        opiRootModuleSimulate(root);
        // Another processor, or none, means that the run ended for a reason other than this
        // breakpoint, so the loop gives up rather than simulate on.
        if (sessExtSchedTakeDebugProcessor(nlRootSched(root)) != handle) {
            return false;
        }
        now = opiProcessorICount(processor);
    }
    return now == count;
}

uint64_t nlProcessorICountAtTime(nlProcessorP processor, long double seconds) {
    // As the scheduler counts the instructions due by the end of a slice.
    return (uint64_t)truncl((seconds + 5e-13L) * sessExtProcessorIPS(handleOf(processor)));
}

// Each entry of the included list becomes a function with the op prefix that forwards to its opi
// namesake, with a context object carrying the op name alive until the call returns. A new entry
// needs an opi function whose parameters fit the listed arguments. The expansion lies inside the
// extern "C" block, so these functions have C linkage as well.
#define OP_ENTRY(result, name, parameters, arguments)                                              \
    result op##name parameters {                                                                   \
        opEntryContext context("op" #name);                                                        \
        return opi##name arguments;                                                                \
    }
#include "platform/save_restore_entries.def"
#undef OP_ENTRY
}
