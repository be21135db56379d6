/*
 * Keeps the physical-page record's size behind an ordinary function call.
 */
#include "core/pc_proc_core.h"

uint32_t pcGetPhysicalInfoSize() { return sizeof(pcPhysicalInfo); }
