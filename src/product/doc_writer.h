// The documentation files the product writes on request: the readme and the versions file, in
// Markdown, built from the processor's version formals.
#pragma once

#include <cstdint>

#include "platform/nl_object.h"

// A row of the RISC-V specifications table; the table ends at a row whose letter is 0.
struct productSpecRow {
    uint8_t present;
    uint8_t hasVersion;
    char letter;          // '-' for the unprivileged and privileged manuals
    const char *formal;   // the processor's enumerated formal selecting its version, or NULL
    const char *description;
};
static_assert(sizeof(productSpecRow) == 24, "specification row");

extern const productSpecRow productSpecRows[];

// The add_Extensions text of a writer request: the letters of the present rows, in order.
const char *productWriterExtensions(void);

// Write the files for the processor cpu; failing to open the file is fatal (RMW_FWF).
void productWriteReadme(const char *path, nlProcessorP cpu);
void productWriteVersions(const char *path, nlProcessorP cpu);
