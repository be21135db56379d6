// Intercept tables: each instance's intercept descriptors (or a package's call descriptors)
// resolved against the program that runs into entries sorted by address, their lookup at
// translation and run time, and the overrides of the model's morph, next-PC and disassembly
// callbacks that libraries supply.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/message.h"
#include "common/pool.h"
#include "core/intercept_ext.h"
#include "core/intercept_internal.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_ext.h"
#include "core/proc_internal.h"

namespace {

itcTable *newTable(memoryAccountP account) {
    // Zeroed memory gives a table with no entries, no successor and the guard down, which the
    // functions below take as the starting state.
    return static_cast<itcTable *>(memoryCalloc(account, sizeof(itcTable), 16));
}

// The end of a library's descriptors: the first without intercept callback and call function.
const vmiosInterceptDesc *descriptors(const ossAttrs *attrs) {
    // The descriptor array lies directly behind the attributes in memory, so a library has to lay
    // out both as one object, with the array first after the ossAttrs part.
    return reinterpret_cast<const vmiosInterceptDesc *>(attrs + 1);
}
// A row with either function continues the array. A row with neither ends it, even if it names a
// symbol, so such a row in the middle would hide those after it.
bool isEnd(const vmiosInterceptDesc *d) { return !d->interceptCB && !d->callFn; }

// Null and empty strings both count as no name, in which case a descriptor's fixed address is
// used.
bool named(const char *name) { return name && *name; }

// A package row's symbol, retried without a leading underscore.
labSimLabelP lookupByName(ofdObjDescP program, const char *name, bool retry) {
    labSimLabelP label = itcExtProgramSymbolByName(program, name);
    // The exact name wins, and just one underscore is removed: for "_exit" the second try is
    // "exit", for "__exit" it is "_exit".
    if (!label && retry && name[0] == '_') {
        label = itcExtProgramSymbolByName(program, name + 1);
    }
    return label;
}

uint32_t descriptorType(const vmiosInterceptDesc *d) {
    // The base type is set for each descriptor and the flags are added to it, so an opaque
    // asynchronous one carries all three type values.
    uint32_t type = ITC_TYPE_INTERCEPT;
    if (d->flags & VMIOS_INTERCEPT_OPAQUE) {
        type |= ITC_TYPE_OPAQUE;
    }
    if (d->flags & VMIOS_INTERCEPT_ASYNC) {
        type |= ITC_TYPE_ASYNC;
    }
    return type;
}

bool contains(const std::vector<itcIntercept> &entries, uint64_t address) {
    // A linear search, because the entries are not sorted until they have all been collected. It
    // makes the first row at an address win over later ones.
    return std::any_of(entries.begin(), entries.end(),
                       [address](const itcIntercept &e) { return e.address == address; });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tables.

itcTable *itcInitIntercepts(const itcCallDesc *package, memoryAccountP account) {
    itcTable *table = newTable(account);
    // A package table has neither attributes nor instance. The override functions and
    // itcIterateInterceptAddresses test the attributes and pass over it.
    table->package = package;
    return table;
}

itcTable *itcAddIntercepts(const ossAttrs *attrs, vmiosObjectP instance, memoryAccountP account,
                           itcTable *next, const char *name, pcInterceptLibrary *library) {
    itcTable *table = newTable(account);
    // The new table goes in front of the chain and the caller must store it as the new head. Name,
    // attributes and library are kept as pointers, so they must outlive the table.
    table->next = next;
    table->attrs = attrs;
    table->instance = instance;
    table->name = name;
    table->library = library;
    return table;
}

itcTable *itcFindIntercepts(itcTable *chain, const pcInterceptLibrary *library) {
    for (itcTable *t = chain; t; t = t->next) {
        if (t->library == library) {
            return t;
        }
    }
    return nullptr;
}

static void freeEntries(memoryAccountP account, itcTable *table) {
    if (table->entries) {
        // The size is worked out from the count, so count and entries must change together.
        // Resetting both lets this run again on an empty table.
        memoryFree(account, table->entries, table->count * sizeof(itcIntercept));
    }
    table->entries = nullptr;
    table->count = 0;
}

void itcResolveIntercepts(uint64_t loadOffset, memoryAccountP account, ofdObjDescP program,
                          itcTable *table) {
    // Resolving can be repeated, for instance when the program changes. The old entries are freed
    // first, so an itcIntercept pointer obtained earlier must not be used afterwards.
    freeEntries(account, table);
    std::vector<itcIntercept> entries;
    if (table->package) {
        // A null name ends the package's rows. Rows whose symbol the program lacks are left out,
        // and without a program none is resolved.
        for (const itcCallDesc *row = table->package; row->name; row++) {
            labSimLabelP label = program ? lookupByName(program, row->name, true) : nullptr;
            if (!label) {
                continue;
            }
            // With a label at load address 0x1000 and an offset of 0x400000 the entry lies at
            // 0x401000. Two symbols at one address give one entry, that of the earlier row.
            uint64_t address = loadOffset + itcExtGetLabelLoadAddr(label);
            if (!contains(entries, address)) {
                entries.push_back({address, nullptr, *row});
            }
        }
    } else if (table->attrs) {
        for (const vmiosInterceptDesc *d = descriptors(table->attrs); !isEnd(d); d++) {
            uint64_t address = d->address;
            // A descriptor that names a symbol depends on it: if the symbol is missing the row is
            // dropped and its address field is not used instead. No second try without an
            // underscore is made here.
            if (named(d->symbol)) {
                labSimLabelP label = program ? lookupByName(program, d->symbol, false) : nullptr;
                if (!label) {
                    continue;
                }
                address = itcExtGetLabelLoadAddr(label);
            }
            // The offset is added to fixed addresses as well as to symbol addresses.
            address += loadOffset;
            if (contains(entries, address)) {
                continue;
            }
            // The values must follow the field order of itcCallDesc. The symbol may be null, which
            // itcGetInterceptName handles, and a null callFn makes itcGetCallDesc report that
            // there is no native call.
            itcCallDesc call = {d->resultFormat, d->symbol, d->format,
                                reinterpret_cast<const void *>(d->callFn), descriptorType(d)};
            entries.push_back({address, d, call});
        }
    }
    // The table then keeps a null array and a count of 0, for which itcGetInterceptByAddress finds
    // nothing.
    if (entries.empty()) {
        return;
    }
    // Lookup is a binary search, so the entries must be in ascending address order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const itcIntercept &a, const itcIntercept &b) {
                         return a.address < b.address;
                     });
    table->count = uint32_t(entries.size());
    table->entries =
        static_cast<itcIntercept *>(memoryAlloc(account, entries.size() * sizeof(itcIntercept), 16));
    std::copy(entries.begin(), entries.end(), table->entries);
}

void itcIterateInterceptAddresses(ofdObjDescP program, itcTable *table, itcAddressFn function,
                                  void *user) {
    if (!table->attrs) {
        return;
    }
    // Walks the descriptors themselves, not the resolved entries, and reports label addresses
    // without a load offset, where itcResolveIntercepts uses load addresses. The same address can
    // be reported more than once.
    for (const vmiosInterceptDesc *d = descriptors(table->attrs); !isEnd(d); d++) {
        if (named(d->symbol)) {
            labSimLabelP label = program ? itcExtProgramSymbolByName(program, d->symbol) : nullptr;
            if (label) {
                function(itcExtGetLabelAddr(label), user);
            }
        } else {
            function(d->address, user);
        }
    }
}

itcIntercept *itcGetInterceptByAddress(itcTable *table, uint64_t address) {
    itcIntercept *end = table->entries + table->count;
    // Finds the first entry not below the address, then accepts it on an exact match alone. With
    // entries at 0x100, 0x200 and 0x300, 0x200 is found, while 0x250 lands on 0x300 and gives
    // null.
    itcIntercept *found = std::lower_bound(
        table->entries, end, address,
        [](const itcIntercept &e, uint64_t a) { return e.address < a; });
    return found != end && found->address == address ? found : nullptr;
}

void itcFreeIntercepts(memoryAccountP account, itcTable *table) {
    freeEntries(account, table);
    memoryFree(account, table, sizeof(itcTable));
}

itcTable *itcGetNextTable(itcTable *table) { return table->next; }
vmiosObjectP itcGetOSSObject(itcTable *table) { return table->instance; }
uint32_t itcGetEntryCount(itcTable *table) { return table->count; }
itcIntercept *itcGetEntry(itcTable *table, uint32_t index) {
    return index < table->count ? &table->entries[index] : nullptr;
}
uint64_t itcGetInterceptAddress(const itcIntercept *entry) { return entry->address; }
vmiosInterceptFn itcGetOSSIntercept(const itcIntercept *entry) {
    // Entries from a package have no descriptor, so they have no callback and no user data, just a
    // call description.
    return entry->desc ? entry->desc->interceptCB : nullptr;
}
const itcCallDesc *itcGetCallDesc(const itcIntercept *entry) {
    // Null means that the entry has no native function to call, as with a descriptor that supplies
    // just an intercept callback.
    return entry->call.function ? &entry->call : nullptr;
}
uint32_t itcGetInterceptType(const itcIntercept *entry) { return entry->call.type; }

const char *itcGetInterceptName(const itcIntercept *entry) {
    if (named(entry->call.name)) {
        return entry->call.name;
    }
    // Unnamed entries share one static buffer, so the text must be used or copied before the next
    // unnamed entry is asked for. The longest text, 10 characters of prefix and 16 digits, fits in
    // the 32 bytes with its end.
    static char text[32];
    snprintf(text, sizeof(text), "address:0x%lx", entry->address);
    return text;
}

void *itcGetInterceptUserData(const itcIntercept *entry) {
    return entry->desc ? entry->desc->userData : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Overrides. The guard keeps a callback that re-enters the processor's morph (or next-PC or
// disassembly) from being offered the same instruction again.

vmiosInterceptFn itcOverrideMorphCB(itcTable *table, vmiProcessorP processor, uint64_t address,
                                    uint8_t delayOffset, bool first, bool trace, bool *replace,
                                    const char **name, void **userData) {
    // On this early return the output arguments are left untouched, so the caller has to
    // initialise them. The guard belongs to one table: while it is up, the other tables are still
    // asked.
    if (!table->attrs || !table->attrs->morphCB || table->guard) {
        return nullptr;
    }
    table->guard = 1;
    // The callback writes a Bool, so it gets a local one that is converted afterwards. It can ask
    // for replacement and still return no callback; the caller treats that case separately.
    Bool replaceOut = 0;
    vmiosInterceptFn cb = table->attrs->morphCB(processor, table->instance, address, delayOffset,
                                                first, trace, &replaceOut, name, userData);
    table->guard = 0;
    *replace = replaceOut != 0;
    return cb;
}

bool itcOverrideNextPCCB(itcTable *table, vmiProcessorP processor, uint64_t address,
                         uint64_t *next) {
    if (!table->attrs || !table->attrs->nextPCCB || table->guard) {
        return false;
    }
    table->guard = 1;
    Addr out = 0;
    bool given = table->attrs->nextPCCB(processor, table->instance, address, &out);
    table->guard = 0;
    // The caller's address is written just when the library supplied one, so a refusal leaves it
    // unchanged.
    if (given) {
        *next = out;
    }
    return given;
}

const char *itcOverrideDisassCB(itcTable *table, vmiProcessorP processor, uint64_t address,
                                uint32_t attrs) {
    if (!table->attrs || !table->attrs->disassCB || table->guard) {
        return nullptr;
    }
    table->guard = 1;
    const char *text = table->attrs->disassCB(processor, table->instance, address, attrs);
    table->guard = 0;
    return text;
}

// ---------------------------------------------------------------------------------------------
// Elaboration and lookup.

static void addScopedAddress(uint64_t address, void *user) {
    // The set absorbs addresses reported twice, by one table or by several.
    static_cast<pcInterceptState *>(user)->scopedAddresses.insert(address);
}

void elaborateIntercepts(vmiProcessorP processor, uint64_t address) {
    pcInterceptState *state = interceptState(processor);
    uint64_t offset = 0;
    ofdObjDescP program = itcExtProgramByAddress(processor, address, &offset);
    // A change of program or offset counts if the address lies in a program, or if the program
    // left behind has scopes. Moving from an unscoped program to an address outside known programs
    // thus keeps the present entries.
    if ((program != state->program || offset != state->loadOffset) &&
        (program || (state->program && itcExtObjDescHasScope(state->program)))) {
        state->resolved = false;
        state->program = program;
        state->loadOffset = offset;
    }
    if (!state->resolved) {
        uint64_t used = state->loadOffset;
        // The offset is dropped when itcExtMatchVA accepts the address together with the address
        // less the offset. For address 0x5000 and offset 0x1000 the pair is 0x5000 and 0x4000; on
        // a match the tables are resolved with offset 0.
        if (program && used && itcExtMatchVA(program, address, address - used)) {
            used = 0;
        }
        // Marked before the work starts, because library constructors run inside pcInitIntercepts
        // and may look up addresses, which leads back into this function.
        state->resolved = true;
        state->scopedComputed = false;
        pcInitIntercepts(processor);
        // The chain is read after pcInitIntercepts, so tables of instances made just now are
        // resolved too.
        for (itcTable *t = state->tables; t; t = t->next) {
            itcResolveIntercepts(used, ossAccount(processor), state->program, t);
        }
    }
    if (!state->scopedComputed) {
        state->scopedComputed = true;
        // Emptied first, so addresses of an earlier program do not linger. If the present program
        // has no scopes the set stays empty and pcIsScopedInterceptAddress answers false.
        state->scopedAddresses.clear();
        if (state->program && itcExtObjDescHasScope(state->program)) {
            for (itcTable *t = state->tables; t; t = t->next) {
                itcIterateInterceptAddresses(state->program, t, addScopedAddress, state);
            }
        }
    }
}

bool pcIsAddressIntercepted(vmiProcessorP processor, uint64_t address) {
    elaborateIntercepts(processor, address);
    for (itcTable *t = pcGetInterceptTables(processor); t; t = t->next) {
        itcIntercept *e = itcGetInterceptByAddress(t, address);
        // Just opaque entries count as intercepted; the other kinds do not make this function
        // answer true.
        if (e && (e->call.type & ITC_TYPE_OPAQUE)) {
            return true;
        }
    }
    return false;
}

bool pcIsScopedInterceptAddress(vmiProcessorP processor, uint64_t address) {
    pcInterceptState *state = findInterceptState(processor);
    // Answers from the set last computed and does not elaborate, so the result is as recent as the
    // last elaborateIntercepts on this processor.
    return state && state->scopedAddresses.count(address);
}

uint64_t pcEncapIntercept(vmiProcessorP processor, uint64_t address, void *arguments) {
    elaborateIntercepts(processor, address);
    itcTable *table = pcGetInterceptTables(processor);
    // The first table of the chain is the one searched; an entry in a later table does not count
    // here.
    itcIntercept *entry = table ? itcGetInterceptByAddress(table, address) : nullptr;
    if (entry) {
        return pcCallInterceptEncap(processor, table->instance, itcGetInterceptName(entry),
                                    &entry->call, static_cast<const uint32_t *>(arguments));
    }
    uint64_t offset = 0;
    // The warning names the function and the distance into it if a symbol covers the address, else
    // the bare address. The caller gets 0 in both cases.
    if (const char *symbol = itcExtSymbolAt(processor, address, &offset)) {
        iMessage("W", "PC_NEIN",
                 "Processor '%s' function interception failed for function %s+%u at address "
                 "0x%lx - return 0",
                 pcGetHierName(processor), symbol, uint32_t(offset), address);
    } else {
        iMessage("W", "PC_NEIA",
                 "Processor '%s' function interception failed for address 0x%lx - return 0",
                 pcGetHierName(processor), address);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Translation of one instruction: the intercepts of each table at the address, then the
// libraries' replacement morphs.

uint32_t pcMorphInterceptPass(vmiProcessorP processor, uint64_t pc, uint8_t delayOffset,
                              bool first, bool trace) {
    itcTable *chain = pcGetInterceptTables(processor);
    // Elaboration is done for the first instruction and just when a chain exists. It may put new
    // tables in front, so the head is fetched again.
    if (chain && first) {
        elaborateIntercepts(processor, pc);
        chain = pcGetInterceptTables(processor);
    }
    uint32_t type = 0;
    if (chain) {
        bool parallel = pcSchedRootGetParallel(pcGetSchedRoot(processor));
        bool interceptTrace = (pcGetSimAttrs(processor) & PC_SA_INTERCEPT_TRACE) != 0;
        for (itcTable *t = chain; t; t = t->next) {
            if (itcIntercept *e = itcGetInterceptByAddress(t, pc)) {
                uint32_t entryType = e->call.type;
                if (!pcIsPSE(processor)) {
                    // The asynchronous type is kept for a PSE and removed for other processors,
                    // both from the result and from what is passed to the callback.
                    entryType &= ~ITC_TYPE_ASYNC;
                }
                type |= entryType;
                const char *name = named(e->call.name) ? e->call.name : nullptr;
                // One entry may have both a callback and a native call; code for the callback is
                // then emitted first.
                if (vmiosInterceptFn cb = itcGetOSSIntercept(e)) {
                    pcExtMorphInterceptOSS(reinterpret_cast<const void *>(cb), pc, entryType,
                                           t->instance, name, itcGetInterceptUserData(e),
                                           parallel);
                }
                if (const itcCallDesc *call = itcGetCallDesc(e)) {
                    pcMorphInterceptNative(processor, t->instance, itcGetInterceptName(e), call,
                                           interceptTrace);
                }
                if (entryType & ITC_TYPE_OPAQUE) {
                    // This loop starts from the head again, so the notifiers of all instances on
                    // the processor are emitted, the intercepting library's own included, ahead of
                    // the return.
                    for (itcTable *n = chain; n; n = n->next) {
                        void *user = nullptr;
                        vmiosInterceptNotifierFn notifier =
                            n->instance ? ossGetInterceptNotifier(n->instance, &user) : nullptr;
                        if (notifier) {
                            pcExtMorphInterceptOSS(reinterpret_cast<const void *>(notifier), pc,
                                                   9, n->instance, name, user, parallel);
                        }
                    }
                    // An opaque intercept stands in for the function, so the model must supply the
                    // code that returns from it.
                    if (vmiInterceptReturnFn ret = pcAttrs(processor)->interceptReturnCB) {
                        ret(processor, pc);
                    } else {
                        iMessage("P", "PC_NNIRCB",
                                 "No opaque intercept return callback given for processor '%s'",
                                 pcGetName(processor));
                    }
                    pcExtMorphInterceptReturn(name ? name : "not by function name");
                }
            }
            // An opaque entry ends the pass: later tables are not looked at, and this table's own
            // morph callback is not asked. Since newer tables come first, the library instantiated
            // last takes precedence.
            if (type & ITC_TYPE_OPAQUE) {
                return type;
            }
            // Start and end must stay paired around the morph callback, so no return may be placed
            // between them.
            pcExtStartInstructionIntercept();
            bool replace = false;
            const char *name = nullptr;
            void *user = nullptr;
            vmiosInterceptFn cb =
                itcOverrideMorphCB(t, processor, pc, delayOffset, first,
                                   trace && !pcCoreStats.traceNull, &replace, &name, &user);
            if (cb) {
                // A callback gives 10 with replacement and 9 without; replacement with no callback
                // gives 10 and emits nothing. Values of several tables are combined, so 9 from one
                // and 10 from another make 11.
                uint32_t kind = replace ? 10 : 9;
                pcExtMorphInterceptOSS(reinterpret_cast<const void *>(cb), pc, kind, t->instance,
                                       name, user, parallel);
                type |= kind;
            } else if (replace) {
                type |= 10;
            }
            pcExtEndInstructionIntercept();
        }
        if (type) {
            return type;
        }
    }
    // Reached when no table contributed, so a scoped address is reported as 4 just if nothing else
    // applies to it.
    return pcIsScopedInterceptAddress(processor, pc) ? 4 : 0;
}

bool pcInterceptNextPC(vmiProcessorP processor, uint64_t address, uint64_t *next) {
    for (itcTable *t = pcGetInterceptTables(processor); t; t = t->next) {
        // The first table that supplies an address decides and the rest are not asked, so the
        // newest library is preferred. The tables are used as they stand, without elaboration.
        if (itcOverrideNextPCCB(t, processor, address, next)) {
            return true;
        }
    }
    return false;
}

const char *pcInterceptDisassemble(vmiProcessorP processor, uint64_t address, uint32_t attrs) {
    for (itcTable *t = pcGetInterceptTables(processor); t; t = t->next) {
        if (const char *text = itcOverrideDisassCB(t, processor, address, attrs)) {
            return text;
        }
    }
    return nullptr;
}

namespace {
// The first instance of the processor's tables whose library can step by source line.
vmiosObjectP lineStepper(vmiProcessorP processor) {
    // Begin and iterate each search afresh. They reach the same instance as long as the chain does
    // not change between them.
    for (itcTable *t = pcGetInterceptTables(processor); t; t = t->next) {
        if (t->instance && t->attrs && ossStepLineSupported(t->instance)) {
            return t->instance;
        }
    }
    return nullptr;
}
} // namespace

uint32_t pcLineStepBegin(vmiProcessorP processor, uint32_t kind, const char *file, uint32_t line) {
    vmiosObjectP object = lineStepper(processor);
    // The info lives on the stack for the duration of the call, so a library that needs it while
    // iterating must copy it. Without a stepping library the result is 0.
    vmiosStepLineInfo info = {kind, line, file};
    return object && ossStepLineBegin(processor, object, &info);
}

uint32_t pcLineStepIterate(vmiProcessorP processor, uint32_t kind, const char *file,
                           uint32_t line) {
    vmiosObjectP object = lineStepper(processor);
    vmiosStepLineInfo info = {kind, line, file};
    return object && ossStepLineIterate(processor, object, &info);
}

uint32_t pcGetStack(vmiProcessorP processor, uint64_t *frames, uint32_t maximum) {
    for (itcTable *t = pcGetInterceptTables(processor); t; t = t->next) {
        if (t->instance && t->attrs) {
            if (uint32_t n = ossGetStack(processor, t->instance, frames, maximum)) {
                // A count of 0 passes the question to the next library. A larger one is cut to the
                // array size: 20 reported frames with a maximum of 16 give 16.
                return std::min(n, maximum);
            }
        }
    }
    return 0;
}

bool pcEvaluateExpression(vmiProcessorP processor, const char *expression, stringVar result) {
    for (itcTable *t = pcGetInterceptTables(processor); t; t = t->next) {
        // Libraries are tried from newest to oldest until one succeeds; those that fail leave the
        // result string alone.
        if (t->instance && t->attrs &&
            ossEvaluateExpression(processor, t->instance, expression, result)) {
            return true;
        }
    }
    return false;
}
