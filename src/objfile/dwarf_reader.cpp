/*
 * Reads the DWARF debug information of an ELF file and hands its source lines and code ranges to
 * callbacks; on request it also records external functions with their parameters and prints them.
 * dwfReadFile opens and checks the file, then lends its Dwarf_Debug to a function. dwfReadDWARF
 * passes readUnits for that, which steps through the unit headers and has readUnit treat the
 * current one. Recorded functions live in tables that outlast the file, so initGlobals and
 * typeInit must run before any unit is read. Library objects are released through the drop
 * functions, which need dbg to be set.
 */
#include "objfile/dwarf_reader.h"

#include <fcntl.h>
#include <gelf.h>
#include <libdwarf/dwarf.h>
#include <libdwarf/libdwarf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"
#include "common/symtab.h"
#include "objfile/type_desc.h"

namespace {

// The highest DWARF version this reader takes.
constexpr uint32_t DWARF_VERSION_MAX = 5;
// Bounds the recursion in resolveType, so a damaged file whose types refer to each other in a
// circle cannot exhaust the stack.
constexpr int TYPE_DEPTH_MAX = 16;

// The values start at 1, so a zeroed dwfLocation counts as not decoded; decodeExpression relies on
// that.
enum locationKind : uint32_t {
    LOC_REGISTER = 1,
    LOC_REGISTER_PAIR = 2,
    LOC_INDIRECT = 3,
    LOC_MEMBER = 4,
    LOC_FRAME = 5,
    LOC_CONSTANT = 7,
};

struct dwfLocation {
    uint32_t kind;
    uint32_t reg;
    uint64_t value; // offset, constant, or the second register of a pair
};

// A location that could not be read stays null and is printed as "unknown"; the parameter itself
// is kept.
struct dwfFormal {
    symbolEntryP name;
    typeDesc *type;
    dwfLocation *location;
};

// high is the first address after the function, as pcRange delivers it. formals holds formalCount
// elements and is null when there are none.
struct dwfFunction {
    symbolEntryP name;
    uint32_t formalCount;
    uint64_t low;
    uint64_t high;
    uint32_t frameRegister;
    dwfFormal *formals;
};

// Kept for the whole run: functions accumulate over every file read with frames.
struct dwfGlobals {
    memoryAccountP account = nullptr;
    symbolTableP functions = nullptr;
    symbolTableP formalNames = nullptr;
};

dwfGlobals globals;

void initGlobals() {
    // The account is the sign that all three members exist, so repeated calls keep the functions
    // gathered from earlier files.
    if (!globals.account) {
        globals.account = memoryAccountCreate(memoryPoolCreate("dwarf", 4096), "functions");
        globals.functions = symbolTableCreate(globals.account);
        globals.formalNames = symbolTableCreate(globals.account);
    }
}

// Memory comes from the run-long account and is not released here, so what it holds may be kept
// after the file is closed. initGlobals must have run.
template <typename T> T *allocate(size_t count = 1) {
    return static_cast<T *>(memoryCalloc(globals.account, sizeof(T) * count, 8));
}

// One read of one file.
struct dwfReader {
    const char *path;
    bool readFrames;
    const ofdDebugCallbacks *cb;
    // Null until readUnits stores the handle; library objects can be neither fetched nor released
    // before that.
    Dwarf_Debug dbg = nullptr;

    void warn(const char *id, const char *format, ...) const ZLK_PRINTF(3, 4) {
        va_list ap;
        va_start(ap, format);
        stringVar text = svTemp();
        svVPrintf(text, format, ap);
        va_end(ap);
        // Without a callback table, or without this member in it, the text goes to the program's
        // own message output. print falls back in the same way.
        if (cb && cb->message) {
            cb->message("W", id, "%s", svString(text));
        } else {
            iMessage("W", id, "%s", svString(text));
        }
    }

    void print(const char *format, ...) const ZLK_PRINTF(2, 3) {
        va_list ap;
        va_start(ap, format);
        stringVar text = svTemp();
        svVPrintf(text, format, ap);
        va_end(ap);
        if (cb && cb->print) {
            cb->print("%s", svString(text));
        } else {
            iPrintf("%s", svString(text));
        }
    }

    // The overloads accept null, so callers can release unconditionally after a call that may or
    // may not have produced an object.
    void drop(Dwarf_Error error) const {
        if (error) {
            dwarf_dealloc(dbg, error, DW_DLA_ERROR);
        }
    }
    void drop(Dwarf_Die die) const {
        if (die) {
            dwarf_dealloc(dbg, die, DW_DLA_DIE);
        }
    }
    void drop(Dwarf_Attribute attribute) const {
        if (attribute) {
            dwarf_dealloc(dbg, attribute, DW_DLA_ATTR);
        }
    }
};

////////////////////////////////////////////////////////////////////////////////////////////////////
// Attributes
////////////////////////////////////////////////////////////////////////////////////////////////////

Dwarf_Attribute findAttribute(const dwfReader &r, Dwarf_Die die, Dwarf_Half name) {
    Dwarf_Attribute attribute = nullptr;
    Dwarf_Error error = nullptr;
    // An absent attribute and a failed lookup both give null. A non-null result belongs to the
    // caller, who must drop it.
    if (dwarf_attr(die, name, &attribute, &error) != DW_DLV_OK) {
        r.drop(error);
        return nullptr;
    }
    return attribute;
}

// The string value of an attribute (DWARF 5 string forms included), copied into a temporary.
const char *attrString(const dwfReader &r, Dwarf_Die die, Dwarf_Half name, bool warn) {
    Dwarf_Attribute attribute = findAttribute(r, die, name);
    char *text = nullptr;
    Dwarf_Error error = nullptr;
    const char *result = nullptr;
    if (attribute && dwarf_formstring(attribute, &text, &error) == DW_DLV_OK && text) {
        // The library's string is tied to its own storage, so a copy is made before the attribute
        // is released.
        stringVar copy = svTemp();
        svAppendS(copy, text);
        result = svString(copy);
    }
    r.drop(error);
    r.drop(attribute);
    if (!result && warn) {
        r.warn("DWR_NA", "Failed to read %s attribute %s", "string", dwfAttrName(name));
    }
    return result;
}

uint64_t attrUnsigned(const dwfReader &r, Dwarf_Die die, Dwarf_Half name, bool warn) {
    Dwarf_Attribute attribute = findAttribute(r, die, name);
    Dwarf_Unsigned value = 0;
    Dwarf_Error error = nullptr;
    // A null attribute ends the test before the library is called. The 0 returned on failure looks
    // like a real 0; only the warning tells them apart.
    bool ok = attribute && dwarf_formudata(attribute, &value, &error) == DW_DLV_OK;
    r.drop(error);
    r.drop(attribute);
    if (!ok && warn) {
        r.warn("DWR_NA", "Failed to read %s attribute %s", "unsigned", dwfAttrName(name));
    }
    return ok ? value : 0;
}

bool attrFlag(const dwfReader &r, Dwarf_Die die, Dwarf_Half name) {
    Dwarf_Attribute attribute = findAttribute(r, die, name);
    Dwarf_Half form = 0;
    Dwarf_Bool value = 0;
    Dwarf_Error error = nullptr;
    // Older DWARF stores a flag as a byte (DW_FORM_flag), newer DWARF by its mere presence
    // (DW_FORM_flag_present). Other forms count as false.
    bool ok = attribute && dwarf_whatform(attribute, &form, &error) == DW_DLV_OK &&
              (form == DW_FORM_flag || form == DW_FORM_flag_present) &&
              dwarf_formflag(attribute, &value, &error) == DW_DLV_OK;
    r.drop(error);
    r.drop(attribute);
    return ok && value;
}

// The low and high pc of a DIE as addresses; a high pc given as a length from the low pc (the
// DWARF 4 and later form) is turned into its address. 0 for what is absent.
void pcRange(const dwfReader &r, Dwarf_Die die, uint64_t *low, uint64_t *high, bool warn) {
    Dwarf_Addr lowValue = 0;
    Dwarf_Addr highValue = 0;
    Dwarf_Half form = 0;
    Dwarf_Form_Class formClass = DW_FORM_CLASS_UNKNOWN;
    Dwarf_Error error = nullptr;
    *low = 0;
    *high = 0;
    if (dwarf_lowpc(die, &lowValue, &error) == DW_DLV_OK) {
        *low = lowValue;
    } else {
        r.drop(error);
        // Cleared because the next call shares the variable; otherwise its failure branch could
        // release the same error a second time.
        error = nullptr;
        if (warn) {
            r.warn("DWR_NA", "Failed to read %s attribute %s", "address",
                   dwfAttrName(DW_AT_low_pc));
        }
    }
    if (dwarf_highpc_b(die, &highValue, &form, &formClass, &error) == DW_DLV_OK) {
        // The class of the form decides the meaning. With a low pc of 0x1000, a constant 0x40
        // gives 0x1040, while an address is taken as it is. Either way high is exclusive.
        if (formClass == DW_FORM_CLASS_ADDRESS) {
            *high = highValue;
        } else if (formClass == DW_FORM_CLASS_CONSTANT) {
            *high = *low + highValue;
        }
    } else {
        r.drop(error);
        if (warn) {
            r.warn("DWR_NA", "Failed to read %s attribute %s", "address",
                   dwfAttrName(DW_AT_high_pc));
        }
    }
}

Dwarf_Half dieTag(const dwfReader &r, Dwarf_Die die) {
    // A DIE whose tag cannot be read yields 0, which matches none of the tags tested here, so such
    // an entry is passed over.
    Dwarf_Half tag = 0;
    Dwarf_Error error = nullptr;
    if (dwarf_tag(die, &tag, &error) != DW_DLV_OK) {
        r.drop(error);
        return 0;
    }
    return tag;
}

// Starts the child walks in this code. The returned DIE belongs to the caller and is normally
// released by passing it to nextSibling.
Dwarf_Die firstChild(const dwfReader &r, Dwarf_Die die) {
    Dwarf_Die child = nullptr;
    Dwarf_Error error = nullptr;
    if (dwarf_child(die, &child, &error) != DW_DLV_OK) {
        r.drop(error);
        return nullptr;
    }
    return child;
}

// The next sibling; the given DIE is released.
Dwarf_Die nextSibling(const dwfReader &r, Dwarf_Die die) {
    Dwarf_Die sibling = nullptr;
    Dwarf_Error error = nullptr;
    if (dwarf_siblingof(r.dbg, die, &sibling, &error) != DW_DLV_OK) {
        r.drop(error);
        sibling = nullptr;
    }
    // Released only now because the lookup above needs it. On an error the walk ends with null,
    // just as after the last sibling, and still leaks nothing.
    r.drop(die);
    return sibling;
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// Locations and types
////////////////////////////////////////////////////////////////////////////////////////////////////

bool isLocationForm(Dwarf_Half form) {
    // The block forms and exprloc carry the expression itself. The offset and index forms lead to
    // a location list, which readLocation goes on to refuse with its own warning.
    switch (form) {
    case DW_FORM_block:
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_exprloc:
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_sec_offset:
    case DW_FORM_loclistx:
        return true;
    default:
        return false;
    }
}

// Decodes a single location expression of one or four operations.
dwfLocation *decodeExpression(const dwfReader &r, Dwarf_Locdesc_c description,
                              Dwarf_Unsigned count) {
    Dwarf_Small atoms[4] = {};
    Dwarf_Unsigned operands[4] = {};
    // One operation covers a register, an indirect or frame offset and a constant; four are needed
    // for a value split over two registers.
    if (count != 1 && count != 4) {
        r.warn("DWR_NCO", "Not handling complex operation to get variable");
        return nullptr;
    }
    for (Dwarf_Unsigned i = 0; i < count; i++) {
        Dwarf_Unsigned operand2, operand3, branch;
        Dwarf_Error error = nullptr;
        if (dwarf_get_location_op_value_c(description, i, &atoms[i], &operands[i], &operand2,
                                          &operand3, &branch, &error) != DW_DLV_OK) {
            r.drop(error);
            r.warn("DWR_NCO", "Not handling complex operation to get variable");
            return nullptr;
        }
    }
    dwfLocation location = {};
    if (count == 1) {
        // The register number is part of the opcode, so subtracting the base opcode recovers it:
        // DW_OP_breg7 with operand 16 becomes {LOC_INDIRECT, 7, 16}. Negative offsets are kept as
        // unsigned bits, and locationText casts them back to signed.
        switch (dwfOpCategory(atoms[0])) {
        case 1:
            location = {LOC_REGISTER, uint32_t(atoms[0] - DW_OP_reg0), 0};
            break;
        case 3:
            location = {LOC_INDIRECT, uint32_t(atoms[0] - DW_OP_breg0), operands[0]};
            break;
        case 5:
            location = {LOC_FRAME, 0, operands[0]};
            break;
        case 7:
            location = {LOC_CONSTANT, 0, operands[0]};
            break;
        default:
            break;
        }
    } else if (dwfOpCategory(atoms[0]) == 1 && dwfOpCategory(atoms[1]) == 6 &&
               dwfOpCategory(atoms[2]) == 1 && dwfOpCategory(atoms[3]) == 6) {
        // Matches register, piece, register, piece. DW_OP_reg4, a piece, DW_OP_reg5, a piece gives
        // reg 4 and value 5. The sizes of the pieces are not kept.
        location = {LOC_REGISTER_PAIR, uint32_t(atoms[0] - DW_OP_reg0),
                    uint64_t(atoms[2] - DW_OP_reg0)};
    }
    // The kind is still 0 when no case matched, for instance after a single DW_OP_piece.
    if (!location.kind) {
        r.warn("DWR_NCO", "Not handling complex operation to get variable");
        return nullptr;
    }
    // Permanent memory is taken only after the expression has been understood, so rejected
    // expressions use none.
    auto *made = allocate<dwfLocation>();
    *made = location;
    return made;
}

dwfLocation *readLocation(const dwfReader &r, Dwarf_Die die, Dwarf_Half name) {
    Dwarf_Attribute attribute = findAttribute(r, die, name);
    Dwarf_Half form = 0;
    Dwarf_Error error = nullptr;
    if (!attribute || dwarf_whatform(attribute, &form, &error) != DW_DLV_OK ||
        !isLocationForm(form)) {
        r.drop(error);
        r.drop(attribute);
        r.warn("DWR_NA", "Failed to read %s attribute %s", "location", dwfAttrName(name));
        return nullptr;
    }
    // Declared null so that the release further down can tell whether a head was obtained.
    Dwarf_Loc_Head_c head = nullptr;
    Dwarf_Unsigned entries = 0;
    unsigned listKind = DW_LKIND_unknown;
    dwfLocation *location = nullptr;
    if (dwarf_get_loclist_c(attribute, &head, &entries, &error) != DW_DLV_OK) {
        r.drop(error);
        r.warn("DWR_NA", "Failed to read %s attribute %s", "location", dwfAttrName(name));
    } else if (dwarf_get_loclist_head_kind(head, &listKind, &error) != DW_DLV_OK ||
               listKind != DW_LKIND_expression || entries != 1) {
        // Reached for a true location list, where the place varies with the pc, and for anything
        // but exactly one entry.
        r.drop(error);
        r.warn("DWR_NLL", "Not handling location list");
    } else {
        Dwarf_Small entryKind = 0, source = 0;
        Dwarf_Addr low = 0, high = 0;
        Dwarf_Unsigned count = 0, expressionOffset = 0, descriptionOffset = 0;
        Dwarf_Locdesc_c description = nullptr;
        if (dwarf_get_locdesc_entry_c(head, 0, &entryKind, &low, &high, &count, &description,
                                      &source, &expressionOffset, &descriptionOffset,
                                      &error) != DW_DLV_OK) {
            r.drop(error);
            r.warn("DWR_NLL", "Not handling location list");
        } else {
            // The description points into the head, so decoding has to finish before the head is
            // released below.
            location = decodeExpression(r, description, count);
        }
    }
    if (head) {
        dwarf_loc_head_c_dealloc(head);
    }
    r.drop(attribute);
    return location;
}

uint32_t byteSize(const dwfReader &r, Dwarf_Die die) {
    Dwarf_Unsigned size = 0;
    Dwarf_Error error = nullptr;
    // A missing size and a failed read both become 0.
    if (dwarf_bytesize(die, &size, &error) != DW_DLV_OK) {
        r.drop(error);
        return 0;
    }
    return uint32_t(size);
}

// The type a DIE's DW_AT_type names, reduced to a base-type descriptor.
typeDesc *resolveType(const dwfReader &r, Dwarf_Die die, int depth) {
    Dwarf_Attribute attribute = findAttribute(r, die, DW_AT_type);
    // A DIE without DW_AT_type, such as a pointer to void, ends here with an empty descriptor of
    // size 0. So does a chain that has gone deeper than the limit.
    if (!attribute || depth > TYPE_DEPTH_MAX) {
        r.drop(attribute);
        return typeNewBase(0, TYPE_NONE);
    }
    Dwarf_Off offset = 0;
    Dwarf_Die target = nullptr;
    Dwarf_Error error = nullptr;
    // The reference is first turned into an offset within the whole section, so a type in another
    // unit resolves as well. The true argument selects .debug_info.
    bool found = dwarf_global_formref(attribute, &offset, &error) == DW_DLV_OK &&
                 dwarf_offdie_b(r.dbg, offset, true, &target, &error) == DW_DLV_OK;
    r.drop(error);
    r.drop(attribute);
    if (!found) {
        return typeNewBase(0, TYPE_NONE);
    }
    typeDesc *type;
    switch (dieTag(r, target)) {
    case DW_TAG_pointer_type: {
        // A pointer is described by what it points at: for const char *, the recursion passes
        // through the const type to the base type, and if typeIsChar accepts that, the pointer
        // becomes TYPE_STRING. The size is the pointer's own.
        typeDesc *pointed = resolveType(r, target, depth + 1);
        type = typeNewBase(byteSize(r, target), typeIsChar(pointed) ? TYPE_STRING : TYPE_POINTER);
        break;
    }
    case DW_TAG_typedef:
    case DW_TAG_const_type:
        // Typedef and const add nothing to the descriptor, so the type behind them is returned in
        // their place. Each step still counts towards the depth limit.
        type = resolveType(r, target, depth + 1);
        break;
    case DW_TAG_base_type:
        type =
            typeNewBase(byteSize(r, target),
                        dwfEncodingType(uint32_t(attrUnsigned(r, target, DW_AT_encoding, true))));
        break;
    // Structures, arrays, enumerations and the other tags are not described further and get size
    // 0.
    default:
        type = typeNewBase(0, TYPE_NONE);
        break;
    }
    r.drop(target);
    return type;
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// Functions (frame information)
////////////////////////////////////////////////////////////////////////////////////////////////////

void readFunction(const dwfReader &r, Dwarf_Die die) {
    const char *name = attrString(r, die, DW_AT_name, true);
    uint64_t low, high;
    pcRange(r, die, &low, &high, true);
    // Read before the name is tested, so a function without a name also gets its other warnings.
    dwfLocation *frame = readLocation(r, die, DW_AT_frame_base);
    if (!name) {
        r.warn("DWR_FNN", "function has no name");
        return;
    }
    // The summary needs a plain register as frame base. DW_OP_call_frame_cfa, for example, falls
    // in no handled category, so its function is reported and left out.
    if (!frame || frame->kind != LOC_REGISTER) {
        r.warn("DWR_FNF", "Unable to get frame info for function '%s'", name);
        return;
    }
    // Parameters are counted in a walk of their own, because the array is allocated once at its
    // final size.
    uint32_t formals = 0;
    for (Dwarf_Die child = firstChild(r, die); child; child = nextSibling(r, child)) {
        formals += dieTag(r, child) == DW_TAG_formal_parameter;
    }
    // The table spans all files read in this run, so a name met in an earlier file also counts as
    // a duplicate and the first definition stays.
    symbolEntryP entry = symbolAdd(globals.functions, name, nullptr);
    if (!entry) {
        r.warn("DWR_DFN", "Duplicate function name '%s'", name);
        return;
    }
    auto *function = allocate<dwfFunction>();
    function->name = entry;
    function->formalCount = formals;
    function->low = low;
    function->high = high;
    function->frameRegister = frame->reg;
    function->formals = formals ? allocate<dwfFormal>(formals) : nullptr;
    symbolSet(entry, function);
    uint32_t index = 0;
    for (Dwarf_Die child = firstChild(r, die); child; child = nextSibling(r, child)) {
        // The index test keeps the second walk from writing past the array sized by the first. The
        // continue still runs nextSibling, so the skipped DIE is released.
        if (dieTag(r, child) != DW_TAG_formal_parameter || index == formals) {
            continue;
        }
        const char *formalName = attrString(r, child, DW_AT_name, true);
        dwfFormal &formal = function->formals[index++];
        // Parameter names recur from function to function, so they have a table of their own and
        // no duplicate warning. A parameter without a name keeps its place in the array under an
        // empty name.
        formal.name = symbolFindAdd(globals.formalNames, formalName ? formalName : "", nullptr);
        formal.type = resolveType(r, child, 0);
        formal.location = readLocation(r, child, DW_AT_location);
    }
}

void readFunctions(const dwfReader &r, Dwarf_Die unit) {
    for (Dwarf_Die child = firstChild(r, unit); child; child = nextSibling(r, child)) {
        // Only direct children of the unit are looked at, and of those only functions marked
        // external.
        if (dieTag(r, child) == DW_TAG_subprogram && attrFlag(r, child, DW_AT_external)) {
            readFunction(r, child);
        }
    }
}

const char *offsetText(int64_t offset) {
    stringVar text = svTemp();
    // A negative number brings its own sign and the others get a '+', so the text can follow a
    // register name directly: 8 gives "+8" and -16 gives "-16".
    svPrintf(text, offset >= 0 ? "+%ld" : "%ld", long(offset));
    return svString(text);
}

const char *locationText(const dwfLocation *location) {
    stringVar text = svTemp();
    // A null pointer is treated as kind 0 and so falls to the default text.
    switch (location ? location->kind : 0) {
    case LOC_REGISTER:
        svPrintf(text, "reg%d", int(location->reg));
        break;
    case LOC_REGISTER_PAIR:
        svPrintf(text, "reg%d,reg%d", int(location->reg), int(location->value));
        break;
    case LOC_INDIRECT:
        svPrintf(text, "indirect reg%d%s", int(location->reg),
                 offsetText(int64_t(location->value)));
        break;
    case LOC_MEMBER:
        svPrintf(text, "member offset+%ld", long(location->value));
        break;
    case LOC_FRAME:
        svPrintf(text, "frame indirect%s", offsetText(int64_t(location->value)));
        break;
    case LOC_CONSTANT:
        svPrintf(text, "const %ld %lx", long(location->value), (unsigned long)location->value);
        break;
    default:
        svAppendS(text, "unknown");
        break;
    }
    return svString(text);
}

// Carries the reader through the untyped user pointer of the symbol walk to printFunction.
struct summaryContext {
    const dwfReader *reader;
};

int printFunction(symbolEntryP entry, void *user) {
    const dwfReader &r = *static_cast<summaryContext *>(user)->reader;
    const auto *function = static_cast<const dwfFunction *>(symbolValue(entry));
    // An entry has no function attached until symbolSet has been called on it.
    if (!function) {
        return 0;
    }
    r.print("function %-20s lo:%lx hi:%lx frame:reg%d\n", symbolName(function->name),
            (unsigned long)function->low, (unsigned long)function->high,
            int(function->frameRegister));
    for (uint32_t i = 0; i < function->formalCount; i++) {
        const dwfFormal &formal = function->formals[i];
        r.print("    %-20s      %s", symbolName(formal.name), locationText(formal.location));
        typePrint(formal.type);
        r.print("\n");
    }
    return 0;
}

void printSummary(const dwfReader &r) {
    r.print("****************************** Summary ******************************\n");
    summaryContext context = {&r};
    // Walks the run-long table, so after a second file the summary lists the functions of the
    // first one too.
    symbolFindAllSorted(globals.functions, printFunction, &context);
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// Compile units and lines
////////////////////////////////////////////////////////////////////////////////////////////////////

// Reports the subprograms of a unit that has no range of its own.
void reportSubprograms(const dwfReader &r, Dwarf_Die unit) {
    for (Dwarf_Die child = firstChild(r, unit); child; child = nextSibling(r, child)) {
        if (dieTag(r, child) != DW_TAG_subprogram) {
            continue;
        }
        uint64_t low, high;
        pcRange(r, child, &low, &high, false);
        // Leaves out subprograms without code, such as declarations, for which pcRange gives 0 and
        // 0. The reported end is inclusive, hence high - 1.
        if (high > low) {
            r.cb->unitDone(low, high - 1);
        }
    }
}

// Hands the unit's lines over; false after an error in the table.
bool readLines(const dwfReader &r, Dwarf_Die unit) {
    Dwarf_Line *lines = nullptr;
    Dwarf_Signed count = 0;
    Dwarf_Error error = nullptr;
    int status = dwarf_srclines(unit, &lines, &count, &error);
    // A unit without a line table ends here too. As false also makes readUnit leave out the
    // functions, they are read only for units whose lines came through.
    if (status != DW_DLV_OK) {
        r.drop(error);
        return false;
    }
    uint64_t low, high;
    pcRange(r, unit, &low, &high, false);
    // Follows the last address covered by the rows, to stand in for the end when the unit states
    // no high pc.
    uint64_t highest = 0;
    uint32_t passed = 0;
    bool ok = true;
    // Rows of one file come in runs: its name (which the library builds afresh on each
    // request) is asked for again only where the row's file number changes.
    char *file = nullptr;
    bool numbered = false;
    Dwarf_Unsigned fileNumber = 0;
    for (Dwarf_Signed i = 0; i < count; i++) {
        Dwarf_Addr address = 0;
        Dwarf_Unsigned line = 0, column = 0, number = 0;
        Dwarf_Bool endSequence = false;
        Dwarf_Error numberError = nullptr;
        // Failing to get the number is not an error of the table: the row's name is then requested
        // directly.
        bool numberedRow = dwarf_line_srcfileno(lines[i], &number, &numberError) == DW_DLV_OK;
        r.drop(numberError);
        // Numbers 1, 1, 1, 2, 2 lead to two name requests. The old name is freed and its pointer
        // cleared first, so a failed request cannot cause a second release after the loop.
        if (!numbered || !numberedRow || number != fileNumber) {
            if (file) {
                dwarf_dealloc(r.dbg, file, DW_DLA_STRING);
                file = nullptr;
            }
            if (dwarf_linesrc(lines[i], &file, &error) != DW_DLV_OK) {
                r.drop(error);
                ok = false;
                break;
            }
            numbered = numberedRow;
            fileNumber = number;
        }
        // The calls share one error variable, which works because evaluation stops at the first
        // that fails. Rows handed over before that stay with the callback.
        if (dwarf_lineaddr(lines[i], &address, &error) != DW_DLV_OK ||
            dwarf_lineno(lines[i], &line, &error) != DW_DLV_OK ||
            dwarf_lineoff_b(lines[i], &column, &error) != DW_DLV_OK ||
            dwarf_lineendsequence(lines[i], &endSequence, &error) != DW_DLV_OK) {
            r.drop(error);
            ok = false;
            break;
        }
        // An end-of-sequence row marks the first address after the code; it is no line.
        if (endSequence) {
            // The row's address is exclusive, so one is subtracted; the zero test keeps that from
            // wrapping to the highest address.
            if (address) {
                highest = std::max<uint64_t>(highest, address - 1);
            }
        } else if (!high || address < high) {
            // Rows at or above a known high pc are left out; with no high pc, every address is
            // accepted.
            r.cb->addLine(file, uint32_t(line), uint32_t(column), address);
            highest = std::max<uint64_t>(highest, address);
            passed++;
        }
    }
    if (file) {
        dwarf_dealloc(r.dbg, file, DW_DLA_STRING);
    }
    // Every row handle becomes invalid here, so nothing below may touch lines.
    dwarf_srclines_dealloc(r.dbg, lines, count);
    if (passed && r.cb->unitDone) {
        // Without low and high pc, as for a unit scattered over several ranges, each subprogram
        // reports its own range. With both, 0x400 and 0x480 are reported as 0x400 to 0x47f. With
        // only a low pc of 0x400 and a sequence ending at 0x460, the end comes from the rows and
        // is 0x45f. A unit that passed on no line reports nothing.
        if (!low && !high) {
            reportSubprograms(r, unit);
        } else if (high > low) {
            r.cb->unitDone(low, high - 1);
        } else if (!high) {
            r.cb->unitDone(low, std::max(low, highest));
        }
    }
    return ok;
}

// Reads one compile unit; false ends the reading of the file.
bool readUnit(const dwfReader &r) {
    Dwarf_Die unit = nullptr;
    Dwarf_Error error = nullptr;
    // A null DIE asks for the first DIE of the unit whose header was read last, so this works only
    // right after dwarf_next_cu_header_b.
    int status = dwarf_siblingof(r.dbg, nullptr, &unit, &error);
    if (status != DW_DLV_OK) {
        r.drop(error);
        return false;
    }
    Dwarf_Unsigned language = 0;
    bool hasLanguage = dwarf_srclang(unit, &language, &error) == DW_DLV_OK;
    r.drop(error);
    // A unit without a name or language holds nothing this reader uses; the units after it
    // still do.
    if (!hasLanguage || !attrString(r, unit, DW_AT_name, false)) {
        r.drop(unit);
        return true;
    }
    // Lines go first, since their success decides whether functions are read. The result is true
    // all the same, so a bad line table costs this unit only.
    if (readLines(r, unit) && r.readFrames) {
        readFunctions(r, unit);
    }
    r.drop(unit);
    return true;
}

// The version word of the unit header at offset in .debug_info, read from the file itself (for
// units libdwarf refuses), or 0.
uint32_t rawUnitVersion(Dwarf_Debug dbg, uint64_t offset) {
    dwarf_elf_handle elf = nullptr;
    Dwarf_Error error = nullptr;
    if (dwarf_get_elf(dbg, &elf, &error) != DW_DLV_OK) {
        dwarf_dealloc(dbg, error, DW_DLA_ERROR);
        return 0;
    }
    size_t strings = 0;
    const char *ident = elf_getident(elf, nullptr);
    if (!ident || elf_getshdrstrndx(elf, &strings) != 0) {
        return 0;
    }
    // Sections can be found only by name, through the table of section names fetched above.
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr sh;
        const char *name = gelf_getshdr(scn, &sh) ? elf_strptr(elf, strings, sh.sh_name) : nullptr;
        if (!name || strcmp(name, ".debug_info") != 0) {
            continue;
        }
        // Raw data is still in the file's byte order, which is why the version is put together by
        // hand below.
        Elf_Data *data = elf_rawdata(scn, nullptr);
        // 14 bytes reach to the end of the version word in the longer header form: 4 escape bytes,
        // 8 of length and 2 of version.
        if (!data || !data->d_buf || offset + 14 > data->d_size) {
            return 0;
        }
        const auto *bytes = static_cast<const uint8_t *>(data->d_buf) + offset;
        bool bigEndian = ident[EI_DATA] == ELFDATA2MSB;
        // Four 0xff bytes announce the 64-bit format, which puts the version at byte 12; in the
        // 32-bit format it follows the 4-byte length.
        bool dwarf64 = bytes[0] == 0xff && bytes[1] == 0xff && bytes[2] == 0xff && bytes[3] == 0xff;
        const uint8_t *word = bytes + (dwarf64 ? 12 : 4);
        return bigEndian ? (word[0] << 8 | word[1]) : (word[1] << 8 | word[0]);
    }
    return 0;
}

// Serves both ways of meeting a newer version: the library refusing the header, and the library
// accepting a version above the limit.
void unsupportedVersion(const dwfReader &r, uint32_t version) {
    r.warn("DWR_VER", "Unsupported Dwarf version %u found - versions %u and earlier supported",
           version, DWARF_VERSION_MAX);
}

void readUnits(Dwarf_Debug dbg, void *user) {
    dwfReader &r = *static_cast<dwfReader *>(user);
    // Must precede every other use of the reader, because the drop functions and DIE lookups work
    // on this handle.
    r.dbg = dbg;
    // Offset of the header about to be read. The library reports where the following one starts,
    // so the value trails by one step and still names the refused unit when the call fails.
    uint64_t headerOffset = 0;
    bool first = true;
    for (;;) {
        Dwarf_Unsigned length = 0, next = 0;
        Dwarf_Half version = 0, addressSize = 0, offsetSize = 0, extensionSize = 0;
        Dwarf_Off abbreviations = 0;
        Dwarf_Error error = nullptr;
        int status = dwarf_next_cu_header_b(dbg, &length, &version, &abbreviations, &addressSize,
                                            &offsetSize, &extensionSize, &next, &error);
        if (status == DW_DLV_NO_ENTRY) {
            break;
        }
        if (status == DW_DLV_ERROR) {
            // The library gives no version for a unit it refuses, so the number for the message is
            // fetched from the raw section.
            if (dwarf_errno(error) == DW_DLE_VERSION_STAMP_ERROR) {
                unsupportedVersion(r, rawUnitVersion(dbg, headerOffset));
            } else {
                r.warn("DWR_ERR", "Invalid dwarf data in '%s': %s", r.path, dwarf_errmsg(error));
            }
            r.drop(error);
            break;
        }
        // A header that leads back to the same offset means no progress, and the loop would
        // otherwise not end.
        if (!first && next == headerOffset) {
            r.warn("DWR_VER", "Invalid dwarf data in '%s' (possibly unsupported dwarf version 5?)",
                   r.path);
            break;
        }
        first = false;
        headerOffset = next;
        if (version > DWARF_VERSION_MAX) {
            unsupportedVersion(r, version);
            break;
        }
        // False here means that the unit's top DIE could not be obtained; the remaining units are
        // then left unread.
        if (!readUnit(r)) {
            break;
        }
    }
    // Runs after every way out of the loop, so functions gathered before an error are still
    // printed.
    if (r.readFrames) {
        printSummary(r);
    }
}

} // namespace

namespace {

// The range and location list sections of DWARF 5 are a run of units, each a header and its
// lists. The debug-information library does not survive units that overrun their section or
// leave bytes after the last one, so such a file has its debug information ignored instead.
bool listUnitsTile(const uint8_t *data, size_t size) {
    size_t at = 0;
    while (at < size) {
        // Fewer than 4 bytes cannot hold a length field, so stray bytes after the last unit are
        // refused. An empty section never enters the loop and passes.
        if (size - at < 4) {
            return false;
        }
        uint64_t length;
        uint32_t length32;
        // Copied bytewise because a unit may start at an address not aligned for a 32-bit read.
        memcpy(&length32, data + at, 4);
        size_t offsetSize = 4, lengthSize = 4;
        length = length32;
        // This value is the escape for the 64-bit format: the real length is in the next 8 bytes,
        // and table offsets are 8 bytes wide too.
        if (length32 == 0xffffffff) {
            if (size - at < 12) {
                return false;
            }
            memcpy(&length, data + at + 4, 8);
            offsetSize = 8;
            lengthSize = 12;
        } else if (length32 >= 0xfffffff0) {
            // DWARF reserves the lengths from 0xfffffff0 up to the escape value, so they cannot be
            // real sizes.
            return false;
        }
        // version (2), address size (1), segment selector size (1), offset entry count (4)
        if (length < 8 || length > size - at - lengthSize) {
            return false;
        }
        const uint8_t *unit = data + at + lengthSize;
        uint16_t version;
        uint32_t entries;
        memcpy(&version, unit, 2);
        memcpy(&entries, unit + 4, 4);
        uint8_t addressSize = unit[2];
        // The offset table has to fit behind the 8 header bytes that the length includes. With
        // length 20 and 4-byte offsets, 3 entries use the 12 bytes left, while 4 would need 16 and
        // are refused.
        if (version != 5 || (addressSize != 4 && addressSize != 8) || unit[3] != 0 ||
            uint64_t(entries) * offsetSize > length - 8) {
            return false;
        }
        // The length does not count its own field, so a 32-bit unit of length 20 moves on by 24
        // bytes.
        at += lengthSize + length;
    }
    return true;
}

bool listSectionsSound(Elf *elf, const char *path) {
    // The headers are read in the host's byte order, which is little-endian.
    const char *ident = elf_getident(elf, nullptr);
    size_t names;
    // A file in the other byte order, or one whose section names cannot be reached, is let through
    // unchecked.
    if (!ident || ident[EI_DATA] != ELFDATA2LSB || elf_getshdrstrndx(elf, &names) != 0) {
        return true;
    }
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr)) {
            continue;
        }
        const char *name = elf_strptr(elf, names, shdr.sh_name);
        if (!name ||
            (strcmp(name, ".debug_rnglists") != 0 && strcmp(name, ".debug_loclists") != 0)) {
            continue;
        }
        Elf_Data *data = elf_getdata(scn, nullptr);
        // The data must be as long as the section header says before its units are walked; a
        // shortfall counts as malformed. The first bad section decides for the whole file.
        bool sound = data && data->d_buf && data->d_size == shdr.sh_size &&
                     listUnitsTile(static_cast<const uint8_t *>(data->d_buf), data->d_size);
        if (!sound) {
            iMessage("W", "DWF_LIST",
                     "%s: section %s is malformed; its debug information is not read", path, name);
            return false;
        }
    }
    return true;
}

} // namespace

dwfStatus dwfReadFile(const char *path, dwfFileFn function, dwfClassCheck classCheck, void *user) {
    // libelf requires this call before its other functions are used.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        iMessage("W", "DWF_VERSION1", "ELF version is not supported");
        return DWF_ELF_VERSION_ERROR;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        iMessage("W", "DWF_OPEN1", "cannot open file %s: %s", path, strerror(errno));
        return DWF_CANNOT_OPEN_FILE;
    }
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (!elf) {
        iMessage("W", "DWF_ELF1", "can not open ELF file: %s", elf_errmsg(-1));
        close(fd);
        return DWF_OBJECT_FILE_ERROR;
    }
    dwfStatus status = DWF_SUCCESS;
    // A 32-bit header is tried first; the 64-bit one is asked for only when that fails.
    bool is32 = elf32_getehdr(elf) != nullptr;
    bool found = is32 || elf64_getehdr(elf) != nullptr;
    if (!is32 && classCheck == DWF_CLASS_32) {
        iMessage("W", "DWF_32_BIT", "64-bit object file for 32-bit processor");
        status = DWF_OBJECT_FILE_ERROR;
    } else if (is32 && classCheck == DWF_CLASS_64) {
        iMessage("W", "DWF_64_BIT", "32-bit object file for 64-bit processor");
        status = DWF_OBJECT_FILE_ERROR;
    } else if (found && !listSectionsSound(elf, path)) {
        // The list sections are examined before dwarf_elf_init, so the library never opens a file
        // that fails the check.
        status = DWF_OBJECT_FILE_ERROR;
    } else if (found) {
        Dwarf_Debug dbg = nullptr;
        Dwarf_Error error = nullptr;
        int init = dwarf_elf_init(elf, DW_DLC_READ, nullptr, nullptr, &dbg, &error);
        if (init == DW_DLV_OK) {
            // The handle is lent for this call only and is finished right after, so the function
            // must copy whatever it wants to keep.
            function(dbg, user);
            dwarf_finish(dbg, &error);
        } else {
            status = init == DW_DLV_NO_ENTRY ? DWF_NO_INFORMATION : DWF_ERROR;
        }
    }
    // The ELF handle still refers to the descriptor, so it is ended before the descriptor is
    // closed.
    elf_end(elf);
    close(fd);
    return status;
}

const char *dwfStatusCodeImage(int32_t code) {
    static const char *const images[] = {"SUCCESS",
                                         "Error",
                                         "NO INFORMATION",
                                         "ELF VERSION ERROR",
                                         "ELF IDENTIFICATION ERROR",
                                         "CANNOT OPEN FILE",
                                         "OBJECT FILE ERROR",
                                         "PROCESSING ERROR",
                                         "Out of memory"};
    // The code is used directly as the index, so the order of the table matters, and the bound 9
    // has to grow with it.
    return code >= 0 && code < 9 ? images[code] : "<unknown value>";
}

void dwfReadDWARF(const char *path, const ofdDebugCallbacks *callbacks, bool readFrames) {
    // Both set-ups come before the file is opened, because readUnits reaches allocate and
    // typeNewBase through the functions it records.
    initGlobals();
    typeInit();
    dwfReader reader = {path, readFrames, callbacks};
    dwfReadFile(path, readUnits, DWF_CLASS_ANY, &reader);
}
