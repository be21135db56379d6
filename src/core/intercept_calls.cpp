// Intercepted calls: a call descriptor names a host function and the formats of its arguments
// and result. One emitter turns it into operations of a table: the native table emits the call
// into the instruction being translated; the encapsulated table gathers argument words of a
// processor that runs its own code and calls the function at once. Calls can be traced with
// their decoded arguments and their result.
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "common/message.h"
#include "common/strings.h"
#include "core/intercept_ext.h"
#include "core/intercept_internal.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_ext.h"
#include "core/pc_proc_core.h"
#include "core/pc_stop.h"
#include "core/proc_internal.h"

namespace {

struct EncapFrame {
    uint32_t result;
    uint32_t sourceIndex;
    uint32_t count;
    const uint32_t *source;
    uint32_t words[7];
};

struct EmitContext;

struct Operations {
    void (*parProc)(EmitContext &);
    void (*parPtr)(EmitContext &, const void *);
    void (*par)(EmitContext &, const char *format, char result);
    void (*call)(EmitContext &, const void *function, char result, bool trace);
    void (*halt)(EmitContext &);
    void (*finish)(EmitContext &);
    void (*sync)(EmitContext &);
    void (*idle)(EmitContext &);
    // The current processor's intercept-result word (native calls only).
    void (*clrResult)();
    uint64_t (*getResult)();
};

struct EmitContext {
    vmiProcessorP processor;
    vmiosObjectP instance;
    const char *name;
    EncapFrame *frame; // encapsulated calls only
    bool trace;
    const Operations *ops;
};

char mapFormatChar(char c, bool forTrace) {
    switch (c) {
    case 'b':
    case 'k':
        return '4';
    case 's':
        return 'a';
    case 'd':
        return forTrace ? '8' : c;
    case 'f':
        return forTrace ? '4' : c;
    default:
        return c;
    }
}

void createArgs(EmitContext &cx, const char *format, char result, bool forTrace) {
    char mapped[64];
    size_t n = 0;
    for (const char *f = format; *f && n + 1 < sizeof(mapped); f++) {
        mapped[n++] = mapFormatChar(*f, forTrace);
    }
    mapped[n] = 0;
    const char *rest = mapped;
    for (; *rest == 'c' || *rest == 'p' || *rest == 'o'; rest++) {
        if (*rest == 'c') {
            cx.ops->parPtr(cx, cx.name);
        } else if (*rest == 'p') {
            cx.ops->parProc(cx);
        } else {
            cx.ops->parPtr(cx, cx.instance);
        }
    }
    if (*rest) {
        cx.ops->par(cx, rest, result);
    }
}

// ---------------------------------------------------------------------------------------------
// Tracing.

stringVar traceText() {
    static stringVar text;
    if (!text) {
        text = svNew(256);
    }
    svReplaceS(text, "");
    return text;
}

// The current processor's name and its thread name (peripheral programs only).
void announce(const char *name, const char *body, bool result) {
    vmiProcessorP p = pcGetCurrentProcessor();
    const char *pname = p ? pcGetName(p) : "";
    const char *thread = p ? pcInfo(p)->threadName : nullptr;
    if (result) {
        thread ? iMessage("I", "ABI_ITCPT", "%s/%s: %s -> %s", pname, thread, name, body)
               : iMessage("I", "ABI_ITCPT", "%s: %s -> %s", pname, name, body);
    } else {
        thread ? iMessage("I", "ABI_ITCPT", "%s/%s: %s(%s)", pname, thread, name, body)
               : iMessage("I", "ABI_ITCPT", "%s: %s(%s)", pname, name, body);
    }
}

void appendString(stringVar text, uint64_t address) {
    if (!address) {
        svAppendS(text, "0x0 (null)");
        return;
    }
    vmiProcessorP p = pcGetCurrentProcessor();
    const char *s = p ? itcExtGetString(osExtGetDataDomain(p), address) : nullptr;
    svPrintf(text, "0x%lx=\"%.256s\"", address, s ? s : "");
}

double asDouble(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof(d));
    return d;
}
float asFloat(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

} // namespace

// Formats the arguments of a traced call; reached from translated code with the argument values
// as 64-bit words (the trace copy maps 'd' and 'f' to raw bits). Exposed for the tests.
void itcTraceCall(const itcCallDesc *call, const uint64_t *args) {
    stringVar text = traceText();
    const char *separator = "";
    for (const char *f = call->format ? call->format : ""; *f; f++) {
        uint64_t v = *args++;
        if (*f == 'c' || *f == 'o' || *f == 'p') {
            continue;
        }
        svAppendS(text, separator);
        separator = ", ";
        switch (*f) {
        case '4':
        case 'b':
            svPrintf(text, "%u", uint32_t(v));
            break;
        case '8':
            svPrintf(text, "%lu", v);
            break;
        case 'a':
            svPrintf(text, "0x%lx", v);
            break;
        case 'k':
            svPrintf(text, "0x%x", uint32_t(v));
            break;
        case 'd':
            svPrintf(text, "%g", asDouble(v));
            break;
        case 'f':
            svPrintf(text, "%g", double(asFloat(uint32_t(v))));
            break;
        case 's':
            appendString(text, v);
            break;
        default:
            ZLK_ABORT("unexpected format character '%c'", *f);
        }
    }
    announce(call->name, svString(text), false);
}

void itcTraceResult(const itcCallDesc *call, uint64_t value) {
    stringVar text = traceText();
    switch (call->resultFormat) {
    case '4':
    case '8':
    case 'b':
        svPrintf(text, "%lu", value);
        break;
    case 'a':
    case 'k':
        svPrintf(text, "0x%lx", value);
        break;
    case 'd':
        svPrintf(text, "%g", asDouble(value));
        break;
    case 'f':
        svPrintf(text, "%g", double(asFloat(uint32_t(value))));
        break;
    case 's':
        appendString(text, value);
        break;
    default:
        ZLK_ABORT("unexpected format character '%c'", call->resultFormat);
    }
    announce(call->name, svString(text), true);
}

namespace {

// Reached from translated code: the descriptor and then the traced copy of the arguments, each
// in one integer argument slot. The result word is cleared for a call with a result, as a result
// narrower than 64 bits fills only its low part.
void debugIntercept(const Operations *ops, const itcCallDesc *call, ...) {
    uint64_t args[16] = {};
    va_list ap;
    va_start(ap, call);
    size_t n = call->format ? strlen(call->format) : 0;
    for (size_t i = 0; i < n && i < 16; i++) {
        args[i] = va_arg(ap, uint64_t);
    }
    va_end(ap);
    itcTraceCall(call, args);
    if (call->resultFormat && ops->clrResult) {
        ops->clrResult();
    }
}

// Reached from translated code after a traced call with a result.
void debugResult(const Operations *ops, const itcCallDesc *call) {
    itcTraceResult(call, ops->getResult ? ops->getResult() : 0);
}

// ---------------------------------------------------------------------------------------------
// Native operations: emitted into the instruction being translated.

void nativeParProc(EmitContext &) { itcExtArgProcessor(); }
void nativeParPtr(EmitContext &, const void *p) { itcExtArgNatAddress(p); }
void nativePar(EmitContext &cx, const char *format, char result) {
    const pcIASAttrs *model = pcAttrs(cx.processor);
    if (!model->argsCB) {
        iMessage("P", "PC_NPCB", "No parameter extraction callback given for processor '%s'",
                 pcGetName(cx.processor));
        return;
    }
    const char r[2] = {result, 0};
    model->argsCB(cx.processor, reinterpret_cast<vmiInterceptCallP>(&cx), format, r);
}
// Bits of a call's result as it is kept in the intercept-result word. A float or double result
// arrives as its raw bits; an address is as wide as the data domain's addresses, taken to the
// host width that holds it.
uint32_t resultBits(vmiProcessorP processor, char result) {
    switch (result) {
    case '8':
    case 'd':
        return 64;
    case 'a':
        return pcExtMemGetAddressBits(pcGetDataDomain(processor)) > 32 ? 64 : 32;
    default:
        return 32;
    }
}

void nativeCall(EmitContext &cx, const void *function, char result, bool trace) {
    itcExtCall(function, result == 'f' ? 0x10 : result == 'd' ? 0x20 : 0);
    if (!result) {
        return;
    }
    if (trace) {
        itcExtMoveResultToCore(resultBits(cx.processor, result), PC_CORE_OFF(interceptResult));
    }
    const pcIASAttrs *model = pcAttrs(cx.processor);
    if (!model->resultCB) {
        iMessage("P", "PC_NRCB", "No result assignment callback given for processor '%s'",
                 pcGetName(cx.processor));
        return;
    }
    model->resultCB(cx.processor, reinterpret_cast<vmiInterceptCallP>(&cx), result);
}
void nativeHalt(EmitContext &) { itcExtExit(); }
void nativeFinish(EmitContext &) { itcExtFinish(); }
void nativeSync(EmitContext &) { itcExtYield(); }
void nativeIdle(EmitContext &) { itcExtIdle(); }
void nativeClrResult() {
    if (vmiProcessorP p = pcGetCurrentProcessor()) {
        pcGetProcCore(p)->interceptResult = 0;
    }
}
uint64_t nativeGetResult() {
    vmiProcessorP p = pcGetCurrentProcessor();
    return p ? pcGetProcCore(p)->interceptResult : 0;
}

const Operations nativeOps = {nativeParProc,   nativeParPtr,   nativePar,  nativeCall,
                              nativeHalt,      nativeFinish,   nativeSync, nativeIdle,
                              nativeClrResult, nativeGetResult};

// ---------------------------------------------------------------------------------------------
// Encapsulated operations: run at once on 32-bit argument words.

void push(EncapFrame &f, uint32_t word) {
    if (f.count == 7) {
        ZLK_ABORT("%s: unimplemented function arguments %u", "call", f.count + 1);
    }
    f.words[f.count++] = word;
}
void encapParProc(EmitContext &cx) { push(*cx.frame, uint32_t(uintptr_t(cx.processor))); }
void encapParPtr(EmitContext &cx, const void *p) { push(*cx.frame, uint32_t(uintptr_t(p))); }
void encapPar(EmitContext &cx, const char *format, char) {
    EncapFrame &f = *cx.frame;
    for (const char *c = format; *c; c++) {
        switch (*c) {
        case '4':
            push(f, f.source[f.sourceIndex++]);
            break;
        case '8':
            push(f, f.source[f.sourceIndex++]);
            push(f, f.source[f.sourceIndex++]);
            break;
        case 'a':
            push(f, f.source[f.sourceIndex++]);
            push(f, 0);
            break;
        default:
            ZLK_ABORT("Unrecognised format character '%c'", *c);
        }
    }
}
void encapCall(EmitContext &cx, const void *function, char, bool) {
    EncapFrame &f = *cx.frame;
    using Fn = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    const uint32_t *w = f.words;
    f.result = reinterpret_cast<Fn>(const_cast<void *>(function))(w[0], w[1], w[2], w[3], w[4],
                                                                   w[5], w[6]);
    f.count = 0;
    memset(f.words, 0, sizeof(f.words));
}
void encapHalt(EmitContext &cx) { pcExitNext(cx.processor); }
void encapFinish(EmitContext &) { pcFinishNext(0); }
void encapSync(EmitContext &cx) { pcYieldNext(cx.processor); }
void encapIdle(EmitContext &cx) { pcIdleNext(cx.processor); }

const Operations encapOps = {encapParProc, encapParPtr, encapPar,  encapCall, encapHalt,
                             encapFinish,  encapSync,   encapIdle, nullptr,   nullptr};

// ---------------------------------------------------------------------------------------------

void emitCall(EmitContext &cx, const itcCallDesc *call) {
    char r = mapFormatChar(call->resultFormat, false);
    if (cx.trace && call->format && cx.ops == &nativeOps) {
        cx.ops->parPtr(cx, cx.ops);
        cx.ops->parPtr(cx, call);
        createArgs(cx, call->format, r, true);
        cx.ops->call(cx, reinterpret_cast<const void *>(debugIntercept), 0, false);
    }
    if (call->format) {
        createArgs(cx, call->format, r, false);
        cx.ops->call(cx, call->function, r, cx.trace);
        if (cx.trace && r && cx.ops == &nativeOps) {
            cx.ops->parPtr(cx, cx.ops);
            cx.ops->parPtr(cx, call);
            cx.ops->call(cx, reinterpret_cast<const void *>(debugResult), 0, false);
        }
        return;
    }
    switch (reinterpret_cast<uintptr_t>(call->function)) {
    case ITC_CALL_EXIT:
        cx.ops->halt(cx);
        break;
    case ITC_CALL_FINISH:
        cx.ops->finish(cx);
        break;
    case ITC_CALL_YIELD:
        cx.ops->sync(cx);
        break;
    case ITC_CALL_IDLE:
        cx.ops->idle(cx);
        break;
    default:
        break;
    }
}

// Translated code keeps pointers to the intercept's name (the 'c' argument) and, when traced, to
// its call descriptor for as long as the code lives; but the name of an intercept without symbol
// is made in a reused buffer, and an intercept table rebuilds its descriptors whenever another
// program is resolved. So emitted code gets copies that last as long as the process; a copied
// descriptor without name takes the intercept's name. Emission is serialised, so the copies need
// no lock.
const char *lastingName(const char *name) {
    static std::set<std::string> names;
    return name ? names.emplace(name).first->c_str() : nullptr;
}

const itcCallDesc *lastingCopy(const itcCallDesc *call, const char *name) {
    using Key = std::tuple<char, const char *, const char *, const void *, uint32_t>;
    static std::deque<itcCallDesc> copies;
    static std::map<Key, const itcCallDesc *> byContent;
    const char *shown = call->name && *call->name ? call->name : name;
    Key key{call->resultFormat, shown, call->format, call->function, call->type};
    auto found = byContent.find(key);
    if (found != byContent.end()) {
        return found->second;
    }
    itcCallDesc &copy = copies.emplace_back(*call);
    copy.name = shown;
    byContent.emplace(key, &copy);
    return &copy;
}

} // namespace

void pcMorphInterceptNative(vmiProcessorP processor, vmiosObjectP instance, const char *name,
                            const itcCallDesc *call, bool trace) {
    name = lastingName(name);
    EmitContext cx = {processor, instance, name, nullptr, trace, &nativeOps};
    emitCall(cx, trace ? lastingCopy(call, name) : call);
}

uint32_t pcCallInterceptEncap(vmiProcessorP processor, vmiosObjectP instance, const char *name,
                              const itcCallDesc *call, const uint32_t *words) {
    EncapFrame frame = {};
    frame.source = words;
    EmitContext cx = {processor, instance, name, &frame, false, &encapOps};
    emitCall(cx, call);
    return frame.result;
}
