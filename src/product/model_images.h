// The table of built-in model images the product opens its session with.
#pragma once

#include "vmi/vfs_image.h"

const vfsImage *productModelImages(void);
