// The run-time function table: the library of the engine that models reach by position. An
// entry whose service is not built yet ends the run with "Abort reached" naming it.
#include <cstdarg>

#include "common/hash_table.h"
#include "common/message.h"
#include "common/strings.h"
#include "common/symtab.h"
#include "vmi/ext/harness_extern.h"
#include "vmi/vmi_bindings.h"
#include "vmi/vmi_ocl.h"

namespace {

const char *const entryName[VMI_RUNTIME_COUNT] = {
#define VMI_OCL(index, name, kind, result, params, args) "oci" #name,
#include "vmi/vmi_ocl.def"
#undef VMI_OCL
};

template <int Entry> struct ociBound { static constexpr bool bound = false; };

#define OCI_BIND(name, function)                                                                   \
    template <> struct ociBound<VMI_OCI_##name> {                                                  \
        static constexpr bool bound = true;                                                        \
        static constexpr vmiOciFn_##name *fn = function;                                           \
    };

[[noreturn]] void entryUnbound(int entry) { ZLK_ABORT("%s", entryName[entry]); }

template <int Entry, typename F> struct ociUnbound;
template <int Entry, typename R, typename... A> struct ociUnbound<Entry, R(A...)> {
    [[noreturn]] static R call(A...) { entryUnbound(Entry); }
};
template <int Entry, typename R, typename... A> struct ociUnbound<Entry, R(A..., ...)> {
    [[noreturn]] static R call(A..., ...) { entryUnbound(Entry); }
};

template <int Entry, typename F> vmiRunTimeFn entry() {
    if constexpr (ociBound<Entry>::bound) {
        return reinterpret_cast<vmiRunTimeFn>(ociBound<Entry>::fn);
    } else {
        return reinterpret_cast<vmiRunTimeFn>(&ociUnbound<Entry, F>::call);
    }
}

stringVar sv(vmiStringP s) { return reinterpret_cast<stringVar>(s); }
hash64TableP h64(vmiHash64TableP t) { return reinterpret_cast<hash64TableP>(t); }
hash64EntryP h64(vmiHash64EntryP e) { return reinterpret_cast<hash64EntryP>(e); }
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
vmiHash64EntryP hash64FindAddEntry(vmiHash64TableP t, Uns64 key) {
    return vmi(hash64FindAdd(h64(t), key));
}
void hash64FindAllEntry(vmiHash64TableP t, vmiHash64IterFn callback, void *user) {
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

const vmiRunTimeFn harRunTimeTable[VMI_RUNTIME_COUNT + 1] = {
#define VMI_OCL(index, name, kind, result, params, args) entry<index, vmiOciFn_##name>(),
#include "vmi/vmi_ocl.def"
#undef VMI_OCL
    nullptr,
};
