// Values of view objects: constants, references, callbacks, their text forms and the tree print.
#include <cinttypes>
#include <cstring>

#include "common/message.h"
#include "debug/view_internal.h"

namespace {

// Keeps, reads and formats the typed value of a view object. A value is either a constant copied
// into the object's buffer or the result of a callback that fills this buffer on demand; a
// reference is a callback taken from a table of built-in readers. Reads go through
// dvRetrieveValue, which hands out a pointer into the object's own buffer, so a later read or set
// can overwrite or free the data. The getters copy the bytes or turn them into text, and the tree
// print has a text form of its own.
constexpr uint32_t minimumBuffer = 16;

bool validType(int32_t type) { return type >= DV_VT_BOOL && type <= DV_VT_MULTILINE; }
bool stringType(int32_t type) { return type == DV_VT_STRING || type == DV_VT_MULTILINE; }

// The table is indexed by the type number. Text types give 0 because their length depends on the
// content, so callers must test for text first.
uint32_t typeSize(int32_t type) {
    static const uint8_t sizes[] = {0, 1, 1, 1, 1, 1, 2, 2, 4, 4, 8, 8, 8, 8, 0, 0};
    return validType(type) ? sizes[type] : 0;
}

void *bufferAlloc(uint32_t size) { return memoryCalloc(dv.account, size, 8); }

// Replaces the buffer without keeping its contents. The old block is freed with the size it was
// allocated with, so valueSize may change only after that.
void setBuffer(dvObjectP object, uint32_t size) {
    if (object->valueBuffer) {
        memoryFree(dv.account, object->valueBuffer, object->valueSize);
    }
    // With at least 16 bytes, a value of any fixed-size type, at most 8 bytes, fits without a
    // check. A request for 4 gives 16, one for 41 gives 41.
    object->valueSize = size < minimumBuffer ? minimumBuffer : size;
    object->valueBuffer = bufferAlloc(object->valueSize);
}

// The built-in reader of a reference value: the value lives at the object's user data.
template <int32_t T> int32_t readReference(dvObjectP, void *user, void *buffer, uint32_t *size) {
    if constexpr (T == DV_VT_STRING || T == DV_VT_MULTILINE) {
        auto *text = static_cast<const char *>(user);
        if (!text) {
            return DV_VT_NONE;
        }
        uint32_t needed = strlen(text) + 1;
        // *size comes in as the capacity and goes out as the need, terminator included. A
        // 40-character text turns 16 into 41, and callValueCallback then calls again with 41
        // bytes.
        if (needed > *size) {
            *size = needed;
            return DV_VT_NOSPACE;
        }
        memcpy(buffer, text, needed);
    } else {
        memcpy(buffer, user, typeSize(T));
    }
    return T;
}

// Indexed by type number, so the order must follow the value types. Entry 0 is never picked,
// because dvSetObjectRefValue checks the type first.
constexpr dvValueFn referenceReaders[] = {
    nullptr,
    readReference<1>, readReference<2>, readReference<3>, readReference<4>, readReference<5>,
    readReference<6>, readReference<7>, readReference<8>, readReference<9>, readReference<10>,
    readReference<11>, readReference<12>, readReference<13>, readReference<14>, readReference<15>,
};

// Runs the callback at most twice: with the buffer at hand and, if that is too small, with one of
// the requested size. The larger buffer stays with the object for later reads.
int32_t callValueCallback(dvObjectP object) {
    if (!object->valueBuffer) {
        setBuffer(object, minimumBuffer);
    }
    uint32_t size = object->valueSize;
    int32_t type = object->valueCallback(object, object->userData, object->valueBuffer, &size);
    if (type != DV_VT_NOSPACE) {
        return type;
    }
    // A callback that lacks space can't sensibly ask for less than it was given, and DV_VALUE_MAX
    // keeps a bad size from driving the allocation.
    if (size < object->valueSize || size > DV_VALUE_MAX) {
        iMessage("E", "DV_VCS", "Invalid view object value callback buffer size %u requested for %s",
                 size, object->name);
        return DV_VT_NONE;
    }
    setBuffer(object, size);
    size = object->valueSize;
    type = object->valueCallback(object, object->userData, object->valueBuffer, &size);
    if (type == DV_VT_NOSPACE) {
        iMessage("E", "DV_VCR",
                 "View object value callback returned VMI_VVT_NOSPACE given buffer of requested "
                 "size (%s)",
                 object->name);
        return DV_VT_NONE;
    }
    return type;
}

template <class T> T valueAs(const uint8_t *data) {
    T value;
    memcpy(&value, data, sizeof(T));
    return value;
}

void appendQuoted(stringVar sv, const char *text) {
    svAppendC(sv, '"');
    // Unsigned reading keeps bytes from 0x80 up positive, so 0xe9 becomes \xe9; a negative char
    // would print as \xffffffe9.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; c++) {
        switch (*c) {
        case '\t': svAppendS(sv, "\\t"); break;
        case '\n': svAppendS(sv, "\\n"); break;
        case '\r': svAppendS(sv, "\\r"); break;
        case '"': svAppendS(sv, "\\\""); break;
        case '\\': svAppendS(sv, "\\\\"); break;
        default:
            if (*c >= 0x20 && *c < 0x7f) {
                svAppendC(sv, char(*c));
            } else {
                svPrintf(sv, "\\x%02x", *c);
            }
        }
    }
    svAppendC(sv, '"');
}

// The text a reader of the value sees.
void appendValueText(stringVar sv, int32_t type, const uint8_t *data) {
    switch (type) {
    case DV_VT_BOOL: svAppendS(sv, data[0] ? "1" : "0"); break;
    case DV_VT_CHAR: svPrintf(sv, "'%c' (%d)", valueAs<int8_t>(data), valueAs<int8_t>(data)); break;
    case DV_VT_UCHAR: svPrintf(sv, "'%c' (%u)", data[0], data[0]); break;
    case DV_VT_SINT8: svPrintf(sv, "%d (0x%02x)", valueAs<int8_t>(data), data[0]); break;
    case DV_VT_UNS8: svPrintf(sv, "%u", data[0]); break;
    case DV_VT_SINT16: svPrintf(sv, "%d", valueAs<int16_t>(data)); break;
    case DV_VT_UNS16: svPrintf(sv, "%u", valueAs<uint16_t>(data)); break;
    case DV_VT_SINT32: svPrintf(sv, "%d", valueAs<int32_t>(data)); break;
    case DV_VT_UNS32: svPrintf(sv, "%u", valueAs<uint32_t>(data)); break;
    case DV_VT_SINT64: svPrintf(sv, "%" PRId64, valueAs<int64_t>(data)); break;
    case DV_VT_UNS64:
    case DV_VT_ADDR: svPrintf(sv, "%" PRIu64, valueAs<uint64_t>(data)); break;
    case DV_VT_DOUBLE: svPrintf(sv, "%g", valueAs<double>(data)); break;
    case DV_VT_STRING:
    case DV_VT_MULTILINE: appendQuoted(sv, reinterpret_cast<const char *>(data)); break;
    default: ZLK_ABORT("%s: Unhandled value type %u", __func__, type);
    }
}

// The text of the tree print; a multi-line string is printed as indented lines of its own.
void appendPrintText(stringVar sv, int32_t type, const uint8_t *data, int indent) {
    switch (type) {
    case DV_VT_BOOL: svAppendS(sv, data[0] ? "True" : "False"); break;
    case DV_VT_CHAR: svPrintf(sv, "'%c' (%d)", valueAs<int8_t>(data), valueAs<int8_t>(data)); break;
    case DV_VT_UCHAR: svPrintf(sv, "'%c' (%u)", data[0], data[0]); break;
    case DV_VT_SINT8: svPrintf(sv, "%d (0x%02x)", valueAs<int8_t>(data), data[0]); break;
    case DV_VT_UNS8: svPrintf(sv, "%u (0x%02x)", data[0], data[0]); break;
    case DV_VT_SINT16:
        // The hex form reads the value as unsigned of the same width, so -1 prints as -1 (0xffff)
        // and not with eight digits.
        svPrintf(sv, "%d (0x%04x)", valueAs<int16_t>(data), valueAs<uint16_t>(data));
        break;
    case DV_VT_UNS16:
        svPrintf(sv, "%u (0x%04x)", valueAs<uint16_t>(data), valueAs<uint16_t>(data));
        break;
    case DV_VT_SINT32:
        svPrintf(sv, "%d (0x%08x)", valueAs<int32_t>(data), valueAs<uint32_t>(data));
        break;
    case DV_VT_UNS32:
        svPrintf(sv, "%u (0x%08x)", valueAs<uint32_t>(data), valueAs<uint32_t>(data));
        break;
    case DV_VT_SINT64:
        svPrintf(sv, "%" PRId64 " (0x%" PRIx64 ")", valueAs<int64_t>(data), valueAs<uint64_t>(data));
        break;
    case DV_VT_UNS64:
        svPrintf(sv, "%" PRIu64 " (0x%" PRIx64 ")", valueAs<uint64_t>(data), valueAs<uint64_t>(data));
        break;
    case DV_VT_ADDR: svPrintf(sv, "0x%" PRIx64, valueAs<uint64_t>(data)); break;
    case DV_VT_DOUBLE: svPrintf(sv, "%g", valueAs<double>(data)); break;
    case DV_VT_STRING: svAppendS(sv, reinterpret_cast<const char *>(data)); break;
    case DV_VT_MULTILINE: {
        const char *text = reinterpret_cast<const char *>(data);
        while (*text == '\n') {
            text++;
        }
        svAppendC(sv, '\n');
        while (*text) {
            size_t length = strcspn(text, "\n");
            // Prints at most 1023 characters of a line, but text moves on by the full length, so
            // the rest of a longer line is dropped, not wrapped.
            svPrintf(sv, "%*s%.*s\n", indent + 4, "", int(length < 1023 ? length : 1023), text);
            text += length;
            if (*text == '\n') {
                text++;
            }
        }
        break;
    }
    default: ZLK_ABORT("%s: Unhandled value type %u", __func__, type);
    }
}

// Prints the object before its children. At depth 1 the name follows 4 spaces, the Actions heading
// 8 and each action 12.
void printObject(dvObjectP object, int depth) {
    int indent = 4 * depth;
    stringVar sv = svNew(64);
    svPrintf(sv, "%*s%s", indent, "", object->name ? object->name : "");
    if (object->description) {
        svPrintf(sv, ": %s", object->description);
    }
    const uint8_t *data;
    uint32_t size;
    int32_t type = dvRetrieveValue(object, &data, &size);
    if (type) {
        svAppendS(sv, " = ");
        appendPrintText(sv, type, data, indent);
    }
    if (type != DV_VT_MULTILINE) {
        svAppendC(sv, '\n');
    }
    if (object->firstAction) {
        svPrintf(sv, "%*sActions:\n", indent + 4, "");
        for (dvActionP a = object->firstAction; a; a = a->next) {
            svPrintf(sv, "%*s%s", indent + 8, "", a->name ? a->name : "");
            if (a->description) {
                svPrintf(sv, ": %s", a->description);
            }
            svAppendC(sv, '\n');
        }
    }
    if (object->firstEvent) {
        svPrintf(sv, "%*sEvents:\n", indent + 4, "");
        for (dvEventP e = object->firstEvent; e; e = e->next) {
            svPrintf(sv, "%*s%s", indent + 8, "", e->name ? e->name : "");
            if (e->description) {
                svPrintf(sv, ": %s", e->description);
            }
            svAppendC(sv, '\n');
        }
    }
    // Names and values may contain percent signs, so they must not serve as the format. Releasing
    // the string before the recursion keeps one alive at a time.
    iPrintf("%s", svString(sv));
    svOld(sv);
    for (dvObjectP child = object->child; child; child = child->sibling) {
        printObject(child, depth + 1);
    }
}

} // namespace

// A stored type marks a constant and takes precedence over a callback. With neither, the result is
// DV_VT_NONE, and *data and *size are left unset.
int32_t dvRetrieveValue(dvObjectP object, const uint8_t **data, uint32_t *size) {
    int32_t type = object->valueType;
    if (!type) {
        if (!object->valueCallback) {
            return DV_VT_NONE;
        }
        type = callValueCallback(object);
        if (!type) {
            return DV_VT_NONE;
        }
    }
    ZLK_ASSERT(validType(type), "%s: invalid value", __func__);
    auto *buffer = static_cast<uint8_t *>(object->valueBuffer);
    if (stringType(type)) {
        // A callback may leave its text unterminated. A zero in the last byte of the buffer bounds
        // the strlen below.
        buffer[object->valueSize - 1] = 0;
        *size = strlen(reinterpret_cast<char *>(buffer)) + 1;
    } else {
        *size = typeSize(type);
    }
    *data = buffer;
    return type;
}

extern "C" {

bool dvIsValidValueType(int32_t type) { return validType(type); }
bool dvIsStringValueType(int32_t type) { return stringType(type); }
uint32_t dvGetValueTypeSize(int32_t type) { return typeSize(type); }

// Copies the value, so the caller's memory may go away afterwards. An invalid type leaves the old
// value in place.
void dvSetObjectConstValue(dvObjectP object, int32_t type, const void *value) {
    ZLK_ASSERT(object, "%s: NULL object", __func__);
    if (!validType(type)) {
        return;
    }
    ZLK_ASSERT(value, "%s: Missing constant value", __func__);
    uint32_t size = stringType(type) ? strlen(static_cast<const char *>(value)) + 1 : typeSize(type);
    setBuffer(object, size);
    memcpy(object->valueBuffer, value, size);
    object->valueType = type;
}

// Keeps only the pointer: each read fetches what is there at that moment, so the memory must stay
// valid as long as the object can be read.
void dvSetObjectRefValue(dvObjectP object, int32_t type, const void *pointer) {
    ZLK_ASSERT(object, "%s: NULL object", __func__);
    if (!validType(type) || !pointer) {
        return;
    }
    object->valueCallback = referenceReaders[type];
    object->userData = const_cast<void *>(pointer);
}

void dvSetObjectValueCallback(dvObjectP object, dvValueFn callback, void *user) {
    ZLK_ASSERT(object, "%s: NULL object", __func__);
    object->valueCallback = callback;
    object->userData = user;
}

// *size is the capacity on entry. If it is too small, buffer stays untouched: 2 for a 4-byte value
// gives DV_VT_NOSPACE and sets 4. On success *size is unchanged.
int32_t dvGetObjectValue(dvObjectP object, void *buffer, uint32_t *size) {
    ZLK_ASSERT(object, "%s: NULL object", __func__);
    const uint8_t *data;
    uint32_t needed;
    int32_t type = dvRetrieveValue(object, &data, &needed);
    if (!type) {
        return DV_VT_NONE;
    }
    if (*size < needed) {
        *size = needed;
        return DV_VT_NOSPACE;
    }
    memcpy(buffer, data, needed);
    return type;
}

// The caller must release the string with svOld. It is empty when there is no value, whereas an
// empty text value gives two quote characters.
stringVar dvGetObjectValueString(dvObjectP object) {
    ZLK_ASSERT(object, "%s: NULL object", __func__);
    stringVar sv = svNew(32);
    const uint8_t *data;
    uint32_t size;
    if (int32_t type = dvRetrieveValue(object, &data, &size)) {
        appendValueText(sv, type, data);
    }
    return sv;
}

// Null has two meanings, told apart by *size: 0 for no value, otherwise the bytes needed. The text
// 1234 needs 5, so a size of 4 returns null and sets 5.
char *dvGetObjectValueStringBuffer(dvObjectP object, char *buffer, uint32_t *size) {
    stringVar sv = dvGetObjectValueString(object);
    uint32_t needed = svLen(sv) + 1;
    char *result = nullptr;
    if (needed == 1) {
        *size = 0;
    } else if (needed > *size) {
        *size = needed;
    } else {
        memcpy(buffer, svString(sv), needed);
        result = buffer;
    }
    svOld(sv);
    return result;
}

void dvPrintTree(dvObjectP object) {
    iPrintf("\n");
    if (!object) {
        object = dv.root;
    }
    if (object) {
        printObject(object, 0);
    }
    iPrintf("\n");
}
}
