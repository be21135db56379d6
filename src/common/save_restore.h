// The save/restore text stream. Every saved component writes its items through a save context
// and reads them back, in the same order, through a restore context; the stream needs no index.
//
// Format: a sequence of lines, each ended by one newline. A name line holds a text unchanged; a
// value line holds n bytes as 2n lower-case hexadecimal digits, the byte at offset n-1 first (so a
// little-endian number reads most significant digit first). Saving the 4-byte value 0x80000004
// under "PC" writes "PC\n80000004\n".
//
// A stream is backed by a file, by a growable string, or by caller-supplied callbacks. A callback
// writer receives a text one character per call (count 0, ending with the terminating NUL) and a
// value as raw bytes in one call with its byte count; a callback reader is asked likewise.
#pragma once

#include <cstdint>

#include "common/strings.h"

// Writes a text (count 0) or a value of count bytes; returns false on failure.
typedef bool (*srWriteFn)(const void *data, uint32_t count, void *handle);
// Reads one character of a name line (count 0: the character, or NUL at the end of the line or
// the source) or a value of count bytes; returns false on failure.
typedef bool (*srReadFn)(void *buffer, uint32_t count, void *handle);

struct srSaveCxt {
    srWriteFn writer;
    void *handle;  // the open file, the string being built, or the caller's handle
    bool ok;       // once false nothing more is written
    uint32_t mode; // kept for the components that save; the stream does not read it
};

struct srRestoreCxt {
    srReadFn reader;
    void *handle;   // the file reader, the string cursor, or the caller's handle
    stringVar name; // the last name line read
    uint32_t mode;
    bool ok;    // once false nothing more is read
    bool check; // true at start; components record a failed consistency check here
};

// A named item of a given size; data may be absent (name line only).
struct srRecord {
    const char *name;
    uint32_t size;
    void *data;
};

// A buffer of 1 to 255 bytes of memory at an address. A restore needs room for 255 bytes.
struct srMemoryBuffer {
    uint8_t *data;
    uint64_t address;
    uint32_t length;
};

// Starting and ending.
bool srStartSaveFile(srSaveCxt *cxt, const char *path, uint32_t mode);
bool srEndSaveFile(srSaveCxt *cxt);
bool srStartSaveString(srSaveCxt *cxt, uint32_t mode);
// The stream built (the caller owns it) when ok, else NULL (the string is freed).
stringVar srEndSaveString(srSaveCxt *cxt);
bool srStartRestoreFile(srRestoreCxt *cxt, const char *path, uint32_t mode);
bool srEndRestoreFile(srRestoreCxt *cxt);
// Reads from the text of sv, which the caller keeps and frees after srEndRestoreString.
bool srStartRestoreString(srRestoreCxt *cxt, stringVar sv, uint32_t mode);
bool srEndRestoreString(srRestoreCxt *cxt);
void srFillSaveCxt(srSaveCxt *cxt, srWriteFn writer, void *handle, uint32_t mode);
void srFillRestoreCxt(srRestoreCxt *cxt, srReadFn reader, void *handle, uint32_t mode);

// Writing; each does nothing once the ok flag is false.
void srWriteString(srSaveCxt *cxt, const char *text);
void srWriteRecord(srSaveCxt *cxt, const srRecord *record);
void srWriteNamedRecord(srSaveCxt *cxt, srRecord *record, const char *name, uint32_t size,
                        void *data);
bool srSaveValue(srSaveCxt *cxt, const char *name, const void *data, uint32_t size);
// With data: the element (result 1 when ok); without: the end name (result 2 when ok); else 0.
uint32_t srSaveElement(srSaveCxt *cxt, const char *name, const char *endName, const void *data,
                       uint32_t size);
uint32_t srSaveMemoryBuffer(srSaveCxt *cxt, const char *name, const char *endName,
                            const srMemoryBuffer *buffer);

// Reading; each does nothing once the ok flag is false. A name that differs from the one
// expected, or a damaged value line, is fatal.
const char *srReadString(srRestoreCxt *cxt, const char *expected);
bool srReadAlternateString(srRestoreCxt *cxt, const char *name, const char *endName);
void srReadRecord(srRestoreCxt *cxt, const srRecord *record);
void srReadNamedRecord(srRestoreCxt *cxt, srRecord *record, const char *name, uint32_t size,
                       void *data);
bool srRestoreValue(srRestoreCxt *cxt, const char *name, void *data, uint32_t size);
uint32_t srRestoreElement(srRestoreCxt *cxt, const char *name, const char *endName, void *data,
                          uint32_t size);
uint32_t srRestoreMemoryBuffer(srRestoreCxt *cxt, const char *name, const char *endName,
                               srMemoryBuffer *buffer);
