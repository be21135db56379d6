/*
 * Builds the table of images linked into the program, exported with C linkage. IMAGE declares the
 * start and end symbols of an embedded image, and ROW derives the same symbols and the entry's
 * name string from one word, so a new image needs a line in both lists. An empty entry closes the
 * table.
 */
#include "builtin_images.h"

#include "pse_models.h"

#define IMAGE(name) extern "C" const char zlkImage_##name##_start[], zlkImage_##name##_end[];
IMAGE(riscv)
IMAGE(extension)
IMAGE(pk)
IMAGE(signatureDump)
IMAGE(customControl)
IMAGE(exitControl)
IMAGE(riscvInstructionCoverage)
#undef IMAGE

#define ROW(vendor, library, name)                                                                 \
    { vendor, library, #name, "1.0", 0, zlkImage_##name##_start, zlkImage_##name##_end }

extern "C" const vfsImage zlkBuiltinImages[] = {
    ROW("partner.zlk.org", "processor", riscv),
    ROW("partner.zlk.org", "intercept", extension),
    ROW("riscv.zlk.org", "semihosting", pk),
    ROW("riscv.zlk.org", "intercept", signatureDump),
    ROW("riscv.zlk.org", "intercept", customControl),
    ROW("riscv.zlk.org", "intercept", exitControl),
    ROW("corvane.com", "intercept", riscvInstructionCoverage),
    // Attribute records linked into the program: a start and no end.
    {PSE_MODEL_VENDOR, PSE_MODEL_LIBRARY, "pse_RV32", "1.0", 0, &psemodelAttrsRV32, nullptr},
    {PSE_MODEL_VENDOR, PSE_MODEL_LIBRARY, "pse_RV64", "1.0", 0, &psemodelAttrsRV64, nullptr},
    {},
};
