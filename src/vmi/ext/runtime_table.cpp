// The run-time function table: the library of the engine that models reach by position. An
// entry whose service is not built yet ends the run with "Abort reached" naming it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/hash_table.h"
#include "common/message.h"
#include "common/mr_mask.h"
#include "common/strings.h"
#include "common/symtab.h"
#include "debug/http_server.h"
#include "nmi/nmi_attrs.h"
#include "vmi/ext/harness_extern.h"
#include "vmi/vmi_bindings.h"
#include "vmi/vmi_ocl.h"

namespace {

// Built by including the definition list with VMI_OCL set to yield a string, so HTTPClose becomes
// "ociHTTPClose". The strings land in the order of the list while entryUnbound looks them up by
// index, so the list must stay in index order without gaps.
const char *const entryName[VMI_RUNTIME_COUNT] = {
#define VMI_OCL(index, name, kind, result, params, args) "oci" #name,
#include "vmi/vmi_ocl.def"
#undef VMI_OCL
};

// The default answer for an entry is "not bound". It has no fn member, which is why entry() may
// name fn only in its bound branch.
template <int Entry> struct ociBound { static constexpr bool bound = false; };

// Specialises ociBound for one entry. Storing the function in a pointer of the entry's declared
// type makes the compiler reject an implementation whose signature differs from the list. Binding
// the same name twice is a redefinition and fails to compile as well.
#define OCI_BIND(name, function)                                                                   \
    template <> struct ociBound<VMI_OCI_##name> {                                                  \
        static constexpr bool bound = true;                                                        \
        static constexpr vmiOciFn_##name *fn = function;                                           \
    };

// Declared as not returning, so the stubs below can have any result type without producing a
// value.
[[noreturn]] void entryUnbound(int entry) { ZLK_ABORT("%s", entryName[entry]); }

// Left undefined on purpose of matching: the two specialisations take the entry's function type
// apart into its result and arguments.
template <int Entry, typename F> struct ociUnbound;
// Each unbound entry gets a stub of its own with the entry's exact signature. The index is part of
// the template, so the stub can name the entry although the caller passes nothing that identifies
// it.
template <int Entry, typename R, typename... A> struct ociUnbound<Entry, R(A...)> {
    [[noreturn]] static R call(A...) { entryUnbound(Entry); }
};
// A function type with a trailing ellipsis is a different type from one without, so entries such
// as HTTPPrintf need this second form. The variable arguments are never read.
template <int Entry, typename R, typename... A> struct ociUnbound<Entry, R(A..., ...)> {
    [[noreturn]] static R call(A..., ...) { entryUnbound(Entry); }
};

// Picks the table's pointer for one entry at compile time. The choice must be "if constexpr": with
// a plain "if" the unbound case would still have to compile ociBound<Entry>::fn, which doesn't
// exist there.
template <int Entry, typename F> vmiRunTimeFn entry() {
    if constexpr (ociBound<Entry>::bound) {
        // The cast erases the signature so that all entries fit in one array. A caller has to
        // convert the pointer back to the entry's own type before calling it.
        return reinterpret_cast<vmiRunTimeFn>(ociBound<Entry>::fn);
    } else {
        return reinterpret_cast<vmiRunTimeFn>(&ociUnbound<Entry, F>::call);
    }
}

// These helpers only relabel a pointer between the model interface's opaque type and the
// foundation's type. Nothing is copied or allocated, and null stays null.
stringVar sv(vmiStringP s) { return reinterpret_cast<stringVar>(s); }
hash64TableP h64(vmiHash64TableP t) { return reinterpret_cast<hash64TableP>(t); }
hash64EntryP h64(vmiHash64EntryP e) { return reinterpret_cast<hash64EntryP>(e); }
// The way back, for entries returned to the model. Overloading on the argument type keeps a table
// from being passed where an entry is meant.
vmiHash64EntryP vmi(hash64EntryP e) { return reinterpret_cast<vmiHash64EntryP>(e); }
symbolTableP st(vmiSymbolTableP t) { return reinterpret_cast<symbolTableP>(t); }
symbolEntryP st(vmiSymbolEntryP e) { return reinterpret_cast<symbolEntryP>(e); }
vmiSymbolEntryP vmi(symbolEntryP e) { return reinterpret_cast<vmiSymbolEntryP>(e); }

// Growable strings: a new one is one of the foundation's temporaries.
void svAppendCEntry(vmiStringP s, char c) { svAppendC(sv(s), c); }
void svAppendSEntry(vmiStringP s, const char *text) { svAppendS(sv(s), text); }
Uns32 svLenEntry(vmiStringP s) { return svLen(sv(s)); }
vmiStringP svNewEntry(void) { return reinterpret_cast<vmiStringP>(svTemp()); }
char svPopEntry(vmiStringP s) { return svPop(sv(s)); }
// The variable arguments can't be passed on as they are, so they go as a va_list. The result is
// held in a local because va_end must run before the return.
Int32 svPrintfEntry(vmiStringP s, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int written = svVPrintf(sv(s), format, ap);
    va_end(ap);
    return written;
}
const char *svStringEntry(vmiStringP s) { return svString(sv(s)); }
void svTruncateEntry(vmiStringP s, Uns32 length) { svTruncate(sv(s), length); }

// Tables of 64-bit keys and symbol tables, created in the account for models' tables.
vmiHash64EntryP hash64AddEntry(vmiHash64TableP t, Uns64 key, void *value) {
    return vmi(hash64Add(h64(t), key, value));
}
vmiHash64EntryP hash64FindEntry(vmiHash64TableP t, Uns64 key) {
    return vmi(hash64Find(h64(t), key));
}
// No value is passed, unlike in symbolFindAddEntry, so the model stores one through hash64SetEntry
// on the entry it gets back.
vmiHash64EntryP hash64FindAddEntry(vmiHash64TableP t, Uns64 key) {
    return vmi(hash64FindAdd(h64(t), key));
}
void hash64FindAllEntry(vmiHash64TableP t, vmiHash64IterFn callback, void *user) {
    // The foundation takes the user pointer before the callback here, but after it in
    // symbolFindAll. The callback is cast and not wrapped, so the model's callback type must keep
    // the same argument layout as hash64CallbackFn.
    hash64FindAll(h64(t), user, reinterpret_cast<hash64CallbackFn>(callback));
}
Bool hash64RemoveEntry(vmiHash64TableP t, Uns64 key) { return hash64Remove(h64(t), key); }
void hash64SetEntry(vmiHash64EntryP e, void *value) { hash64SetValue(h64(e), value); }
vmiHash64TableP hash64CreateEntry(void) {
    return reinterpret_cast<vmiHash64TableP>(hash64TableCreate(oclAccount()));
}
void hash64DestroyEntry(vmiHash64TableP t) { hash64TableDelete(h64(t)); }
void *hash64ValueEntry(vmiHash64EntryP e) { return hash64GetValue(h64(e)); }

vmiSymbolEntryP symbolAddEntry(vmiSymbolTableP t, const char *name, void *value) {
    return vmi(symbolAdd(st(t), name, value));
}
vmiSymbolEntryP symbolFindEntry(vmiSymbolTableP t, const char *name) {
    return vmi(symbolFind(st(t), name));
}
vmiSymbolEntryP symbolFindAddEntry(vmiSymbolTableP t, const char *name, void *value) {
    return vmi(symbolFindAdd(st(t), name, value));
}
void symbolFindAllEntry(vmiSymbolTableP t, vmiSymbolIterFn callback, void *user) {
    symbolFindAll(st(t), reinterpret_cast<symbolCallbackFn>(callback), user);
}
// Same traversal arguments as symbolFindAllEntry, but the sorted walk has a result, which goes to
// the model unchanged.
Int32 symbolFindAllSortedEntry(vmiSymbolTableP t, vmiSymbolIterFn callback, void *user) {
    return symbolFindAllSorted(st(t), reinterpret_cast<symbolCallbackFn>(callback), user);
}
const char *symbolNameEntry(vmiSymbolEntryP e) { return symbolName(st(e)); }
Bool symbolRemoveEntry(vmiSymbolTableP t, const char *name) { return symbolRemove(st(t), name); }
void symbolSetEntry(vmiSymbolEntryP e, void *value) { symbolSet(st(e), value); }
vmiSymbolTableP symbolCreateEntry(void) {
    return reinterpret_cast<vmiSymbolTableP>(symbolTableCreate(oclAccount()));
}
void symbolDestroyEntry(vmiSymbolTableP t) { symbolTableDestroy(st(t)); }
void *symbolValueEntry(vmiSymbolEntryP e) { return symbolValue(st(e)); }

// Instruction attributes: the translator's queries under the model interface's opaque types.
nmiInstructionAttrs *ia(octiaAttrP a) { return reinterpret_cast<nmiInstructionAttrs *>(a); }
// One overload for each opaque type, so every query below unwraps its argument with ia() and the
// handle's type selects the right structure. A new handle type needs a pair, ia() and oc().
nmiFetchRecord *ia(octiaFetchRecordP f) { return reinterpret_cast<nmiFetchRecord *>(f); }
nmiMemAccess *ia(octiaMemAccessP m) { return reinterpret_cast<nmiMemAccess *>(m); }
nmiNextPC *ia(octiaNextPCP n) { return reinterpret_cast<nmiNextPC *>(n); }
mrRange *ia(octiaAddrRangeP r) { return reinterpret_cast<mrRange *>(r); }
nmiRegList *ia(octiaRegListP l) { return reinterpret_cast<nmiRegList *>(l); }
nmiAddrExp *ia(octiaAddrExpP e) { return reinterpret_cast<nmiAddrExp *>(e); }
// The reverse of ia(), applied to pointers handed to the model. Null passes through unchanged, so
// a null result of a translator query reaches the model as null.
octiaFetchRecordP oc(nmiFetchRecord *f) { return reinterpret_cast<octiaFetchRecordP>(f); }
octiaMemAccessP oc(nmiMemAccess *m) { return reinterpret_cast<octiaMemAccessP>(m); }
octiaNextPCP oc(nmiNextPC *n) { return reinterpret_cast<octiaNextPCP>(n); }
octiaAddrRangeP oc(mrRange *r) { return reinterpret_cast<octiaAddrRangeP>(r); }
octiaRegListP oc(nmiRegList *l) { return reinterpret_cast<octiaRegListP>(l); }
octiaAddrExpP oc(nmiAddrExp *e) { return reinterpret_cast<octiaAddrExpP>(e); }

// The value of an expression now, 0 when a part of it is unknown.
Uns64 iaEvaluate(octiaAddrExpP e, vmiProcessorP processor) {
    // Room for 512 bits, cleared beforehand so that bytes the evaluator doesn't write read as
    // zero.
    uint8_t value[64] = {};
    // The order matters: null is ruled out before bits is read, and the width is checked before
    // the evaluator is given the buffer. An expression of 512 bits is accepted, one of 520 gives
    // 0.
    if (!e || ia(e)->bits > 8 * sizeof value ||
        !nmiEvaluateAddrExpProcessor(processor, ia(e), value)) {
        // A caller can't tell this 0 from an expression whose value really is 0.
        return 0;
    }
    Uns64 result;
    // Only the first 8 bytes are returned, so a 128-bit value loses the rest. On a little-endian
    // host, a 16-bit value stored as bytes 34 12 comes out as 0x1234 because the other bytes are
    // still zero. Copying avoids reading a byte array through a wider pointer.
    memcpy(&result, value, sizeof result);
    return result;
}
// The condition is evaluated for the processor of the attributes.
Bool iaEvaluateInstructionCondition(octiaAttrP a, vmiProcessorP) {
    return nmiEvaluateInstructionCondition(ia(a));
}
void iaFreeAttrs(octiaAttrP a) { nmiFreeInstructionAttrs(ia(a)); }
void *iaGetAttrsUserData(octiaAttrP a) { return nmiGetInstructionAttrsUserData(ia(a)); }
const Uns8 *iaGetFetchRecordBytes(octiaFetchRecordP f) { return nmiGetFetchRecordBytes(ia(f)); }
Addr iaGetFetchRecordHigh(octiaFetchRecordP f) { return nmiGetFetchRecordHigh(ia(f)); }
Addr iaGetFetchRecordLow(octiaFetchRecordP f) { return nmiGetFetchRecordLow(ia(f)); }
void *iaGetFetchRecordUserData(octiaFetchRecordP f) { return nmiGetFetchRecordUserData(ia(f)); }
// The iaGetFirst... functions start a walk and the matching iaGetNext... functions continue it
// from the element last returned.
octiaFetchRecordP iaGetFirstFetchRecord(octiaAttrP a) { return oc(nmiGetFirstFetchRecord(ia(a))); }
octiaMemAccessP iaGetFirstMemAccess(octiaAttrP a) { return oc(nmiGetFirstMemAccess(ia(a))); }
octiaNextPCP iaGetFirstNextPC(octiaAttrP a) { return oc(nmiGetFirstNextPC(ia(a))); }
octiaAddrRangeP iaGetFirstReadRange(octiaAttrP a) { return oc(nmiGetFirstReadRange(ia(a))); }
octiaRegListP iaGetFirstReadReg(octiaAttrP a) { return oc(nmiGetFirstReadReg(ia(a))); }
octiaAddrRangeP iaGetFirstWrittenRange(octiaAttrP a) { return oc(nmiGetFirstWrittenRange(ia(a))); }
octiaRegListP iaGetFirstWrittenReg(octiaAttrP a) { return oc(nmiGetFirstWrittenReg(ia(a))); }
vmiInstructionClass iaGetInstructionClass(octiaAttrP a) { return nmiGetInstructionClass(ia(a)); }
vmiInstructionCondition iaGetInstructionCondition(octiaAttrP a) {
    return nmiGetInstructionCondition(ia(a));
}
octiaAddrExpP iaGetMemAccessAddrExp(octiaMemAccessP m) { return oc(nmiGetMemAccessAddrExp(ia(m))); }
memDomainP iaGetMemAccessDomain(octiaMemAccessP m) {
    return reinterpret_cast<memDomainP>(nmiGetMemAccessDomain(ia(m)));
}
// Yields an ordinary register list, so it is walked with iaGetRegListNext and read with
// iaGetRegListReg, just like the lists of read and written registers.
octiaRegListP iaGetMemAccessFirstDepend(octiaMemAccessP m) {
    return oc(nmiGetMemAccessFirstDepend(ia(m)));
}
Uns32 iaGetMemAccessMemBits(octiaMemAccessP m) { return nmiGetMemAccessMemBits(ia(m)); }
// What the model sees as the access type is the answer of nmiGetMemAccessLoad, converted to an
// unsigned number.
Uns32 iaGetMemAccessType(octiaMemAccessP m) { return nmiGetMemAccessLoad(ia(m)); }
void *iaGetMemAccessUserData(octiaMemAccessP m) { return nmiGetMemAccessUserData(ia(m)); }
octiaFetchRecordP iaGetNextFetchRecord(octiaFetchRecordP f) { return oc(nmiGetNextFetchRecord(ia(f))); }
octiaMemAccessP iaGetNextMemAccess(octiaMemAccessP m) { return oc(nmiGetNextMemAccess(ia(m))); }
octiaNextPCP iaGetNextNextPC(octiaNextPCP n) { return oc(nmiGetNextNextPC(ia(n))); }
octiaAddrExpP iaGetNextPCAddrExp(octiaNextPCP n) { return oc(nmiGetNextPCAddrExp(ia(n))); }
Uns32 iaGetNextPCDS(octiaNextPCP n) { return nmiGetNextPCDS(ia(n)); }
vmiJumpHint iaGetNextPCHint(octiaNextPCP n) { return nmiGetNextPCHint(ia(n)); }
Addr iaGetNextPCOffset(octiaNextPCP n) { return (Addr)nmiGetNextPCOffset(ia(n)); }
void *iaGetNextPCUserData(octiaNextPCP n) { return nmiGetNextPCUserData(ia(n)); }
Addr iaGetRangeHigh(octiaAddrRangeP r) { return (Addr)mrGetHigh(ia(r)); }
Addr iaGetRangeLow(octiaAddrRangeP r) { return (Addr)mrGetLow(ia(r)); }
// Serves both the read and the written ranges, as both start functions return the same range type.
octiaAddrRangeP iaGetRangeNext(octiaAddrRangeP r) { return oc(mrGetNext(ia(r))); }
octiaRegListP iaGetRegListNext(octiaRegListP l) { return oc(nmiGetRegListNext(ia(l))); }
vmiRegInfoCP iaGetRegListReg(octiaRegListP l) { return nmiGetRegListReg(ia(l)); }
void *iaGetRegListUserData(octiaRegListP l) { return nmiGetRegListUserData(ia(l)); }
void iaPrintAttrs(octiaAttrP a) { nmiPrintInstructionAttrs(ia(a)); }
// The setters and getters of user data pass an untyped pointer straight through, so the model must
// read it back as the type it stored.
void iaSetAttrsUserData(octiaAttrP a, void *u) { nmiSetInstructionAttrsUserData(ia(a), u); }
void iaSetFetchRecordUserData(octiaFetchRecordP f, void *u) { nmiSetFetchRecordUserData(ia(f), u); }
void iaSetMemAccessUserData(octiaMemAccessP m, void *u) { nmiSetMemAccessUserData(ia(m), u); }
void iaSetNextPCUserData(octiaNextPCP n, void *u) { nmiSetNextPCUserData(ia(n), u); }
void iaSetRegListUserData(octiaRegListP l, void *u) { nmiSetRegListUserData(ia(l), u); }

// HTTP replies of intercept libraries' channels.
HTTPChannelP channel(vmiHTTPChannelP c) { return c; }
// Formats in two passes, first to measure and then to write, so the text can have any length. The
// argument list is used up on return; calling va_end on it remains the caller's job.
std::string formatted(const char *format, va_list ap) {
    va_list copy;
    // Measuring consumes an argument list, so it works on a copy and leaves ap intact for the
    // second pass.
    va_copy(copy, ap);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // vsnprintf returns the length without the terminator, or a negative number on an error, which
    // gives an empty string here just as length 0 does.
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0) {
        // The extra 1 leaves room for the terminator, which falls on the string's own closing
        // null. For "r%d" with 12 the length is 3 and the limit 4; a limit of 3 would lose the
        // last digit.
        vsnprintf(text.data(), text.size() + 1, format, ap);
    }
    return text;
}
// Names and values go into JSON strings: quotes, backslashes and control characters are escaped.
std::string jsonEscaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            // The character is kept behind a backslash, so the three characters a"b become the
            // four characters a\"b.
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            // Going through unsigned char, here and in the test above, keeps bytes from 0x80 up
            // from turning negative where char is signed. Otherwise they would count as control
            // characters.
            snprintf(escape, sizeof escape, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
            out += escape;
        } else {
            // Bytes from 0x80 up are copied as they are, which leaves UTF-8 sequences whole.
            out.push_back(c);
        }
    }
    return out;
}
void httpAppendEntry(vmiHTTPChannelP c, const char *text) { HTTPAppendBuffer(channel(c), text); }
void httpCloseEntry(vmiHTTPChannelP c) { HTTPClose(channel(c)); }
void httpSendEntry(vmiHTTPChannelP c) { HTTPSend(channel(c)); }
// The count is how many characters to drop from the end, not the length to keep, as
// httpElementCloseEntry relies on when it removes one comma.
void httpTruncateEntry(vmiHTTPChannelP c, Uns32 count) { HTTPTruncateBuffer(channel(c), count); }
// The text is complete before it is appended, so a percent sign in an argument isn't interpreted
// again. No JSON escaping takes place here, unlike in httpKeyPrintfEntry.
void httpVPrintfEntry(vmiHTTPChannelP c, const char *format, va_list ap) {
    HTTPAppendBuffer(channel(c), formatted(format, ap).c_str());
}
void httpPrintfEntry(vmiHTTPChannelP c, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    httpVPrintfEntry(c, format, ap);
    va_end(ap);
}
// Appends one object with a name and a formatted value. Name pc with format "%d" and 16 gives
// {"idname": "pc","idvalue": "16"}, including the comma, which separates it from the next object
// and is removed by httpElementCloseEntry after the last.
void httpKeyPrintfEntry(vmiHTTPChannelP c, const char *name, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // Formatting comes before escaping, so quotes brought in by the arguments are escaped as well.
    std::string value = formatted(format, ap);
    va_end(ap);
    std::string text = "{\"idname\": \"" + jsonEscaped(name ? name : "") + "\"," +
                       "\"idvalue\": \"" + jsonEscaped(value) + "\"},";
    HTTPAppendBuffer(channel(c), text.c_str());
}
// Opens an object holding one array: the name regs gives {"regs":[ and the objects of
// httpKeyPrintfEntry then follow. Each open needs its httpElementCloseEntry, which supplies both
// closing brackets. A null name counts as empty.
void httpElementOpenEntry(vmiHTTPChannelP c, const char *name) {
    std::string text = "{\"" + jsonEscaped(name ? name : "") + "\":[";
    HTTPAppendBuffer(channel(c), text.c_str());
}
// The last element's trailing comma goes before the array is closed.
void httpElementCloseEntry(vmiHTTPChannelP c) {
    // Expects the buffer to end in the comma left by the last httpKeyPrintfEntry, since whatever
    // character is last gets dropped.
    HTTPTruncateBuffer(channel(c), 1);
    HTTPAppendBuffer(channel(c), "] }");
}

// The bindings have to stand after the functions they name and before the two tables below, which
// instantiate ociBound for every entry. An entry left out here still compiles and gets the
// aborting stub.
OCI_BIND(HTTPAppendBuffer, httpAppendEntry)
OCI_BIND(HTTPClose, httpCloseEntry)
OCI_BIND(HTTPElementClose, httpElementCloseEntry)
OCI_BIND(HTTPElementOpen, httpElementOpenEntry)
OCI_BIND(HTTPKeyPrintf, httpKeyPrintfEntry)
OCI_BIND(HTTPPrintf, httpPrintfEntry)
OCI_BIND(HTTPSend, httpSendEntry)
OCI_BIND(HTTPTruncateBuffer, httpTruncateEntry)
OCI_BIND(HTTPVPrintf, httpVPrintfEntry)
OCI_BIND(iaEvaluate, iaEvaluate)
OCI_BIND(iaEvaluateInstructionCondition, iaEvaluateInstructionCondition)
OCI_BIND(iaFreeAttrs, iaFreeAttrs)
OCI_BIND(iaGetAttrsUserData, iaGetAttrsUserData)
OCI_BIND(iaGetFetchRecordBytes, iaGetFetchRecordBytes)
OCI_BIND(iaGetFetchRecordHigh, iaGetFetchRecordHigh)
OCI_BIND(iaGetFetchRecordLow, iaGetFetchRecordLow)
OCI_BIND(iaGetFetchRecordUserData, iaGetFetchRecordUserData)
OCI_BIND(iaGetFirstFetchRecord, iaGetFirstFetchRecord)
OCI_BIND(iaGetFirstMemAccess, iaGetFirstMemAccess)
OCI_BIND(iaGetFirstNextPC, iaGetFirstNextPC)
OCI_BIND(iaGetFirstReadRange, iaGetFirstReadRange)
OCI_BIND(iaGetFirstReadReg, iaGetFirstReadReg)
OCI_BIND(iaGetFirstWrittenRange, iaGetFirstWrittenRange)
OCI_BIND(iaGetFirstWrittenReg, iaGetFirstWrittenReg)
OCI_BIND(iaGetInstructionClass, iaGetInstructionClass)
OCI_BIND(iaGetInstructionCondition, iaGetInstructionCondition)
OCI_BIND(iaGetMemAccessAddrExp, iaGetMemAccessAddrExp)
OCI_BIND(iaGetMemAccessDomain, iaGetMemAccessDomain)
OCI_BIND(iaGetMemAccessFirstDepend, iaGetMemAccessFirstDepend)
OCI_BIND(iaGetMemAccessMemBits, iaGetMemAccessMemBits)
OCI_BIND(iaGetMemAccessType, iaGetMemAccessType)
OCI_BIND(iaGetMemAccessUserData, iaGetMemAccessUserData)
OCI_BIND(iaGetNextFetchRecord, iaGetNextFetchRecord)
OCI_BIND(iaGetNextMemAccess, iaGetNextMemAccess)
OCI_BIND(iaGetNextNextPC, iaGetNextNextPC)
OCI_BIND(iaGetNextPCAddrExp, iaGetNextPCAddrExp)
OCI_BIND(iaGetNextPCDS, iaGetNextPCDS)
OCI_BIND(iaGetNextPCHint, iaGetNextPCHint)
OCI_BIND(iaGetNextPCOffset, iaGetNextPCOffset)
OCI_BIND(iaGetNextPCUserData, iaGetNextPCUserData)
OCI_BIND(iaGetRangeHigh, iaGetRangeHigh)
OCI_BIND(iaGetRangeLow, iaGetRangeLow)
OCI_BIND(iaGetRangeNext, iaGetRangeNext)
OCI_BIND(iaGetRegListNext, iaGetRegListNext)
OCI_BIND(iaGetRegListReg, iaGetRegListReg)
OCI_BIND(iaGetRegListUserData, iaGetRegListUserData)
OCI_BIND(iaPrintAttrs, iaPrintAttrs)
OCI_BIND(iaSetAttrsUserData, iaSetAttrsUserData)
OCI_BIND(iaSetFetchRecordUserData, iaSetFetchRecordUserData)
OCI_BIND(iaSetMemAccessUserData, iaSetMemAccessUserData)
OCI_BIND(iaSetNextPCUserData, iaSetNextPCUserData)
OCI_BIND(iaSetRegListUserData, iaSetRegListUserData)
OCI_BIND(SVappendC, svAppendCEntry)
OCI_BIND(SVappendS, svAppendSEntry)
OCI_BIND(SVlen, svLenEntry)
OCI_BIND(SVnew, svNewEntry)
OCI_BIND(SVpop, svPopEntry)
OCI_BIND(SVprintf, svPrintfEntry)
OCI_BIND(SVstring, svStringEntry)
OCI_BIND(SVtruncate, svTruncateEntry)
OCI_BIND(Hash64Add, hash64AddEntry)
OCI_BIND(Hash64Find, hash64FindEntry)
OCI_BIND(Hash64FindAdd, hash64FindAddEntry)
OCI_BIND(Hash64FindAll, hash64FindAllEntry)
OCI_BIND(Hash64Remove, hash64RemoveEntry)
OCI_BIND(Hash64Set, hash64SetEntry)
OCI_BIND(Hash64TableCreate, hash64CreateEntry)
OCI_BIND(Hash64TableDestroy, hash64DestroyEntry)
OCI_BIND(Hash64Value, hash64ValueEntry)
OCI_BIND(SymbolAdd, symbolAddEntry)
OCI_BIND(SymbolFind, symbolFindEntry)
OCI_BIND(SymbolFindAdd, symbolFindAddEntry)
OCI_BIND(SymbolFindAll, symbolFindAllEntry)
OCI_BIND(SymbolFindAllSorted, symbolFindAllSortedEntry)
OCI_BIND(SymbolName, symbolNameEntry)
OCI_BIND(SymbolRemove, symbolRemoveEntry)
OCI_BIND(SymbolSet, symbolSetEntry)
OCI_BIND(SymbolTableCreate, symbolCreateEntry)
OCI_BIND(SymbolTableDestroy, symbolDestroyEntry)
OCI_BIND(SymbolValue, symbolValueEntry)

} // namespace

// Models reach entries by position, so reordering the definition list changes which function they
// call. Unbound entries hold a stub and not null; the only null is the extra last element, which
// closes the table.
const vmiRunTimeFn harRunTimeTable[VMI_RUNTIME_COUNT + 1] = {
#define VMI_OCL(index, name, kind, result, params, args) entry<index, vmiOciFn_##name>(),
#include "vmi/vmi_ocl.def"
#undef VMI_OCL
    nullptr,
};

// Runs parallel to harRunTimeTable, so one index serves both, but it has no closing element. As an
// unbound entry isn't null in the table, this is the way to learn beforehand that calling it would
// end the run.
const bool harRunTimeEntryBound[VMI_RUNTIME_COUNT] = {
#define VMI_OCL(index, name, kind, result, params, args) ociBound<index>::bound,
#include "vmi/vmi_ocl.def"
#undef VMI_OCL
};
