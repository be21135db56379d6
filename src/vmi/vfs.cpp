// Virtual files of built-in models.
#include "vmi/vfs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "common/env.h"
#include "common/message.h"
#include "common/pool.h"
#include "host/tos_file.h"
#include "host/tos_system.h"

namespace {

// Gives built-in model images paths in a temporary directory and writes an image there when it is
// opened. vfsInstall and vfsAdd build an allocated table from image rows, while vfsSet uses the
// caller's; each runs initialise first and listRows last, which numbers the usable rows and names
// their files. A loader gets a path from vfsFindPath and puts vfsOpenFile and vfsCloseFile around
// the load. They share the single state vfs, so another installation needs vfsFinish first, which
// removes the directory and resets the state.
struct vfsState {
    // A non-null table is the sign that a file system is installed.
    vfsFile *table = nullptr;
    uint32_t rows = 0;      // rows of the table, its end marker not counted
    uint32_t allocated = 0; // rows allocated by vfsInstall (with the end marker), 0 for vfsSet
    // Number for the next usable row. Numbers start at 1, and those already given are below this
    // value.
    uint32_t nextIndex = 1;
    char directory[PATH_MAX] = {0};
    size_t directoryLength = 0;
    bool debug = false;
    bool remove = true;
    pid_t owner = 0;
};

vfsState vfs;

// Only the process that made the directory removes it: a forked child that exits must not
// take the files from under its parent.
void finishAtExit(void) {
    if (vfs.table && vfs.owner == tosGetPID()) {
        vfsFinish();
    }
}

// Stands in for null fields, which must not reach a "%s" conversion.
const char *text(const char *s) { return s ? s : ""; }

void initialise(void) {
    if (vfs.table) {
        iMessage("F", "VFS_INS", "A virtual file system is already installed");
    }
    vfs.debug = iGetEnvBool(CORVANE_DBG_VFS);
    // The variable has the opposite sense: when it is true, vfsCloseFile leaves the files in
    // place.
    vfs.remove = !iGetEnvBool(CORVANE_DBG_VFS_NO_DELETE);
    if (tosTmpDir(vfs.directory) != 0) {
        iMessage("FS", "VFS_TMPD", "Failed to create a directory for the built-in models");
    }
    vfs.directoryLength = strlen(vfs.directory);
    vfs.owner = tosGetPID();
    // An atexit registration cannot be withdrawn, so it is made once even if file systems are
    // installed and finished repeatedly.
    static bool exitHandlerRegistered = false;
    if (!exitHandlerRegistered) {
        exitHandlerRegistered = true;
        atexit(finishAtExit);
    }
}

void listRows(void) {
    if (vfs.debug) {
        iMessage("I", "VFS_LOF", "List of files:\n");
    }
    for (uint32_t i = 0; i < vfs.rows; i++) {
        vfsFile *row = &vfs.table[i];
        row->work[0] = row->work[1] = 0;
        // A row without a start is a dummy: it gets no number and no path.
        if (row->start) {
            row->index = vfs.nextIndex++;
            // The 32 bytes cover the slash, "_vfs_", up to ten digits, ".so" and the terminator,
            // 20 in all. vfsFinish frees with the same sum, so both must change together.
            size_t size = vfs.directoryLength + 32;
            row->path = static_cast<char *>(memoryAlloc(nullptr, size, 1));
            snprintf(row->path, size, "%s/%s%u.so", vfs.directory, "_vfs_", row->index);
            if (vfs.debug) {
                iMessage("I", "VFS_F", "Index:%u : %s/%s/%s/%s %s    maps to %s\n", row->index,
                         text(row->vendor), text(row->library), text(row->name), text(row->version),
                         row->isPSE ? "pse  " : "model", row->path);
            }
        } else if (vfs.debug) {
            iMessage("I", "VFS_SK", "Index:%u : %s/%s/%s/%s   skipping\n", row->index,
                     text(row->vendor), text(row->library), text(row->name), text(row->version));
        }
    }
    if (vfs.debug) {
        iMessage("I", "VFS_EOF", "---------------------");
    }
}

bool fieldMatches(const char *wanted, const char *actual) {
    // A null wanted field accepts anything, even a null actual one; a given field does not match a
    // null actual one.
    return !wanted || (actual && strcmp(wanted, actual) == 0);
}

// The row a virtual path names; any other text is fatal.
vfsFile *rowOf(const char *path, uint32_t *indexOut) {
    static const char prefix[] = "_vfs_";
    unsigned long index = 0;
    bool good = false;
    if (vfsIsVirtual(path) &&
        strncmp(path + vfs.directoryLength + 1, prefix, sizeof prefix - 1) == 0) {
        // sizeof prefix is 6, the five characters and the terminator; the sixth place here makes
        // up for the slash. With the directory /tmp/d, the path /tmp/d/_vfs_3.so has its digits at
        // 6 + 6 = 12.
        const char *digits = path + vfs.directoryLength + sizeof prefix;
        char *end = nullptr;
        index = strtoul(digits, &end, 0);
        // At least one digit must have been read, and the number must be one that listRows could
        // have given.
        good = end != digits && index >= 1 && index < vfs.nextIndex;
    }
    if (!good) {
        iMessage("F", "VFS_BVFN", "Virtual file '%s' is not recognised", path);
    }
    *indexOut = static_cast<uint32_t>(index);
    // Numbers count from 1, so number 3 is table[2].
    return &vfs.table[index - 1];
}

void removeFile(const char *path) {
    if (vfs.debug) {
        iMessage("I", "VFS_UNL", "Unlinking %s\n", path);
    }
    if (unlink(path) != 0) {
        iMessage("W", "VFS_FUL", "Failed to remove file '%s'", path);
    }
}

} // namespace

void vfsInstall(const vfsImage *rows, uint32_t count) {
    initialise();
    // One extra zeroed row serves as the end marker, recognised by its null name.
    vfs.allocated = count + 1;
    vfs.table = static_cast<vfsFile *>(memoryCalloc(nullptr, vfs.allocated * sizeof(vfsFile), 8));
    for (uint32_t i = 0; i < count; i++) {
        vfsFile *row = &vfs.table[i];
        // Only pointers are copied, so the strings and image data must stay valid as long as the
        // table is in use.
        row->vendor = rows[i].vendor;
        row->library = rows[i].library;
        row->name = rows[i].name;
        row->version = rows[i].version;
        row->isPSE = rows[i].isPSE;
        row->start = rows[i].start;
        row->end = rows[i].end;
    }
    vfs.rows = count;
    listRows();
}

void vfsAdd(const vfsImage *rows) {
    uint32_t count = 0;
    // Null rows give a count of 0, and an empty file system is installed.
    while (rows && rows[count].name) {
        count++;
    }
    vfsInstall(rows, count);
}

void vfsSet(vfsFile *table) {
    initialise();
    // Zero tells vfsFinish that the table itself is the caller's and must not be freed; the paths
    // added to it still are.
    vfs.allocated = 0;
    vfs.table = table;
    vfs.rows = 0;
    // The caller's table must end with a row whose name is null.
    while (table[vfs.rows].name) {
        vfs.rows++;
    }
    listRows();
}

const char *vfsTempDirectory(void) { return vfs.table ? vfs.directory : nullptr; }

bool vfsIsVirtual(const char *path) {
    return vfs.table && vfs.directoryLength && path &&
           strncmp(path, vfs.directory, vfs.directoryLength) == 0 &&
           path[vfs.directoryLength] == '/';
}

const char *vfsFindPath(const vfsRequest *request) {
    for (uint32_t i = 0; i < vfs.rows; i++) {
        const vfsFile *row = &vfs.table[i];
        if (row->isPSE != request->isPSE || !fieldMatches(request->vendor, row->vendor) ||
            !fieldMatches(request->library, row->library) ||
            !fieldMatches(request->name, row->name) ||
            !fieldMatches(request->version, row->version)) {
            continue;
        }
        if (row->start) {
            if (vfs.debug) {
                iMessage("I", "VFS_FPV", "%s/%s/%s/%s %s     found %s\n", text(row->vendor),
                         text(row->library), text(row->name), text(row->version),
                         row->isPSE ? "pse  " : "model", row->path);
            }
            return row->path;
        }
        if (vfs.debug) {
            iMessage("I", "VFS_FPD", "%s/%s/%s/%s   found but ignored dummy entry",
                     text(row->vendor), text(row->library), text(row->name), text(row->version));
        }
        // The first matching row decides: a dummy ends the search even if a later row would match
        // too.
        return nullptr;
    }
    return nullptr;
}

const void *vfsIsBuiltin(const char *path) {
    if (!vfsIsVirtual(path)) {
        return nullptr;
    }
    uint32_t index;
    const vfsFile *row = rowOf(path, &index);
    // A start without an end means there are no bytes to write out: the start itself is what the
    // caller gets. A row with both gives null and has to go through vfsOpenFile.
    return row->start && !row->end ? row->start : nullptr;
}

const char *vfsOpenFile(const char *path) {
    uint32_t index;
    const vfsFile *row = rowOf(path, &index);
    // rowOf uses the number as a position, so this confirms that the row found there was given
    // that number.
    if (row->index != index) {
        iMessage("F", "VFS_BVFI", "Bad virtual file index '%s' %u != %u", path, row->index, index);
    }
    // end points just past the last byte, so the difference is the size.
    size_t bytes = static_cast<const char *>(row->end) - static_cast<const char *>(row->start);
    if (vfs.debug) {
        iMessage("I", "VFS_CF", "Created %s  index:%u  bytes:%u\n", row->path, index,
                 static_cast<unsigned>(bytes));
    }
    FILE *file = fopen(row->path, "wb");
    bool written = file && fwrite(row->start, 1, bytes, file) == bytes;
    // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
    // write.
    if (file && fclose(file) != 0) {
        written = false;
    }
    if (!written) {
        iMessage("ES", "VFS_CWF", "Failed to write file '%s'", row->path);
    }
    return row->path;
}

void vfsCloseFile(const char *path) {
    if (vfs.remove) {
        removeFile(path);
    }
}

bool vfsPseToSHL(stringVar path) {
    uint32_t index;
    const vfsFile *row = rowOf(svString(path), &index);
    uint32_t extension = row->extensionIndex;
    // extensionIndex counts from 1, but 0 and 1 both mean none; 2 leads to table[1]. The last test
    // turns away a row that was given no path. On false the caller's path is unchanged.
    if (extension <= 1 || extension > vfs.rows || !vfs.table[extension - 1].path) {
        if (vfs.debug) {
            iMessage("I", "VFS_NEX", "%s has no extension\n", svString(path));
        }
        return false;
    }
    const char *library = vfs.table[extension - 1].path;
    if (vfs.debug) {
        iMessage("I", "VFS_EXT", "PSE %s has extension index:%u  path:%s\n", svString(path),
                 extension, library);
    }
    svReplaceS(path, library);
    return true;
}

void vfsFinish(void) {
    if (vfs.table && vfs.directoryLength && tosIsDirectory(vfs.directory)) {
        struct dirent **entries = nullptr;
        int count = tosScanDir(vfs.directory, &entries);
        for (int i = 0; i < count; i++) {
            // Leaves out "." and ".." along with other names that begin with a dot.
            if (entries[i]->d_name[0] != '.') {
                std::string path = std::string(vfs.directory) + "/" + entries[i]->d_name;
                removeFile(path.c_str());
            }
            free(entries[i]);
        }
        free(entries);
        if (vfs.debug) {
            iMessage("I", "VFS_ULD", "Unlinking directory %s\n", vfs.directory);
        }
        if (rmdir(vfs.directory) != 0) {
            iMessage("W", "VFS_FRMD", "Failed to remove directory '%s'", vfs.directory);
        }
    }
    if (vfs.table) {
        for (uint32_t i = 0; i < vfs.rows; i++) {
            if (vfs.table[i].path) {
                // The size is worked out from directoryLength, so the paths must be freed before
                // that is reset below.
                memoryFree(nullptr, vfs.table[i].path, vfs.directoryLength + 32);
                vfs.table[i].path = nullptr;
            }
            vfs.table[i].index = 0;
        }
        if (vfs.allocated) {
            memoryFree(nullptr, vfs.table, vfs.allocated * sizeof(vfsFile));
        }
    }
    // Clearing the table and restarting the numbers lets a new installation follow; debug, remove
    // and owner are set again by initialise.
    vfs.table = nullptr;
    vfs.rows = 0;
    vfs.allocated = 0;
    vfs.nextIndex = 1;
    vfs.directory[0] = 0;
    vfs.directoryLength = 0;
}
