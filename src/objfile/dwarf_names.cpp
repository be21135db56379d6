// DWARF codes as names for messages, from libdwarf's own name tables.
#include <libdwarf/dwarf.h>
#include <libdwarf/libdwarf.h>

#include <cstring>

#include "common/strings.h"
#include "objfile/dwarf_reader.h"
#include "objfile/type_desc.h"

namespace {

typedef int (*nameFn)(unsigned int, const char **);

// Cuts the prefix by returning a pointer further into the library's own string, so nothing is
// allocated: DW_TAG_base_type gives "base_type". A name without the prefix is returned whole, and
// a code the library does not know gives the caller's placeholder.
const char *stripped(nameFn lookup, uint32_t code, const char *prefix, const char *unknown) {
    const char *name = nullptr;
    if (lookup(code, &name) != DW_DLV_OK || !name) {
        return unknown;
    }
    size_t length = strlen(prefix);
    return strncmp(name, prefix, length) == 0 ? name + length : name;
}

} // namespace

const char *dwfTagName(uint32_t tag) { return stripped(dwarf_get_TAG_name, tag, "DW_TAG_", "???"); }

const char *dwfAttrName(uint32_t attribute) {
    return stripped(dwarf_get_AT_name, attribute, "DW_AT_", "???");
}

const char *dwfFormName(uint32_t form) {
    return stripped(dwarf_get_FORM_name, form, "DW_FORM_", "????");
}

const char *dwfOpName(uint32_t op) { return stripped(dwarf_get_OP_name, op, "DW_OP_", "????"); }

const char *dwfLangName(uint32_t language) {
    return stripped(dwarf_get_LANG_name, language, "DW_LANG_", "???");
}

const char *dwfEncodingName(uint32_t encoding) {
    // A null placeholder tells an unknown code apart here, before the copy loop would dereference
    // it.
    const char *name = stripped(dwarf_get_ATE_name, encoding, "DW_ATE_", nullptr);
    if (!name) {
        return "???";
    }
    // Copied because the library's string must not be changed: "unsigned_char" becomes "unsigned
    // char".
    stringVar text = svTemp();
    for (const char *c = name; *c; c++) {
        svAppendC(text, *c == '_' ? ' ' : *c);
    }
    return svString(text);
}

// Sorts operations into the classes decodeExpression switches on. The numbers are a contract with
// that function, and 0 means the operation is not handled.
uint32_t dwfOpCategory(uint32_t op) {
    if (op >= DW_OP_reg0 && op <= DW_OP_reg31) {
        return 1;
    }
    if (op >= DW_OP_breg0 && op <= DW_OP_breg31) {
        return 3;
    }
    switch (op) {
    case DW_OP_fbreg:
        return 5;
    case DW_OP_piece:
        return 6;
    case DW_OP_plus_uconst:
        return 7;
    default:
        return 0;
    }
}

// Character encodings fold into plain signed or unsigned; an encoding not listed gives TYPE_NONE.
uint32_t dwfEncodingType(uint32_t encoding) {
    switch (encoding) {
    case DW_ATE_address:
        return TYPE_POINTER;
    case DW_ATE_boolean:
    case DW_ATE_unsigned:
    case DW_ATE_unsigned_char:
        return TYPE_UNSIGNED;
    case DW_ATE_float:
        return TYPE_FLOAT;
    case DW_ATE_signed:
    case DW_ATE_signed_char:
        return TYPE_SIGNED;
    default:
        return TYPE_NONE;
    }
}
