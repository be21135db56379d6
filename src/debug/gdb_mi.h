// What the GDB process driver reads out of GDB's result records (breakpoint addresses, frames,
// values, error texts, source paths), and the console text of GDBs that speak only MI level 1.
#pragma once

#include <cstdint>

#include "common/pool.h"
#include "common/strings.h"
#include "debug/gdb_wrapper.h"
#include "debug/mi_tree.h"

// The number of addresses of a done breakpoint record (at most maximum); the number, file, full
// name, function and line of its located address go to the other outputs.
uint32_t gdbwParseBreakpointResult(const char *record, uint32_t *number, uint64_t *addresses,
                                   uint32_t maximum, stringVar file, stringVar fullName,
                                   stringVar function, uint32_t *line, memoryAccountP account);
// True when the tree is a frame tuple with level, addr and func.
bool gdbwParseParseFrameInfo(miNodeP tree, gdbwFrameInfoS *info);
// Copies (from the account; freed with memoryStrFree) of the msg of an error record, the value of
// a done record and the source-path of a done record, or NULL.
char *gdbwParseErrorResult(const char *record, memoryAccountP account);
char *gdbwParseValueResult(const char *record, memoryAccountP account);
char *gdbwParseSourcePathResult(const char *record, memoryAccountP account);

// Console text of an MI-1 GDB's answer to a command, and after a stop from its answer to
// "frame 0" (printed only when the frame differs from *lastFrame other than in its line).
void gdbwGenerateMi1ResultOutput(gdbwProcessP gdb, const char *record, const char *lastAnnotation,
                                 memoryAccountP account);
void gdbwGenerateMi1StopOutput(gdbwProcessP gdb, const char *record, const char *lastAnnotation,
                               miNodeP *lastFrame);
