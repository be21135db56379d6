/*
 * Holds the table of processor variants and describes the model's parameters to the engine. The
 * first call of either riscvPreParamSpecs or riscvParamSpecs fills both static lists from the
 * tables here, and later calls return the same arrays. The variant parameter carries an index into
 * riscvVariants. riscvApplyAddedExtensions then combines the extensions of a configuration with
 * the letters a user adds.
 */
#include "riscv_variant.h"

#include "vmi/vmi_message.h"

#include <cstring>

namespace {

// Machine mode has no bit here: EXT_M means multiply and divide, so the mask holds just the S and
// U modes.
constexpr Uns32 MSU = EXT_S | EXT_U;
constexpr Uns32 IMAC = EXT_I | EXT_M | EXT_A | EXT_C;
constexpr Uns32 G = EXT_I | EXT_M | EXT_A | EXT_F | EXT_D;

} // namespace

// A new row needs no other change, since the count, the enumeration and its size are all derived
// from this table. A row's position is the value that selects it.
const riscvConfig riscvVariants[] = {
    {"RV32I", 32, EXT_I | MSU, "RV32 base integer instruction set"},
    {"RV32IM", 32, EXT_I | EXT_M | MSU, "RV32I with multiply and divide"},
    {"RV32IMC", 32, EXT_I | EXT_M | EXT_C | MSU, "RV32IM with compressed instructions"},
    {"RV32IMAC", 32, IMAC | MSU, "RV32IMC with atomic instructions"},
    {"RV32IMAFC", 32, IMAC | EXT_F | MSU, "RV32IMAC with single-precision floating point"},
    {"RV32G", 32, G | MSU, "RV32IMAFD"},
    {"RV32GC", 32, G | EXT_C | MSU, "RV32IMAFDC"},
    {"RV32E", 32, EXT_E | MSU, "RV32 embedded base (16 registers)"},
    {"RV32EC", 32, EXT_E | EXT_C | MSU, "RV32E with compressed instructions"},
    {"RV64I", 64, EXT_I | MSU, "RV64 base integer instruction set"},
    {"RV64IM", 64, EXT_I | EXT_M | MSU, "RV64I with multiply and divide"},
    {"RV64IMC", 64, EXT_I | EXT_M | EXT_C | MSU, "RV64IM with compressed instructions"},
    {"RV64IMAC", 64, IMAC | MSU, "RV64IMC with atomic instructions"},
    {"RV64G", 64, G | MSU, "RV64IMAFD"},
    {"RV64GC", 64, G | EXT_C | MSU, "RV64IMAFDC"},
    {"QX32R70N", 32, IMAC | EXT_U, "RV32IMAC embedded core with machine and user modes only"},
};

Uns32 riscvVariantCount() { return sizeof riscvVariants / sizeof riscvVariants[0]; }

// The search goes by name, so rows can be reordered without changing the default. If the name were
// removed, the first row would take over.
Uns32 riscvDefaultVariant() {
    for (Uns32 i = 0; i < riscvVariantCount(); i++)
        if (!strcmp(riscvVariants[i].name, "RV64GC"))
            return i;
    return 0;
}

namespace {

// Enumerations are built once from the tables above.
vmiEnumParameter variantValues[sizeof riscvVariants / sizeof riscvVariants[0] + 1];

// One version parameter with its choices. values has room for five choices and the empty entry
// that closes the list; defaultIndex counts within values.
struct versionList {
    const char *formal;
    vmiEnumParameter values[6];
    Uns32 defaultIndex;
};

// buildSpecs pairs these entries by position with versionOffsets, so both must keep the same order
// and length. Otherwise a choice would be stored in another version's field.
versionList versions[] = {
    {"user_version",
     {{"2.2", 0, 0, "User-level ISA version 2.2", nullptr},
      {"20190305", 1, 0, "User-level ISA version 20190305", nullptr},
      {"20191213", 2, 0, "User-level ISA version 20191213 (ratified base and extensions)", nullptr},
      {}},
     2},
    {"priv_version",
     {{"1.10", 0, 0, "Privileged architecture version 1.10", nullptr},
      {"1.11", 1, 0, "Privileged architecture version 1.11", nullptr},
      {"1.12", 2, 0, "Privileged architecture version 1.12 (20211203)", nullptr},
      {}},
     2},
    {"vector_version",
     {{"1.0", 0, 0, "Vector extension version 1.0 (not implemented by this model)", nullptr}, {}},
     0},
    {"bitmanip_version",
     {{"1.0.0", 0, 0, "Bit manipulation version 1.0.0 (not implemented by this model)", nullptr},
      {}},
     0},
    {"hypervisor_version",
     {{"1.0", 0, 0, "Hypervisor extension version 1.0 (not implemented by this model)", nullptr},
      {}},
     0},
    {"crypto_version",
     {{"1.0.0", 0, 0, "Scalar cryptography version 1.0.0 (not implemented by this model)", nullptr},
      {}},
     0},
    {"dsp_version",
     {{"0.9.6", 0, 0, "Packed SIMD (DSP) version 0.9.6 (not implemented by this model)", nullptr},
      {}},
     0},
};

// The description keeps pointers into values rather than a copy, so the array must have static
// lifetime, as variantValues and versions do.
vmiParamSpec enumSpec(const char *name, Uns32 offset, Uns32 setOffset, const char *description,
                      vmiEnumParameter *values, Uns32 defaultIndex) {
    vmiParamSpec spec = {};
    spec.name = name;
    spec.type = VMI_PT_ENUM;
    spec.valueOffset = offset;
    spec.setOffset = setOffset;
    spec.description = description;
    spec.u.enumParam.legalValues = values;
    spec.u.enumParam.defaultValue = &values[defaultIndex];
    return spec;
}

// The default is left zeroed.
vmiParamSpec boolSpec(const char *name, Uns32 offset, const char *description) {
    vmiParamSpec spec = {};
    spec.name = name;
    spec.type = VMI_PT_BOOL;
    spec.valueOffset = offset;
    spec.description = description;
    return spec;
}

// One entry is filled in; the second stays zeroed and closes the list.
vmiParamSpec preSpecs[2];
// Twelve entries are used: variant, the added extensions, seven versions, two switches and
// mhartid. The rest stay zeroed, and at least one must remain so after the last parameter.
vmiParamSpec specs[16];

void buildSpecs() {
    // The name of the first entry doubles as the mark that the lists are built, as it is null
    // until variant is stored there.
    if (specs[0].name)
        return;
    // The value of each choice is its row number in riscvVariants. The extra last element of
    // variantValues is not touched and remains the empty end entry.
    for (Uns32 i = 0; i < riscvVariantCount(); i++)
        variantValues[i] = {riscvVariants[i].name, i, 0, riscvVariants[i].description, nullptr};
    vmiParamSpec variant =
        enumSpec("variant", offsetof(riscvParams, variant), offsetof(riscvParams, variantSet),
                 "Selects the variant of the processor (base instruction set, extensions and "
                 "privilege modes)",
                 variantValues, riscvDefaultVariant());
    // The same description goes into both lists, so variant is stored at the same offset whichever
    // list is processed.
    preSpecs[0] = variant;

    Uns32 n = 0;
    specs[n++] = variant;
    vmiParamSpec add = {};
    add.name = "add_Extensions";
    add.type = VMI_PT_STRING;
    add.valueOffset = offsetof(riscvParams, addExtensions);
    add.description = "Extension letters to add to the variant (for example \"MC\"); letters "
                      "the model cannot have are ignored with a warning";
    specs[n++] = add;
    const Uns32 versionOffsets[] = {
        offsetof(riscvParams, userVersion),       offsetof(riscvParams, privVersion),
        offsetof(riscvParams, vectorVersion),     offsetof(riscvParams, bitmanipVersion),
        offsetof(riscvParams, hypervisorVersion), offsetof(riscvParams, cryptoVersion),
        offsetof(riscvParams, dspVersion)};
    for (Uns32 i = 0; i < sizeof versions / sizeof versions[0]; i++)
        specs[n++] = enumSpec(versions[i].formal, versionOffsets[i], 0,
                              "Specification version the model follows", versions[i].values,
                              versions[i].defaultIndex);
    specs[n++] = boolSpec("verbose", offsetof(riscvParams, verbose),
                          "Print the configuration of the processor when it is built");
    specs[n++] = boolSpec("unaligned", offsetof(riscvParams, unaligned),
                          "Misaligned loads and stores are carried out (not an exception); "
                          "atomic accesses must always be aligned");
    vmiParamSpec hart = {};
    hart.name = "mhartid";
    hart.type = VMI_PT_UNS32;
    hart.valueOffset = offsetof(riscvParams, mhartid);
    hart.description = "The value of the mhartid CSR";
    // The full 32-bit range is allowed.
    hart.u.uns32Param.max = 0xffffffffu;
    specs[n++] = hart;
}

} // namespace

// Either getter may be called first. The arrays are static and must not be freed by the caller.
const vmiParamSpec *riscvPreParamSpecs() {
    buildSpecs();
    return preSpecs;
}

const vmiParamSpec *riscvParamSpecs() {
    buildSpecs();
    return specs;
}

// Letters can add extensions but not remove any. For RV32IMAC, "d" gives D and also F, while a
// null string returns the configuration's own set unchanged.
Uns32 riscvApplyAddedExtensions(const riscvConfig *config, const char *letters) {
    Uns32 extensions = config->extensions;
    if (!letters)
        return extensions;
    const Uns32 possible = EXT_M | EXT_A | EXT_F | EXT_D | EXT_C | EXT_S | EXT_U;
    Uns32 warned = 0;
    for (const char *p = letters; *p; p++) {
        char c = *p >= 'a' && *p <= 'z' ? (char)(*p - 'a' + 'A') : *p;
        // Separators, digits and other characters are skipped without a warning, so "M,C" works
        // like "MC".
        if (c < 'A' || c > 'Z')
            continue;
        Uns32 bit = riscvExt(c);
        Bool base = (bit == EXT_I || bit == EXT_E);
        // Naming the base the variant already has is accepted but adds nothing, as possible lacks
        // that bit: "I" passes silently for RV32I, whereas "E" is warned about there.
        if ((possible & bit) || (base && (extensions & bit))) {
            extensions |= (possible & bit);
        } else if (!(warned & bit)) {
            // Each refused letter is remembered, so "VV" warns once.
            warned |= bit;
            vmiMessage("W", "RISCV_UEXT",
                       "Extension '%c' is not supported by variant %s of this model - ignored", c,
                       config->name);
        }
    }
    // D needs F; S needs U.
    if (extensions & EXT_D)
        extensions |= EXT_F;
    if (extensions & EXT_S)
        extensions |= EXT_U;
    return extensions;
}
