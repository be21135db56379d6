// The model information of a peripheral program: the record modelAttrs that the program exports,
// laid out by its compiler for its pointer size, with iterator functions that list its formals
// and ports. The engine reads it from the program's memory into the object model and writes the
// peripheral's parameter values back into the program's variables.
#include <cstring>

#include "common/file_util.h"
#include "common/message.h"
#include "common/strings.h"
#include "pse/pse_ext.h"
#include "pse/pse_info.h"
#include "pse/pse_internal.h"
#include "vmi/ext/pse_extern.h"

namespace {

// Reads a peripheral program's description of itself out of its memory, declares it to the object
// model, and writes parameter values back. Two offset tables, for 4-byte and 8-byte pointers,
// drive one set of templates: each copies modelAttrs into a Record and picks from it the list
// iterators, strings or callbacks it needs. Lists are walked by calling the iterators inside the
// program. pseSetSizedFuns has to run before the public functions at the end, because they
// dispatch through the table row it stores in the base header. A program that has no modelAttrs
// symbol is accepted and simply yields nothing, false or 0.
constexpr const char *INTERFACE_VERSION = "2.5";

// Byte offsets of the fields the engine reads, for one pointer size.
struct Layout {
    // Pointer size of the program in bytes; Record::ptr picks a 4-byte or 8-byte read by it.
    uint32_t ptr;
    // The two tables below fill all these groups by position, so a member added or moved here
    // needs the same change in both tables. In each group, size is the number of bytes copied from
    // the program for one record.
    struct {
        uint32_t size, visibility, releaseStatus, saveRestore, noRecursive, busPorts, netPorts,
            packetnetPorts, fifoInputs, fifoOutputs, formals, saveCB, restoreCB, docCB, vendor,
            library, name, version, semihost, further;
    } attrs;
    // Several offsets overlap because the meaning of the bytes after the default depends on the
    // type. In layout32, offset 20 is min32 for a 32-bit formal and stringBytes for a string, and
    // offset 24 is max32 or min64. Read only the members that suit the type.
    struct {
        uint32_t size, type, description, dflt, min32, max32, stringBytes, min64, max64,
            variable;
    } formal;
    // The name is at offset 0 and so has no member; a null name ends the array.
    struct {
        uint32_t size, description, value;
    } enumValue;
    // Here the name is not the first field, unlike in the other lists: it lies at offset 8 in both
    // layouts, behind eight bytes that are passed on as one value.
    struct {
        uint32_t size, name, type, defaultBits, minBits, maxBits, description, mustConnect,
            dynamic;
    } bus;
    struct {
        uint32_t size, type, description, handle, callback, mustConnect, userData;
    } net;
    struct {
        uint32_t size, description, handle, sharedData, sharedBytes, callback, mustConnect,
            userData;
    } packetnet;
    struct {
        uint32_t size, description, handle, mustConnect, width;
    } fifo;
};

// Offsets for 4-byte pointers. The 8-byte default of a formal starts at 16, so its 64-bit bounds
// follow at 24 and 32 and the variable's address at 40, in a record of 48 bytes.
constexpr Layout layout32 = {
    4,
    {84, 8, 12, 16, 17, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76},
    {48, 4, 8, 16, 20, 24, 20, 24, 32, 40},
    {16, 4, 8},
    {40, 8, 12, 16, 20, 24, 28, 36, 37},
    {32, 4, 8, 16, 20, 24, 28},
    {36, 4, 12, 16, 20, 24, 28, 32},
    {24, 4, 12, 16, 20},
};

// Offsets for 8-byte pointers, where name and description alone take twice the room. A formal's
// default moves to 32, its 64-bit bounds to 40 and 48, and the variable's address to 56, in a
// record of 72 bytes.
constexpr Layout layout64 = {
    8,
    {152, 12, 16, 20, 21, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 128, 136},
    {72, 8, 16, 32, 36, 40, 40, 40, 48, 56},
    {32, 8, 16},
    {56, 8, 16, 20, 24, 28, 32, 48, 49},
    {64, 8, 16, 32, 40, 48, 56},
    {72, 8, 24, 32, 40, 48, 56, 64},
    {40, 8, 24, 32, 36},
};

// A record copied out of the program's memory, read field by field.
struct Record {
    // Held by reference; the templates bind it to one of the two constant tables, which outlive
    // every Record.
    const Layout &l;
    // The largest record in the tables is the 152-byte attrs of layout64. readRecord does not
    // compare its size with this array, so a layout entry above 256 needs a larger array first.
    uint8_t bytes[256];

    uint8_t u8(uint32_t offset) const { return bytes[offset]; }
    uint32_t u32(uint32_t offset) const {
        uint32_t v;
        // Copying the bytes works at whatever alignment the offset has, which a cast to uint32_t
        // pointer would not guarantee.
        memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
    uint64_t u64(uint32_t offset) const {
        uint64_t v;
        memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
    double f64(uint32_t offset) const {
        double v;
        memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
    // A pointer of the program.
    uint64_t ptr(uint32_t offset) const { return l.ptr == 4 ? u32(offset) : u64(offset); }
};

// Clears the whole buffer first, so bytes beyond size read as zero. A null address gives false
// without a read.
bool readRecord(vmiProcessorP base, uint64_t address, uint32_t size, Record &record) {
    memset(record.bytes, 0, sizeof record.bytes);
    return address && pseExtReadNByteDomain(pseExtDataDomain(base), address, record.bytes, size);
}

// The program's modelAttrs, or false when it has none.
bool loadInfoStructure(vmiProcessorP base, Record &attrs) {
    uint64_t address = 0;
    // A program without this symbol is a normal case, reported by false. Once the symbol exists, a
    // table that cannot be read is an assertion failure instead.
    if (!pseExtSymbolAddress(pseGetBaseInfo(base)->program, "modelAttrs", &address)) {
        return false;
    }
    ZLK_ASSERT(readRecord(base, address, attrs.l.attrs.size, attrs),
               "Failed to read peripheral attrs table");
    return true;
}

// Calls a list iterator of the program: the next record after previous (0: the first), 0 at
// the end of the list.
uint32_t nextRecord(vmiProcessorP base, uint64_t iterator, uint32_t previous) {
    // A null iterator counts as an empty list, so a program may leave out a kind of port or its
    // formals.
    return iterator ? pseInvokeUserFunction(base, uint32_t(iterator), &previous, 1) : 0;
}

// Visits every record of a list; a record without name ends it too.
template <typename Visit>
void eachRecord(vmiProcessorP base, const Layout &l, uint64_t iterator, uint32_t size,
                uint32_t nameOffset, const char *failure, Visit visit) {
    // The address of the record just visited is handed back to the program to get its successor,
    // so the walk keeps no index and relies on the program to reach 0 or a nameless record.
    for (uint32_t address = nextRecord(base, iterator, 0); address;
         address = nextRecord(base, iterator, address)) {
        Record r{l, {}};
        ZLK_ASSERT(readRecord(base, address, size, r), "%s", failure);
        // The name is looked up through nameOffset because bus ports keep it at offset 8 and the
        // other lists at 0. The check comes before visit, so a visitor can count on a non-null
        // name address.
        if (!r.ptr(nameOffset)) {
            break;
        }
        visit(r);
    }
}

uint64_t formalIterator(const Record &attrs) { return attrs.ptr(attrs.l.attrs.formals); }

// Checks the interface version first, then declares formals, bus ports, net ports, packetnet
// ports, fifo ports and finally the identity. Apart from the version, strings are not read here:
// their program addresses are passed on together with the domain. programPath serves only the
// error message.
template <const Layout &l> void getModelInfo(vmiProcessorP base, const char *programPath) {
    Record attrs{l, {}};
    if (!loadInfoStructure(base, attrs)) {
        return;
    }
    memDomainP domain = reinterpret_cast<memDomainP>(pseExtDataDomain(base));
    const char *version = pseExtGetString(pseExtDataDomain(base), attrs.ptr(0));
    // A zero result of verCompare rejects the program, and so does a version string that cannot be
    // read. The return below makes sure that nothing is declared in that case.
    if (!version || !verCompare(version, INTERFACE_VERSION)) {
        iMessage("F", "PSE_VCMP",
                 "Peripheral model '%s' compiled with PPM interface version %s, Product interface "
                 "version is %s - please recompile the model",
                 programPath, version ? version : "(unreadable)", INTERFACE_VERSION);
        return;
    }

    // Formals are numbered from 0, while the net, packetnet and fifo ports below start at 1.
    uint32_t number = 0;
    eachRecord(base, l, formalIterator(attrs), l.formal.size, 0, "Failed to read PSE param",
               [&](const Record &f) {
        uint32_t type = f.u32(l.formal.type);
        // For type 8 the default field holds the address of an array of enum values rather than a
        // value.
        uint64_t enumList = type == 8 ? f.ptr(l.formal.dflt) : 0;
        uint32_t enumCount = 0;
        // Counts the array up to its nameless entry. In layout32 three values at 0x100 are read at
        // 0x100, 0x110 and 0x120, and the entry at 0x130 ends the loop with a count of 3. A null
        // list stops at the first test with 0.
        for (uint64_t e = enumList;; e += l.enumValue.size) {
            Record v{l, {}};
            ZLK_ASSERT(!e || readRecord(base, e, l.enumValue.size, v), "Failed to read enum values");
            if (!e || !v.ptr(0)) {
                break;
            }
            enumCount++;
        }
        // The three flags make sure that overlapping bytes are interpreted for one type only; the
        // values of the other types are passed as zero.
        bool isDouble = type == 6;
        bool is64 = type == 3 || type == 5;
        bool is32 = type == 2 || type == 4;
        double dflt = isDouble ? f.f64(l.formal.dflt) : 0;
        double dmin = isDouble ? f.f64(l.formal.min64) : 0;
        double dmax = isDouble ? f.f64(l.formal.max64) : 0;
        uint32_t u32d = is32 ? f.u32(l.formal.dflt) : 0;
        uint32_t u32min = is32 ? f.u32(l.formal.min32) : 0;
        uint32_t u32max = is32 ? f.u32(l.formal.max32) : 0;
        uint64_t u64d = is64 ? f.u64(l.formal.dflt) : 0;
        uint64_t u64min = is64 ? f.u64(l.formal.min64) : 0;
        uint64_t u64max = is64 ? f.u64(l.formal.max64) : 0;
        // The same bits go out both signed and unsigned, for the receiver to choose by type: a
        // 32-bit default of 0xFFFFFFFF is passed as -1 and as 4294967295. A bool takes only the
        // first byte of the default field, and a string takes it as an address.
        pseExtNewFormal(base, domain, type, number++, f.ptr(0), f.ptr(l.formal.description), dflt,
                        dmin, dmax, 0, type == 1 && f.u8(l.formal.dflt), int32_t(u32d),
                        int32_t(u32min), int32_t(u32max), u32d, u32min, u32max, int64_t(u64d),
                        int64_t(u64min), int64_t(u64max), u64d, u64min, u64max,
                        type == 7 ? f.ptr(l.formal.dflt) : 0);
        // Enum values are declared only after their formal. Their records were already read once
        // by the count, so the result is not tested again.
        for (uint32_t i = 0; i < enumCount; i++) {
            Record v{l, {}};
            readRecord(base, enumList + i * l.enumValue.size, l.enumValue.size, v);
            pseExtNewFormalEnum(base, domain, v.ptr(0), v.ptr(l.enumValue.description),
                                v.u32(l.enumValue.value));
        }
    });

    eachRecord(base, l, attrs.ptr(l.attrs.busPorts), l.bus.size, l.bus.name,
               "Failed to read PSE bus port", [&](const Record &b) {
        // The last argument is the record's first eight bytes, passed on uninterpreted.
        pseExtNewBusPort(base, domain, b.ptr(l.bus.name), b.ptr(l.bus.description),
                         b.u32(l.bus.type), b.u8(l.bus.mustConnect), b.u8(l.bus.dynamic),
                         b.u32(l.bus.defaultBits), b.u32(l.bus.minBits), b.u32(l.bus.maxBits),
                         b.u64(0));
    });

    number = 1;
    eachRecord(base, l, attrs.ptr(l.attrs.netPorts), l.net.size, 0, "Failed to read PSE net port",
               [&](const Record &n) {
        pseExtNewNetPort(base, domain, number++, n.ptr(0), n.ptr(l.net.description),
                         n.u32(l.net.type), n.u8(l.net.mustConnect), n.ptr(l.net.callback),
                         n.ptr(l.net.userData), n.ptr(l.net.handle));
    });

    number = 1;
    eachRecord(base, l, attrs.ptr(l.attrs.packetnetPorts), l.packetnet.size, 0,
               "Failed to read PSE packetnet port", [&](const Record &p) {
        pseExtNewPacketnetPort(base, domain, number++, p.ptr(0), p.ptr(l.packetnet.description),
                               p.u8(l.packetnet.mustConnect), p.ptr(l.packetnet.callback),
                               p.ptr(l.packetnet.userData), p.ptr(l.packetnet.handle),
                               p.ptr(l.packetnet.sharedData), p.u32(l.packetnet.sharedBytes));
    });

    // The numbering runs on from inputs to outputs: with two inputs, numbered 1 and 2, the first
    // output gets 3.
    number = 1;
    for (uint32_t direction = 0; direction < 2; direction++) {
        // Pass 0 takes the input list and pass 1 the output list, and the same number tells
        // pseExtNewConnPort the direction.
        uint64_t iterator = attrs.ptr(direction ? l.attrs.fifoOutputs : l.attrs.fifoInputs);
        eachRecord(base, l, iterator, l.fifo.size, 0, "Failed to read PSE packetnet port",
                   [&](const Record &q) {
            pseExtNewConnPort(base, domain, number++, q.ptr(0), q.ptr(l.fifo.description),
                              direction, q.u32(l.fifo.width), q.u8(l.fifo.mustConnect),
                              q.ptr(l.fifo.handle));
        });
    }

    pseExtAddInfo(base, domain, attrs.ptr(l.attrs.vendor), attrs.ptr(l.attrs.library),
                  attrs.ptr(l.attrs.name), attrs.ptr(l.attrs.version), attrs.ptr(l.attrs.semihost),
                  attrs.ptr(l.attrs.further), attrs.u32(l.attrs.releaseStatus),
                  attrs.u32(l.attrs.visibility), attrs.u8(l.attrs.saveRestore),
                  attrs.u8(l.attrs.noRecursive));
}

bool write(vmiProcessorP base, uint64_t address, const void *value, uint32_t bytes) {
    return pseWriteNBytePSEDomain(base, address, value, bytes);
}

// Walks the formals again, looks each value up by the formal's name with the function for its
// type, and stores it at the address the formal gives. The width written has to match the
// program's variable: 1 byte for a bool, 8 for the 64-bit types and doubles, 4 for enums and
// endian values.
template <const Layout &l> void writeParamValues(vmiProcessorP base) {
    Record attrs{l, {}};
    if (!loadInfoStructure(base, attrs)) {
        return;
    }
    const char *caller = "ParamValue";
    eachRecord(base, l, formalIterator(attrs), l.formal.size, 0, "Failed to read PSE param",
               [&](const Record &f) {
        uint64_t variable = f.ptr(l.formal.variable);
        // The return leaves only the visitor, so the walk goes on with the next formal.
        if (!variable) {
            return;
        }
        const char *got = pseExtGetString(pseExtDataDomain(base), f.ptr(0));
        // Copied at once, so the lookups below do not depend on how long the string returned by
        // pseExtGetString stays valid.
        std::string name = got ? got : "";
        switch (f.u32(l.formal.type)) {
        case 1: {
            uint8_t v = pseExtBoolAttribute(caller, base, name.c_str(), nullptr);
            write(base, variable, &v, 1);
            break;
        }
        case 2: {
            int32_t v = pseExtInt32Attribute(caller, base, name.c_str(), nullptr);
            write(base, variable, &v, 4);
            break;
        }
        case 3: {
            int64_t v = pseExtInt64Attribute(caller, base, name.c_str(), nullptr);
            write(base, variable, &v, 8);
            break;
        }
        case 4: {
            uint32_t v = pseExtUns32Attribute(caller, base, name.c_str(), nullptr);
            write(base, variable, &v, 4);
            break;
        }
        case 5: {
            uint64_t v = pseExtUns64Attribute(caller, base, name.c_str(), nullptr);
            write(base, variable, &v, 8);
            break;
        }
        case 6: {
            double v = pseExtDoubleAttribute(caller, base, name.c_str(), nullptr);
            write(base, variable, &v, 8);
            break;
        }
        case 7: {
            const char *v = pseExtStringAttribute(caller, base, name.c_str());
            // Without a string value the program's variable keeps what it holds.
            if (!v) {
                break;
            }
            uint32_t n = uint32_t(strlen(v));
            uint32_t size = f.u32(l.formal.stringBytes);
            // A length equal to size is cut too, since the terminator needs a byte. With size 8
            // and a value of ten characters, the zero goes to variable + 7 and n becomes 7, so the
            // copy ends just before it. A size of 0 means no limit.
            if (size && n >= size) {
                uint8_t zero = 0;
                write(base, variable + size - 1, &zero, 1);
                n = size - 1;
            }
            if (n) {
                write(base, variable, v, n);
            }
            break;
        }
        case 8: {
            uint32_t v = pseExtEnumAttribute(caller, base, name.c_str(), nullptr);
            write(base, variable, &v, 4);
            break;
        }
        case 9: {
            uint32_t v = pseExtEndianAttribute(caller, base, name.c_str(), nullptr);
            write(base, variable, &v, 4);
            break;
        }
        case 10: {
            uint32_t v = uint32_t(
                uintptr_t(pseExtPtrAttribute(caller, base, name.c_str(), nullptr)));
            write(base, variable, &v, 4);
            break;
        }
        default:
            break;
        }
    });
}

// Leaves path untouched whenever it returns false: without modelAttrs, with a null name, or with a
// name that cannot be read.
template <const Layout &l> bool getSHLPath(vmiProcessorP base, stringVar path) {
    Record attrs{l, {}};
    if (!loadInfoStructure(base, attrs) || !attrs.ptr(l.attrs.semihost)) {
        return false;
    }
    const char *text = pseExtGetString(pseExtDataDomain(base), attrs.ptr(l.attrs.semihost));
    if (!text) {
        return false;
    }
    svAppendS(path, text);
    return true;
}

// Calls the documentation callback inside the program, without arguments; a program that has none
// is passed over.
template <const Layout &l> void invokeDocConstructor(vmiProcessorP base) {
    Record attrs{l, {}};
    if (loadInfoStructure(base, attrs) && attrs.ptr(l.attrs.docCB)) {
        pseInvokeUserFunction(base, uint32_t(attrs.ptr(l.attrs.docCB)), nullptr, 0);
    }
}

// 0 stands both for a program without modelAttrs and for one whose table has no save callback.
template <const Layout &l> uint32_t getSaveCB(vmiProcessorP base) {
    Record attrs{l, {}};
    return loadInfoStructure(base, attrs) ? uint32_t(attrs.ptr(l.attrs.saveCB)) : 0;
}

template <const Layout &l> uint32_t getRestoreCB(vmiProcessorP base) {
    Record attrs{l, {}};
    return loadInfoStructure(base, attrs) ? uint32_t(attrs.ptr(l.attrs.restoreCB)) : 0;
}

} // namespace

// Plain functions around the template instances, so that the rows of sizeFns can name them.
void pse32GetModelInfo(vmiProcessorP base, const char *path) { getModelInfo<layout32>(base, path); }
void pse32WriteParamValues(vmiProcessorP base) { writeParamValues<layout32>(base); }
bool pse32GetSHLPath(vmiProcessorP base, stringVar path) { return getSHLPath<layout32>(base, path); }
void pse32InvokeDocConstructor(vmiProcessorP base) { invokeDocConstructor<layout32>(base); }
uint32_t pse32GetSaveCB(vmiProcessorP base) { return getSaveCB<layout32>(base); }
uint32_t pse32GetRestoreCB(vmiProcessorP base) { return getRestoreCB<layout32>(base); }

void pse64GetModelInfo(vmiProcessorP base, const char *path) { getModelInfo<layout64>(base, path); }
void pse64WriteParamValues(vmiProcessorP base) { writeParamValues<layout64>(base); }
bool pse64GetSHLPath(vmiProcessorP base, stringVar path) { return getSHLPath<layout64>(base, path); }
void pse64InvokeDocConstructor(vmiProcessorP base) { invokeDocConstructor<layout64>(base); }
uint32_t pse64GetSaveCB(vmiProcessorP base) { return getSaveCB<layout64>(base); }
uint32_t pse64GetRestoreCB(vmiProcessorP base) { return getRestoreCB<layout64>(base); }

namespace {

// Each row follows the member order of pseInfoFuns. The empty last row has ptrSize 0, which ends
// the search in pseSetSizedFuns.
const pseInfoFuns sizeFns[] = {
    {4, pse32GetModelInfo, pse32WriteParamValues, pse32GetSHLPath, pse32InvokeDocConstructor,
     pse32GetSaveCB, pse32GetRestoreCB},
    {8, pse64GetModelInfo, pse64WriteParamValues, pse64GetSHLPath, pse64InvokeDocConstructor,
     pse64GetSaveCB, pse64GetRestoreCB},
    {},
};

// The base header keeps the row as an untyped pointer, so it is cast back here. It is null until
// pseSetSizedFuns has found a row.
const pseInfoFuns *funsOf(vmiProcessorP instance) {
    auto *funs = static_cast<const pseInfoFuns *>(pseGetBaseHeader(instance)->infoFuns);
    ZLK_ASSERT(funs, "%s", "model information read before its pointer size was chosen");
    return funs;
}

} // namespace

// Stores the row in the base header, the place where funsOf looks for it, so the choice is made
// once for a peripheral and not again at each call.
void pseSetSizedFuns(vmiProcessorP instance) {
    uint32_t size = psePtrSize(instance);
    for (const pseInfoFuns *row = sizeFns; row->ptrSize; row++) {
        if (row->ptrSize == size) {
            pseGetBaseHeader(instance)->infoFuns = row;
            return;
        }
    }
    // Reached only when no row fits; infoFuns has not been touched then.
    iMessage("F", "PSE_SSF", "Peripheral '%s' has pointer size %u which is not supported",
             pseName(instance), size);
}

// Like the five functions after it, accepts an instance and passes its peripheral base on, because
// the readers work on the base.
void pseGetModelInfo(vmiProcessorP instance, const char *programPath) {
    funsOf(instance)->getModelInfo(pseGetPeripheralBase(instance), programPath);
}

void pseWriteParamValues(vmiProcessorP instance) {
    funsOf(instance)->writeParamValues(pseGetPeripheralBase(instance));
}

bool pseGetSHLPath(vmiProcessorP instance, stringVar path) {
    return funsOf(instance)->getSHLPath(pseGetPeripheralBase(instance), path);
}

void pseInvokeDocConstructor(vmiProcessorP instance) {
    funsOf(instance)->invokeDocConstructor(pseGetPeripheralBase(instance));
}

uint32_t pseGetSaveCB(vmiProcessorP instance) {
    return funsOf(instance)->getSaveCB(pseGetPeripheralBase(instance));
}

uint32_t pseGetRestoreCB(vmiProcessorP instance) {
    return funsOf(instance)->getRestoreCB(pseGetPeripheralBase(instance));
}

// The semihost library the program names, attached to the peripheral as "_intercept".
void pseAttachNamedSemihost(vmiProcessorP instance, const char *programPath) {
    // Owned by this function; both the path with a library and the one without reach svOld at the
    // end.
    stringVar name = svNew(64);
    if (pseGetSHLPath(instance, name)) {
        // The name from the program is resolved together with the program's own path. If that
        // gives no path, or the model does not load, the peripheral goes on without the extension
        // and no message is issued here.
        const char *path = pseExtSemihostPath(programPath, svString(name));
        if (path && pseExtLoadModel(path, MDL_EXTENSION, VMI_VERSION, false)) {
            pseExtExtensionAdd(static_cast<nlPeripheralP>(psePeripheralObject(instance)), path,
                               "_intercept");
        }
    }
    svOld(name);
}
