// Label and line tables of one loaded program.
//
// A label table keeps the symbols of a program: by name (the label defined last under a name
// wins), by address (the chain of labels at one address, highest type first and, among equal
// types, newest first) and in definition order. A line table keeps the source lines: by address
// (the records at one address in the order they were added) and by file and line number, with
// files found by their full path or by their base name. Both address indexes are radix lookup
// tables, so that nearest-below and nearest-above searches cost no scan.
#pragma once

#include <cstdint>

typedef struct labSimProgTableS *labSimProgTableP;
typedef struct labSimProgLineTableS *labSimProgLineTableP;
typedef struct labSimLabelS *labSimLabelP;
typedef struct labSimLineS *labSimLineP;

// Labels.
labSimProgTableP labSimProgTableNew(void);
void labSimProgTableDelete(labSimProgTableP table);

// Adds a label of type 0..4 (ofdSymbolType); other types are ignored (result NULL). A label equal
// in address, load address, type and binding to the one the name already finds is not added
// again; the result is then that label.
labSimLabelP labSimProgLabelNew(labSimProgTableP table, const char *name, const char *file,
                                uint64_t address, uint64_t loadAddress, uint64_t size,
                                uint32_t type, uint32_t binding);

labSimLabelP labSimProgGetByName(labSimProgTableP table, const char *name);
// The head of the chain at the greatest address not above address.
labSimLabelP labSimProgLookupByAddr(labSimProgTableP table, uint64_t address);
labSimLabelP labSimProgLookupByAddrFS(labSimProgTableP table, uint64_t address);
// Labels are entered with their load address equal to their address, so the address index
// answers this too.
labSimLabelP labSimProgLookupByLoadAddr(labSimProgTableP table, uint64_t loadAddress);

// Iteration: definition order; ascending and descending address (a same-address chain is walked
// head first in both directions). A NULL label starts the walk.
labSimLabelP labSimProgNextName(labSimProgTableP table, labSimLabelP label);
labSimLabelP labSimProgNextAddr(labSimProgTableP table, labSimLabelP label);
labSimLabelP labSimProgPrevAddr(labSimProgTableP table, labSimLabelP label);

// Accessors; a NULL label is an internal assertion failure.
const char *labSimLabelName(labSimLabelP label);
uint64_t labSimLabelAddr(labSimLabelP label);
uint64_t labSimLabelLoadAddr(labSimLabelP label);
uint32_t labSimLabelType(labSimLabelP label);
uint32_t labSimLabelBinding(labSimLabelP label);
uint64_t labSimLabelSize(labSimLabelP label);

// Lines.
labSimProgLineTableP labSimProgLineTableNew(void);
void labSimProgLineTableDelete(labSimProgLineTableP table);

// The column is accepted for the readers' sake and not kept.
labSimLineP labSimProgLineNew(labSimProgLineTableP table, const char *file, uint32_t line,
                              uint32_t column, uint64_t address);

// The first record at the greatest address not above address; *offset (when given) becomes the
// distance from it. NULL, with *offset untouched, when there is none or the table is NULL.
labSimLineP labSimProgLineByAddr(labSimProgLineTableP table, uint64_t address, uint64_t *offset);

// The nearest line of the file that has code: the line asked when it has code, else the nearer
// of the lines before and after it (a tie goes to the later line). Writes the chosen line to
// *actualLine (when given) and up to maximum of its addresses, in the order they were added;
// the result is the number written.
uint32_t labSimProgLineByFileLine(labSimProgLineTableP table, const char *file, uint32_t line,
                                  uint64_t *addresses, uint32_t *actualLine, uint32_t maximum);

labSimLineP labSimProgNextLine(labSimProgLineTableP table, labSimLineP line);
labSimLineP labSimProgPrevLine(labSimProgLineTableP table, labSimLineP line);

const char *labSimLineFile(labSimLineP line);
uint32_t labSimLineNumber(labSimLineP line);
uint64_t labSimLineAddr(labSimLineP line);

// Calls function(file name, user) for every file of the table, in name order.
typedef void (*labFileFn)(const char *file, void *user);
void labSimProgAllFiles(labSimProgLineTableP table, labFileFn function, void *user);
