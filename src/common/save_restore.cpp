/*
 * Turns named values into lines of text and back, over a file, a growable string or a caller's
 * callbacks. The public calls share one pair of function pointer types plus an opaque handle,
 * where a count of 0 selects a name and any other count a value. The stream records no types or
 * sizes, so a restore must make matching calls with the same sizes in the same order as the save.
 * The first failure clears ok in the context; later reads and writes then leave the stream alone,
 * and the end call reports the result.
 */
#include "common/save_restore.h"

#include <cstdio>
#include <cstring>

#include "common/message.h"
#include "common/pool.h"

namespace {

// Lower case only, in step with hexValue, which rejects 'A' to 'F'.
constexpr char hexDigits[] = "0123456789abcdef";

// ---- back-end writers: a text becomes a name line, bytes become a value line -------------------

bool putValueLine(FILE *file, const uint8_t *bytes, uint32_t count) {
    // Testing i before decrementing it lets the unsigned index run down to 0 and stop there. The
    // bytes 34 12 come out as "1234".
    for (uint32_t i = count; i-- > 0;) {
        if (fputc(hexDigits[bytes[i] >> 4], file) == EOF ||
            fputc(hexDigits[bytes[i] & 0xf], file) == EOF)
            return false;
    }
    return fputc('\n', file) != EOF;
}

// For a count of 0, data must be a whole NUL-terminated text, which srWriteString provides in one
// call. A newline inside the text would make it read back as two names.
bool fileWriter(const void *data, uint32_t count, void *handle) {
    FILE *file = static_cast<FILE *>(handle);
    if (count == 0)
        return fputs(static_cast<const char *>(data), file) != EOF && fputc('\n', file) != EOF;
    return putValueLine(file, static_cast<const uint8_t *>(data), count);
}

// Must produce the same characters as fileWriter, since both kinds of source are parsed by the
// same reading code.
bool stringWriter(const void *data, uint32_t count, void *handle) {
    stringVar sv = static_cast<stringVar>(handle);
    if (count == 0) {
        svAppendS(sv, static_cast<const char *>(data));
    } else {
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        for (uint32_t i = count; i-- > 0;) {
            svAppendC(sv, hexDigits[bytes[i] >> 4]);
            svAppendC(sv, hexDigits[bytes[i] & 0xf]);
        }
    }
    svAppendC(sv, '\n');
    return true;
}

// A new writer that takes a whole text per call must be listed here. Otherwise srWriteString would
// feed it single characters, and each would end up on its own line.
bool isBuiltinWriter(srWriteFn writer) { return writer == fileWriter || writer == stringWriter; }

// ---- back-end readers ---------------------------------------------------------------------------

constexpr int END_OF_SOURCE = -1;

// File source: read in chunks through a small buffer.
struct fileReader {
    FILE *file;
    char chunk[64];
    // Number of valid bytes in chunk. When position reaches it a refill is due, so a zeroed reader
    // starts by reading the file.
    uint32_t length;
    uint32_t position;
    bool eof;

    int next() {
        if (position == length) {
            if (eof)
                return END_OF_SOURCE;
            length = static_cast<uint32_t>(fread(chunk, 1, sizeof(chunk) - 1, file));
            position = 0;
            if (length == 0) {
                // Remembered so that later calls report the end without reading the file again.
                eof = true;
                return END_OF_SOURCE;
            }
        }
        // The cast keeps bytes from 0x80 up positive, so a byte 0xff cannot be mistaken for
        // END_OF_SOURCE.
        return static_cast<unsigned char>(chunk[position++]);
    }
};

// String source: the position of the next character; the terminating NUL ends the source.
struct stringCursor {
    const char *position;

    int next() {
        // position stays on the NUL, so repeated calls keep reporting the end.
        if (*position == 0)
            return END_OF_SOURCE;
        return static_cast<unsigned char>(*position++);
    }
};

// Returns 0 to 15, or -1 for any other character: 'c' gives 99 - 97 + 10 = 12.
int hexValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One character of a name line: NUL at the end of the line (the newline is consumed) or source.
template <class Source> void readNameChar(Source *source, char *c) {
    // A last name line without its newline still reads as complete, and a read past the end gives
    // an empty name.
    int next = source->next();
    *c = (next == '\n' || next == END_OF_SOURCE) ? 0 : static_cast<char>(next);
}

// A value line of count bytes, last byte first. A damaged line ends the restore: a value that
// was cut short must not restore as a smaller number.
template <class Source> void readValueLine(Source *source, uint8_t *bytes, uint32_t count) {
    // Kept for the SRE5 message: a 4-byte value cut after 3 characters is reported as 3 of 8.
    uint32_t digits = 0;
    for (uint32_t i = count; i-- > 0;) {
        int nibble[2];
        for (int &n : nibble) {
            int c = source->next();
            // Tested ahead of hexValue so that a short line gets its own message instead of one
            // about a bad character.
            if (c == '\n' || c == END_OF_SOURCE)
                iMessage("F", "SRE5",
                         "Value line ended after %u of %u hexadecimal characters - terminating "
                         "restore",
                         digits, count * 2);
            n = hexValue(c);
            if (n < 0)
                iMessage("F", "SRE4",
                         "Expected hexadecimal character but found '%c' - terminating restore", c);
            digits++;
        }
        // The first character read is the high half: '1' then '2' gives 1 << 4 | 2 = 0x12.
        bytes[i] = static_cast<uint8_t>(nibble[0] << 4 | nibble[1]);
    }
    // More digits than expected mean that save and restore disagree on the size. The end of the
    // source is accepted in place of the last newline.
    int c = source->next();
    if (c != '\n' && c != END_OF_SOURCE)
        iMessage("F", "SRE3", "Expected newline but found '%c' - terminating restore", c);
}

// Adapts either source type to srReadFn; the handle must point to the Source that the instance was
// made for.
template <class Source> bool sourceReader(void *buffer, uint32_t count, void *handle) {
    Source *source = static_cast<Source *>(handle);
    if (count == 0)
        readNameChar(source, static_cast<char *>(buffer));
    else
        readValueLine(source, static_cast<uint8_t *>(buffer), count);
    return true;
}

void writeValue(srSaveCxt *cxt, const void *data, uint32_t size) {
    // A count of 0 would make the writer take data as a name.
    ZLK_ASSERT(size != 0, "save/restore value of zero bytes");
    if (cxt->ok)
        cxt->ok = cxt->writer(data, size, cxt->handle);
}

void readValue(srRestoreCxt *cxt, void *data, uint32_t size) {
    // This return must precede the assertion: after a failure srRestoreMemoryBuffer can get here
    // with a size of 0.
    if (!cxt->ok)
        return;
    ZLK_ASSERT(size != 0, "save/restore value of zero bytes");
    cxt->ok = cxt->reader(data, size, cxt->handle);
}

// The memory must come back zeroed, because fileReader starts from length, position and eof all
// being 0. Release it through freeUnaccounted with the same T, so that the sizes agree.
template <class T> T *newUnaccounted() {
    return static_cast<T *>(memoryCalloc(nullptr, sizeof(T), alignof(T)));
}

template <class T> void freeUnaccounted(T *block) { memoryFree(nullptr, block, sizeof(T)); }

} // namespace

// ---- starting and ending ------------------------------------------------------------------------

bool srStartSaveFile(srSaveCxt *cxt, const char *path, uint32_t mode) {
    // A NULL path is treated like a failed open: the handle is NULL and ok is false, which
    // srEndSaveFile accepts.
    FILE *file = path ? fopen(path, "w") : nullptr;
    *cxt = {fileWriter, file, file != nullptr, mode};
    return cxt->ok;
}

bool srEndSaveFile(srSaveCxt *cxt) {
    // A write that only fails when the buffered data reaches the disk must still fail the save.
    if (cxt->handle && fclose(static_cast<FILE *>(cxt->handle)) != 0)
        cxt->ok = false;
    // With the handle cleared, a second call skips fclose and returns the same result.
    cxt->handle = nullptr;
    return cxt->ok;
}

bool srStartSaveString(srSaveCxt *cxt, uint32_t mode) {
    *cxt = {stringWriter, svNew(1024), true, mode};
    return true;
}

stringVar srEndSaveString(srSaveCxt *cxt) {
    stringVar sv = static_cast<stringVar>(cxt->handle);
    cxt->handle = nullptr;
    if (cxt->ok)
        return sv;
    svOld(sv);
    return nullptr;
}

bool srStartRestoreFile(srRestoreCxt *cxt, const char *path, uint32_t mode) {
    FILE *file = path ? fopen(path, "r") : nullptr;
    fileReader *reader = nullptr;
    // The reader exists only for an open file, so srEndRestoreFile can close the file whenever the
    // handle is set. The name string is created either way, so the end call is needed after a
    // failed start too.
    if (file) {
        reader = newUnaccounted<fileReader>();
        reader->file = file;
    }
    *cxt = {sourceReader<fileReader>, reader, svNew(64), mode, file != nullptr, true};
    return cxt->ok;
}

bool srEndRestoreFile(srRestoreCxt *cxt) {
    if (fileReader *reader = static_cast<fileReader *>(cxt->handle)) {
        fclose(reader->file);
        freeUnaccounted(reader);
    }
    cxt->handle = nullptr;
    svOld(cxt->name);
    // svOld does not accept this NULL, so the function must be called just once per start.
    cxt->name = nullptr;
    return cxt->ok;
}

bool srStartRestoreString(srRestoreCxt *cxt, stringVar sv, uint32_t mode) {
    stringCursor *cursor = nullptr;
    if (sv) {
        cursor = newUnaccounted<stringCursor>();
        // The cursor points into the buffer of sv, so sv must not grow, change or be freed during
        // the restore.
        cursor->position = svString(sv);
    }
    *cxt = {sourceReader<stringCursor>, cursor, svNew(64), mode, sv != nullptr, true};
    return cxt->ok;
}

bool srEndRestoreString(srRestoreCxt *cxt) {
    if (stringCursor *cursor = static_cast<stringCursor *>(cxt->handle))
        freeUnaccounted(cursor);
    cxt->handle = nullptr;
    svOld(cxt->name);
    cxt->name = nullptr;
    return cxt->ok;
}

void srFillSaveCxt(srSaveCxt *cxt, srWriteFn writer, void *handle, uint32_t mode) {
    *cxt = {writer, handle, true, mode};
}

// The srEndRestore functions cast a non-NULL handle to their own reader types, so neither may be
// given this context while it holds the caller's handle.
void srFillRestoreCxt(srRestoreCxt *cxt, srReadFn reader, void *handle, uint32_t mode) {
    *cxt = {reader, handle, svNew(64), mode, true, true};
}

// ---- writing ------------------------------------------------------------------------------------

void srWriteString(srSaveCxt *cxt, const char *text) {
    if (!cxt->ok)
        return;
    if (isBuiltinWriter(cxt->writer)) {
        cxt->ok = cxt->writer(text, 0, cxt->handle);
        return;
    }
    // A caller's writer sees the text one character at a time, ending with its NUL.
    const char *c = text;
    // The NUL is sent before the loop ends, so "PC" takes three calls. A failing call stops the
    // loop at that character.
    do {
        cxt->ok = cxt->writer(c, 0, cxt->handle);
    } while (cxt->ok && *c++);
}

void srWriteRecord(srSaveCxt *cxt, const srRecord *record) {
    srWriteString(cxt, record->name);
    // srReadRecord makes the same test, so a record must have data on both sides or on neither.
    if (record->data)
        writeValue(cxt, record->data, record->size);
}

void srWriteNamedRecord(srSaveCxt *cxt, srRecord *record, const char *name, uint32_t size,
                        void *data) {
    *record = {name, size, data};
    srWriteRecord(cxt, record);
}

bool srSaveValue(srSaveCxt *cxt, const char *name, const void *data, uint32_t size) {
    srWriteString(cxt, name);
    writeValue(cxt, data, size);
    return cxt->ok;
}

// Suits lists of unknown length: one call per element, then one with NULL data, whose end name
// tells srRestoreElement to stop. The two names must differ, because the reader compares with name
// first.
uint32_t srSaveElement(srSaveCxt *cxt, const char *name, const char *endName, const void *data,
                       uint32_t size) {
    if (!data) {
        srWriteString(cxt, endName);
        return cxt->ok ? 2 : 0;
    }
    return srSaveValue(cxt, name, data, size) ? 1 : 0;
}

uint32_t srSaveMemoryBuffer(srSaveCxt *cxt, const char *name, const char *endName,
                            const srMemoryBuffer *buffer) {
    if (!buffer) {
        srWriteString(cxt, endName);
        return cxt->ok ? 2 : 0;
    }
    // The length is saved as one byte.
    ZLK_ASSERT(buffer->length >= 1 && buffer->length <= 255,
               "memory buffer length %u outside 1 to 255", buffer->length);
    // The check above keeps this narrowing exact; 256 would become 0.
    uint8_t length = static_cast<uint8_t>(buffer->length);
    srWriteString(cxt, name);
    writeValue(cxt, &length, 1);
    writeValue(cxt, &buffer->address, 8);
    writeValue(cxt, buffer->data, length);
    return cxt->ok ? 1 : 0;
}

// ---- reading ------------------------------------------------------------------------------------

const char *srReadString(srRestoreCxt *cxt, const char *expected) {
    // Emptied before the ok test, so a failed context returns "" and not the previous name. The
    // result points into this buffer and changes with the next name read, so copy it to keep it.
    svTruncate(cxt->name, 0);
    if (!cxt->ok)
        return svString(cxt->name);
    for (;;) {
        char c = 0;
        if (!cxt->reader(&c, 0, cxt->handle)) {
            cxt->ok = false;
            break;
        }
        if (c == 0)
            break;
        svAppendC(cxt->name, c);
    }
    const char *found = svString(cxt->name);
    if (cxt->ok && expected && strcmp(expected, found) != 0) {
        cxt->ok = false;
        iMessage("F", "SRE1", "Expected '%s' but found '%s' - terminating restore", expected,
                 found);
    }
    return found;
}

bool srReadAlternateString(srRestoreCxt *cxt, const char *name, const char *endName) {
    // NULL turns off the comparison, as two names are acceptable. A false result means either the
    // end name or a failure, and callers must check ok to tell them apart.
    const char *found = srReadString(cxt, nullptr);
    if (!cxt->ok)
        return false;
    if (strcmp(found, name) == 0)
        return true;
    if (strcmp(found, endName) == 0)
        return false;
    cxt->ok = false;
    iMessage("F", "SRE2", "Expected either '%s' or '%s' but found '%s' - terminating restore", name,
             endName, found);
    return false;
}

void srReadRecord(srRestoreCxt *cxt, const srRecord *record) {
    srReadString(cxt, record->name);
    if (record->data)
        readValue(cxt, record->data, record->size);
}

void srReadNamedRecord(srRestoreCxt *cxt, srRecord *record, const char *name, uint32_t size,
                       void *data) {
    *record = {name, size, data};
    srReadRecord(cxt, record);
}

bool srRestoreValue(srRestoreCxt *cxt, const char *name, void *data, uint32_t size) {
    srReadString(cxt, name);
    readValue(cxt, data, size);
    return cxt->ok;
}

uint32_t srRestoreElement(srRestoreCxt *cxt, const char *name, const char *endName, void *data,
                          uint32_t size) {
    bool present = srReadAlternateString(cxt, name, endName);
    if (!cxt->ok)
        return 0;
    if (!present)
        return 2;
    readValue(cxt, data, size);
    return cxt->ok ? 1 : 0;
}

uint32_t srRestoreMemoryBuffer(srRestoreCxt *cxt, const char *name, const char *endName,
                               srMemoryBuffer *buffer) {
    bool present = srReadAlternateString(cxt, name, endName);
    if (!cxt->ok)
        return 0;
    if (!present)
        return 2;
    uint8_t length = 0;
    readValue(cxt, &length, 1);
    // Caught here because a read with count 0 would ask for a name character, not for data.
    if (cxt->ok && length == 0) {
        cxt->ok = false;
        iMessage("F", "SRE6", "Memory buffer '%s' has length 0 - terminating restore", name);
    }
    readValue(cxt, &buffer->address, 8);
    // Set only once both the length and the address have been read; an earlier failure leaves the
    // old value.
    if (cxt->ok)
        buffer->length = length;
    readValue(cxt, buffer->data, length);
    return cxt->ok ? 1 : 0;
}
