/*
 * Built-in model images: the table of shared-object images carried inside a program and handed
 * to session start, which makes them look like files of the model library. The table ends at
 * the first row without a name.
 */
#ifndef VMI_VFS_IMAGE_H
#define VMI_VFS_IMAGE_H

#include "vmi/vmi_types.h"

typedef struct vfsImageS {
    const char *vendor;
    const char *library;
    const char *name;
    const char *version;
    Uns8 isPSE;       /* a peripheral program rather than a model library */
    const void *start; /* null: a placeholder row, reported and ignored */
    const void *end;   /* null with a start: start is an attribute record linked into the program */
} vfsImage;
typedef const vfsImage *vfsImageCP;

#endif /* VMI_VFS_IMAGE_H */
