// Virtual files of built-in models. Each image row gets an index n and a temporary path
// "<dir>/_vfs_<n>.so" in a private directory; a search finds a built-in image before any
// library root, and loading such a path writes the image there, opens it and removes it again.
#pragma once

#include <cstdint>

#include "common/strings.h"
#include "vmi/vfs_image.h"

// One row of the installed table.
struct vfsFile {
    const char *vendor;
    const char *library;
    const char *name;
    const char *version;
    uint8_t isPSE;
    const void *start;
    const void *end;
    char *path;              // temporary path, rows with an image start only
    uint32_t index;          // 1-based, rows with an image start only
    uint32_t extensionIndex; // peripheral rows: 1-based row of the semihost library, 1 = none
    uintptr_t work[2];
};

struct vfsRequest {
    const char *vendor; // null matches any
    const char *library;
    const char *name;
    const char *version;
    uint8_t isPSE;
};

// Copies the rows (up to the first without a name) into a new table and installs it.
void vfsAdd(const vfsImage *rows);
void vfsInstall(const vfsImage *rows, uint32_t count);
// Installs a table prepared by the caller, ended by a row without a name; not copied.
void vfsSet(vfsFile *table);

const char *vfsFindPath(const vfsRequest *request);
bool vfsIsVirtual(const char *path);
// For a virtual path whose row names an attribute record linked into the program, the record.
const void *vfsIsBuiltin(const char *path);
// Writes the row's image to its temporary path; returns the path.
const char *vfsOpenFile(const char *path);
void vfsCloseFile(const char *path);
// Replaces a virtual peripheral path by its semihost library's path; false when it has none.
bool vfsPseToSHL(stringVar path);
// Removes the temporary files and their directory and forgets the table.
void vfsFinish(void);

// The private directory of the installed table, or NULL.
const char *vfsTempDirectory(void);
