/*
 * The built-in model images: the shared objects of models/ carried inside the program, as the
 * table that session start installs as virtual files. Rows whose library is not built yet are
 * placeholders (no start), after all rows with an image.
 */
#pragma once

#include "vmi/vfs_image.h"

extern "C" const vfsImage zlkBuiltinImages[];
