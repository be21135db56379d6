/*
 * Variants of the model and the parameters a processor instance is built from.
 */
#pragma once

#include "riscv_cpu.h"
#include "vmi/vmi_param_spec.h"

struct riscvConfig {
    const char *name;
    Uns32 xlen;
    Uns32 extensions; // misa letters, with S and U for the privilege modes
    const char *description;
};

// The parameter block the engine fills from the formals (see riscvParamSpecs).
struct riscvParams {
    Uns32 variant;
    Uns8 variantSet;
    const char *addExtensions;
    Uns32 userVersion, privVersion, vectorVersion, bitmanipVersion, hypervisorVersion,
        cryptoVersion, dspVersion;
    Uns8 verbose;
    Uns8 unaligned;
    Uns32 mhartid;
};

extern const riscvConfig riscvVariants[];
Uns32 riscvVariantCount();
Uns32 riscvDefaultVariant();

// The parameter specifications: the pre-parameter list (variant only) and the full list, each
// ending with an entry without name.
const vmiParamSpec *riscvPreParamSpecs();
const vmiParamSpec *riscvParamSpecs();

// The extensions of a variant with the letters of add_Extensions added; letters the model
// cannot have are reported once each and ignored.
Uns32 riscvApplyAddedExtensions(const riscvConfig *config, const char *letters);
