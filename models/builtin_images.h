/*
 * The built-in model images: the shared objects of models/ carried inside the program, as the
 * table that session start installs as virtual files. Rows whose library is not built yet are
 * placeholders (no start), after all rows with an image. Then come the peripheral-program
 * models, whose rows name attribute records linked into the program (a start and no end).
 */
#pragma once

#include "vmi/vfs_image.h"

extern "C" const vfsImage zlkBuiltinImages[];
