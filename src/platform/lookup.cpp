// Lookup of platform objects by hierarchical name, glob and kind mask.
//
// A search of an object for a path takes the first level, walks the object's candidate lists in
// a fixed order, and either returns a matching leaf or searches a matching child for the rest
// of the path, backtracking on failure. A search that starts at a module and fails there is
// repeated from each enclosing module.
#include <cstring>
#include <string>

#include "common/message.h"
#include "common/strings.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform/nl_query.h"

namespace {

// Tells searchList what to do with a child whose name matches. The two steps that end in First
// give up after one name match, even if that child has an unwanted kind or the rest of the path
// fails below it.
enum class Step : uint8_t {
    leaf,            // returned when it is the last level and its kind is wanted
    recurse,         // searched for the rest of the path
    recurseFirst,    // the same, for the first child whose name matches only
    leafFirst,       // a leaf, for the first child whose name matches only
    eachProcRoot,    // per ProcRoot of the module, its Processors (first match)
};

typedef nlObjectP (*FirstFn)(nlObjectP object);

// One entry of a search table: how to get the head of a child list from an object, and how to
// treat the children on it.
struct Candidate {
    FirstFn first;
    Step step;
};

// Wraps a typed getter in the common FirstFn signature. The getter is a template argument, so each
// one gets its own plain function whose address fits in a constant table.
template <auto F> nlObjectP firstOf(nlObjectP object) { return F(object); }

// A lambda without captures converts to FirstFn. Its cast is unchecked, so an entry made with kind
// Bus may stand only in the table that candidatesOf returns for buses.
#define MEMBER_LIST(KIND, MEMBER)                                                                  \
    [](nlObjectP object) -> nlObjectP { return static_cast<nl##KIND##P>(object)->MEMBER; }

// Table order is priority, because search stops at the first hit: a formal hides a bus of the same
// name unless the mask rules the formal out. The procRoots list appears twice. The first entry
// finds processors directly, so a path leaves out the ProcRoot's name; the second can return only
// the ProcRoot itself, since candidatesOf has no table for going below one.
const Candidate moduleCandidates[] = {
    {firstOf<nlObjectFormalN>, Step::recurse},
    {firstOf<nlObjectFormalGroupN>, Step::leaf},
    {firstOf<nlObjectParamN>, Step::leaf},
    {firstOf<nlObjectBusPortN>, Step::recurse},
    {firstOf<nlObjectBusPortConnN>, Step::leaf},
    {firstOf<nlObjectFIFOPortN>, Step::leaf},
    {firstOf<nlObjectFIFOPortConnN>, Step::leaf},
    {firstOf<nlObjectNetPortN>, Step::leaf},
    {firstOf<nlObjectNetPortConnN>, Step::leaf},
    {firstOf<nlObjectPacketnetPortN>, Step::leaf},
    {firstOf<nlObjectPacketnetPortConnN>, Step::leaf},
    {firstOf<nlObjectExtElabN>, Step::recurse},
    {firstOf<nlObjectExtensionN>, Step::recurse},
    {MEMBER_LIST(Module, buses), Step::recurse},
    {MEMBER_LIST(Module, nets), Step::recurse},
    {MEMBER_LIST(Module, packetnets), Step::recurse},
    {MEMBER_LIST(Module, memories), Step::recurse},
    {MEMBER_LIST(Module, mmcs), Step::recurse},
    {MEMBER_LIST(Module, fifos), Step::recurse},
    {MEMBER_LIST(Module, peripherals), Step::recurse},
    {MEMBER_LIST(Module, procRoots), Step::eachProcRoot},
    {MEMBER_LIST(Module, procRoots), Step::recurseFirst},
    {MEMBER_LIST(Module, modules), Step::recurse},
    {MEMBER_LIST(Module, bridges), Step::recurse},
};

// Commands come last, so a parameter or port with the same name wins unless the mask excludes its
// kind.
const Candidate processorCandidates[] = {
    {firstOf<nlObjectFormalN>, Step::recurse},
    {firstOf<nlObjectFormalGroupN>, Step::leaf},
    {firstOf<nlObjectParamN>, Step::leaf},
    {firstOf<nlObjectBusPortN>, Step::recurse},
    {firstOf<nlObjectBusPortConnN>, Step::leaf},
    {firstOf<nlObjectFIFOPortN>, Step::leaf},
    {firstOf<nlObjectFIFOPortConnN>, Step::leaf},
    {firstOf<nlObjectNetPortN>, Step::leaf},
    {firstOf<nlObjectNetPortConnN>, Step::leaf},
    {firstOf<nlObjectExtensionN>, Step::recurse},
    {firstOf<nlObjectExtElabN>, Step::recurse},
    {firstOf<nlObjectCommandN>, Step::leaf},
};

const Candidate peripheralCandidates[] = {
    {firstOf<nlObjectFormalN>, Step::recurse},
    {firstOf<nlObjectFormalGroupN>, Step::leaf},
    {firstOf<nlObjectParamN>, Step::leaf},
    {firstOf<nlObjectBusPortN>, Step::recurse},
    {firstOf<nlObjectBusPortConnN>, Step::leaf},
    {firstOf<nlObjectExtElabN>, Step::recurse},
    {firstOf<nlObjectExtensionN>, Step::recurse},
    {firstOf<nlObjectNetPortN>, Step::leaf},
    {firstOf<nlObjectNetPortConnN>, Step::leaf},
    {firstOf<nlObjectPacketnetPortN>, Step::leaf},
    {firstOf<nlObjectPacketnetPortConnN>, Step::leaf},
};

const Candidate mmcCandidates[] = {
    {firstOf<nlObjectFormalN>, Step::recurse},
    {firstOf<nlObjectFormalGroupN>, Step::leaf},
    {firstOf<nlObjectParamN>, Step::leaf},
    {firstOf<nlObjectBusPortN>, Step::recurse},
    {firstOf<nlObjectBusPortConnN>, Step::leaf},
    {firstOf<nlObjectCommandN>, Step::leaf},
};

const Candidate memoryCandidates[] = {
    {firstOf<nlObjectFormalN>, Step::recurse},
    {firstOf<nlObjectParamN>, Step::leaf},
    {firstOf<nlObjectBusPortN>, Step::recurse},
    {firstOf<nlObjectBusPortConnN>, Step::leaf},
};

// With leafFirst, a pattern that fits several slaves considers just the first one on the list.
const Candidate busCandidates[] = {
    {firstOf<nlObjectFormalN>, Step::recurse},
    {firstOf<nlObjectFormalGroupN>, Step::leaf},
    {firstOf<nlObjectParamN>, Step::leaf},
    {MEMBER_LIST(Bus, busSlaves), Step::leafFirst},
};

const Candidate bridgeCandidates[] = {
    {firstOf<nlObjectFormalN>, Step::recurse},
    {firstOf<nlObjectParamN>, Step::leaf},
    {firstOf<nlObjectBusPortConnN>, Step::leaf},
};

// Nets and FIFOs; a packet network met in a module's search has its formal groups too.
const Candidate netCandidates[] = {
    {firstOf<nlObjectFormalN>, Step::recurse},
    {firstOf<nlObjectParamN>, Step::leaf},
};

const Candidate packetnetCandidates[] = {
    {firstOf<nlObjectFormalN>, Step::recurse},
    {firstOf<nlObjectFormalGroupN>, Step::leaf},
    {firstOf<nlObjectParamN>, Step::leaf},
};

// Commands come first here, the reverse of the processor table, so a command wins over a parameter
// of the same name.
const Candidate extElabCandidates[] = {
    {firstOf<nlObjectCommandN>, Step::leaf},
    {firstOf<nlObjectFormalN>, Step::recurse},
    {firstOf<nlObjectParamN>, Step::leaf},
};

const Candidate extensionCandidates[] = {
    {firstOf<nlObjectParamN>, Step::leaf},
};

const Candidate busPortCandidates[] = {
    {MEMBER_LIST(BusPort, mmRegisters), Step::recurseFirst},
};

const Candidate mmRegisterCandidates[] = {
    {MEMBER_LIST(MMRegister, fields), Step::leafFirst},
};

#undef MEMBER_LIST

// A half-open range over one table. Two null pointers make an empty range, over which the loop in
// search does nothing.
struct CandidateList {
    const Candidate *begin;
    const Candidate *end;
};

// Takes the length from the array type, so adding a row to a table needs no other change. The
// tables have static lifetime, which keeps the returned pointers valid.
template <size_t N> constexpr CandidateList listOf(const Candidate (&table)[N]) {
    return {table, table + N};
}

// Kinds without a table, such as ProcRoots and ports other than bus ports, get the empty range: a
// path can end at them but not pass through them. Formals have no table either, because search
// handles them before it calls this.
CandidateList candidatesOf(nlObjectP object) {
    switch (opiObjectType(object)) {
    case NL_OBJ_MODULE: return listOf(moduleCandidates);
    case NL_OBJ_PROCESSOR: return listOf(processorCandidates);
    case NL_OBJ_PERIPHERAL: return listOf(peripheralCandidates);
    case NL_OBJ_MMC: return listOf(mmcCandidates);
    case NL_OBJ_MEMORY: return listOf(memoryCandidates);
    case NL_OBJ_BUS: return listOf(busCandidates);
    case NL_OBJ_BRIDGE: return listOf(bridgeCandidates);
    case NL_OBJ_NET:
    case NL_OBJ_FIFO: return listOf(netCandidates);
    case NL_OBJ_PACKETNET: return listOf(packetnetCandidates);
    case NL_OBJ_EXTELAB: return listOf(extElabCandidates);
    case NL_OBJ_EXTENSION: return listOf(extensionCandidates);
    case NL_OBJ_BUSPORT: return listOf(busPortCandidates);
    case NL_OBJ_MMREGISTER: return listOf(mmRegisterCandidates);
    default: return {nullptr, nullptr};
    }
}

// A null pattern accepts any object that has a name. An object without a match name is refused
// whatever the pattern is.
bool nameMatches(nlObjectP object, const char *pattern) {
    const char *name = nlObjectMatchName(object);
    return name && (!pattern || strGlob(name, pattern));
}

// The object passed in is tested too, so a caller that wants the following match must pass the
// next link of the last one. A null start gives null.
nlObjectP firstMatch(nlObjectP object, const char *pattern) {
    for (; object && !nameMatches(object, pattern); object = object->next) {
    }
    return object;
}

// Declared ahead because search and searchList call each other, going one path level deeper at
// each turn.
nlObjectP search(nlObjectP object, const char *path, nlObjectTypeMask mask);

// One candidate list: the children whose name matches head, as leaves or searched further.
nlObjectP searchList(nlObjectP child, Step step, const char *head, const char *tail,
                     nlObjectTypeMask mask) {
    bool last = !tail || !*tail;
    bool firstOnly = step == Step::recurseFirst || step == Step::leafFirst;
    // Resuming from child->next after a failed match is what makes the search backtrack: if two
    // children fit a glob and the first lacks the rest of the path, the second is still tried.
    for (child = firstMatch(child, head); child; child = firstMatch(child->next, head)) {
        if (step == Step::leaf || step == Step::leafFirst) {
            // A leaf can't contain further levels, so it counts only at the end of the path and
            // only if its tag shares a bit with the mask. Otherwise the loop goes on to the next
            // name match.
            if (last && (mask & child->tag)) {
                return child;
            }
        } else if (nlObjectP found = search(child, tail, mask)) {
            return found;
        }
        // For the First steps, the child just tried decides the result for this list.
        if (firstOnly) {
            break;
        }
    }
    return nullptr;
}

// The levels below a formal are the values of an enumeration. Other formal types, or a path with
// more levels after the value name, give null.
nlObjectP searchFormal(nlFormalP formal, const char *head, const char *tail) {
    bool last = !tail || !*tail;
    return formal->type == NL_PARAM_ENUM && last ? nlEnumByName(formal, head) : nullptr;
}

nlObjectP search(nlObjectP object, const char *path, nlObjectTypeMask mask) {
    // An empty path means the object itself, which ends the recursion. This is where the kind of a
    // child reached through a recurse step is tested.
    if (!path || !*path) {
        return (mask & object->tag) ? object : nullptr;
    }
    // Drops the branch early when none of the wanted kinds can occur below this object, before a
    // string is built or a list is walked.
    if (!(mask & opiObjectCanContain(object))) {
        return nullptr;
    }
    // The string is sized by strHeadLength and then filled in place by strCpyHead, so both must be
    // given the same separator. For a/b/c the head is a, and the tail is the path that the next
    // level searches.
    std::string head(strHeadLength(path, '/'), '\0');
    const char *tail = strCpyHead(head.data(), path, '/');

    if (nlFormalP formal = nlCastFormal(object)) {
        return searchFormal(formal, head.c_str(), tail);
    }
    CandidateList candidates = candidatesOf(object);
    // The lists are tried strictly in table order, and the first one that yields an object ends
    // the search.
    for (const Candidate *c = candidates.begin; c != candidates.end; c++) {
        nlObjectP found = nullptr;
        // Each ProcRoot has its own processor list, so first match applies per ProcRoot: a pattern
        // such as cpu* may try one processor from each ProcRoot until one of them leads to a
        // result.
        if (c->step == Step::eachProcRoot) {
            for (nlObjectP procRoot = c->first(object); procRoot && !found;
                 procRoot = procRoot->next) {
                found = searchList(static_cast<nlProcRootP>(procRoot)->processors,
                                   Step::recurseFirst, head.c_str(), tail, mask);
            }
        } else {
            found = searchList(c->first(object), c->step, head.c_str(), tail, mask);
        }
        if (found) {
            return found;
        }
    }
    return nullptr;
}

// The kinds from which opiObjectByName may start. Packet networks are not among them, so their
// table serves only searches that reach them from a module above. ProcRoots are accepted but have
// no table, so from there just an empty path finds something.
bool isSearchScope(uint32_t tag) {
    switch (tag) {
    case NL_OBJ_MODULE:
    case NL_OBJ_PROCESSOR:
    case NL_OBJ_PERIPHERAL:
    case NL_OBJ_MMC:
    case NL_OBJ_MEMORY:
    case NL_OBJ_BUS:
    case NL_OBJ_BRIDGE:
    case NL_OBJ_NET:
    case NL_OBJ_FIFO:
    case NL_OBJ_EXTELAB:
    case NL_OBJ_EXTENSION:
    case NL_OBJ_BUSPORT:
    case NL_OBJ_MMREGISTER:
    case NL_OBJ_FORMAL:
    case NL_OBJ_PROCROOT:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

nlObjectP opiObjectByName(nlObjectP scope, const char *path, nlObjectTypeMask mask) {
    // A zero mask stands for every kind, and without this step the bit tests in search would
    // reject everything.
    if (!mask) {
        mask = ~0u;
    }
    if (!isSearchScope(opiObjectType(scope))) {
        return nullptr;
    }
    nlObjectP found = search(scope, path, mask);
    // Only a module scope falls back to its parents, and the innermost match wins. From module a
    // inside top, the path b/c is tried below a first and then below top, with the whole path used
    // each time.
    if (nlCastModule(scope)) {
        for (nlObjectP up = scope->parent; !found && up; up = up->parent) {
            found = search(up, path, mask);
        }
    }
    return found;
}

nlObjectP opiVoidByName(nlObjectP scope, const char *path, nlObjectTypeMask mask) {
    return opiObjectByName(scope, path, mask);
}

// Bus as K would give nlBusByName, which scans from the given object through its siblings. Passing
// the next link of an earlier result continues the scan, and a null pattern returns the first
// object that has a name.
#define NL_DEFINE_BY_NAME(K)                                                                       \
    nl##K##P nl##K##ByName(nl##K##P first, const char *pattern) {                                  \
        return static_cast<nl##K##P>(firstMatch(first, pattern));                                  \
    }
NL_NAMED_KINDS(NL_DEFINE_BY_NAME)
#undef NL_DEFINE_BY_NAME

nlProcessorP opiProcessorByName(nlModuleP module, const char *name) {
    // Names are compared with strcmp, so glob characters have no special meaning here, unlike in
    // the other lookups. The name must not be null.
    size_t length = strlen(name);
    for (nlProcRootP procRoot = nlModuleGetProcRootN(module); procRoot;
         procRoot = nlProcRootGetNext(procRoot)) {
        for (nlProcessorP processor = nlProcRootGetProcessorN(procRoot); processor;
             processor = nlProcessorGetNext(processor)) {
            const char *own = opiProcessorName(processor);
            if (!own) {
                continue;
            }
            size_t ownLength = strlen(own);
            // Accepts the full name or a trailing part that starts at a level boundary. For cpu0,
            // the name top/u1/cpu0 has length 11, so the tail starts at index 7 and index 6 holds
            // the slash: a match. For top/u1/xcpu0 the character before the tail is x, so it is
            // refused. Testing that ownLength is greater first keeps the unsigned subtraction from
            // wrapping.
            if (ownLength == length ? !strcmp(own, name)
                                    : ownLength > length && !strcmp(own + ownLength - length, name) &&
                                          (own[ownLength - length - 1] == '.' ||
                                           own[ownLength - length - 1] == '/')) {
                return processor;
            }
        }
    }
    return nullptr;
}

nlCommandP opiObjectCommandByName(nlObjectP object, const char *pattern) {
    // A ProcRoot can stand in for its processor only when it has exactly one. With none or several
    // the choice would be empty or ambiguous, so the result is null.
    if (nlProcRootP procRoot = nlCastProcRoot(object)) {
        nlProcessorP only = nlProcRootGetProcessorN(procRoot);
        if (!only || nlProcessorGetNext(only)) {
            return nullptr;
        }
        object = only;
    }
    return nlCommandByName(nlObjectCommandN(object), pattern);
}
}
