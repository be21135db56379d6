/*
 * The peripheral-program models linked into the program: the attribute records that the table
 * of built-in images names as "pse_RV32" and "pse_RV64", where the peripheral builder finds
 * them by vendor, library, name and version.
 */
#pragma once

#include "vmi/vmi_processor_attrs.h"

#define PSE_MODEL_VENDOR "corvane.com"
#define PSE_MODEL_LIBRARY "builtin"

extern "C" const pcIASAttrs psemodelAttrsRV32;
extern "C" const pcIASAttrs psemodelAttrsRV64;
