// The RISC-V model's descriptions of itself: variants and extensions, registers and debugger
// indices, modes and exceptions, ports, parameters and processor information; the interrupt
// nets; the extension library's nets and pk's reports.
#include "model_harness.h"

#include "vmi/vmi_proc_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// Checks a RISC-V model through its own callback table, without naming any internal state of the
// model. The list callbacks share one protocol: null asks for the first item, the previous item
// asks for the next, and null ends the list. Tests that execute a program follow a fixed order:
// load the model, construct the processor, attach a library, load the program, run. The intercept
// tests instead generate a call to a host function, which leaves its arguments in a shared vector
// for the test to compare; that vector is cleared before a run whose arguments are checked.
const std::string modelDir = ZLK_MODELS_DIR;

// A harness with one constructed processor, ready for queries. The constructor throws when loading
// fails because the ASSERT macros of gtest return from the enclosing function and cannot be used
// in a constructor; the exception then fails the test that declared the object.
struct Built {
    ModelHarness h;
    explicit Built(const std::string &variant, const std::string &add = "") {
        std::string error;
        if (!h.loadModel(modelDir + "/riscv.so", error))
            throw std::runtime_error(error);
        HarnessOptions o;
        o.variant = variant;
        o.addExtensions = add;
        h.construct(o);
    }
    const pcIASAttrs *a() { return h.attrs(); }
    vmiProcessorP p() { return h.processor(); }
};

// Turns bits 0 to 25 of misa into the letters A to Z. The scan runs upwards, so the result is
// alphabetical and expected strings must be too: 0x140100 has bits 8, 18 and 20 set and gives
// "ISU". The width field at the top of the register is ignored.
std::string misaLetters(uint64_t misa) {
    std::string s;
    for (int i = 0; i < 26; i++)
        if (misa & (1ull << i))
            s += (char)('A' + i);
    return s;
}

TEST(Variants, SetXlenExtensionsAndModes) {
    // The letters must be in alphabetical order to equal the output of misaLetters. They also
    // decide below whether supervisor mode and its registers are expected.
    struct Case {
        const char *variant;
        unsigned xlen;
        const char *letters;
    } cases[] = {
        {"RV32I", 32, "ISU"},       {"RV32IM", 32, "IMSU"},       {"RV32IMC", 32, "CIMSU"},
        {"RV32IMAC", 32, "ACIMSU"}, {"RV32IMAFC", 32, "ACFIMSU"}, {"RV32G", 32, "ADFIMSU"},
        {"RV32GC", 32, "ACDFIMSU"}, {"RV32E", 32, "ESU"},         {"RV32EC", 32, "CESU"},
        {"RV64I", 64, "ISU"},       {"RV64IM", 64, "IMSU"},       {"RV64IMC", 64, "CIMSU"},
        {"RV64IMAC", 64, "ACIMSU"}, {"RV64G", 64, "ADFIMSU"},     {"RV64GC", 64, "ACDFIMSU"},
        {"QX32R70N", 32, "ACIMU"},
    };
    for (const Case &c : cases) {
        Built b(c.variant);
        EXPECT_EQ(b.h.xlen(), c.xlen) << c.variant;
        uint64_t misa = b.h.reg("misa");
        EXPECT_EQ(misaLetters(misa), c.letters) << c.variant;
        // The top two bits of misa hold the register width: 1 for 32 bits, 2 for 64. The shift is
        // 30 or 62, and on a 32-bit variant the equality also requires that no bit above bit 31 is
        // set in the value read.
        EXPECT_EQ(misa >> (c.xlen - 2), c.xlen == 64 ? 2u : 1u) << c.variant;
        // The modes listed follow the variant.
        std::set<std::string> modes;
        for (vmiModeInfoCP m = b.a()->nextModeCB(b.p(), nullptr); m;
             m = b.a()->nextModeCB(b.p(), m))
            modes.insert(m->name);
        // QX32R70N is the one entry without S, so it covers the negative side of the next checks:
        // no Supervisor mode in the list and no sstatus register.
        bool s = strchr(c.letters, 'S') != nullptr;
        EXPECT_EQ(modes.count("Supervisor"), s ? 1u : 0u) << c.variant;
        EXPECT_EQ(modes.count("Machine"), 1u);
        EXPECT_EQ(modes.count("User"), 1u);
        EXPECT_EQ(b.h.regInfo("sstatus") != nullptr, s) << c.variant;
        // Execution starts in machine mode.
        EXPECT_STREQ(b.a()->getModeCB(b.p())->name, "Machine");
    }
}

TEST(Variants, AddedExtensionsAndUnsupportedLetters) {
    // The variant starts as ACIMU. Of the fifteen letters requested, D, F and S are new and
    // accepted, five are already there, and the other seven must be refused with a warning.
    Built b("QX32R70N", "IEMAFDCSUNVBHKP");
    EXPECT_EQ(misaLetters(b.h.reg("misa")), "ACDFIMSU");
    // One warning for each letter the model cannot have.
    std::set<char> warned;
    size_t at = 0;
    while ((at = b.h.messages.find("RISCV_UEXT Extension '", at)) != std::string::npos) {
        // Moves past the matched prefix, which puts the index on the extension letter and also
        // lets the next search make progress instead of finding the same message again.
        at += strlen("RISCV_UEXT Extension '");
        warned.insert(b.h.messages[at]);
    }
    EXPECT_EQ(warned, (std::set<char>{'E', 'N', 'V', 'B', 'H', 'K', 'P'})) << b.h.messages;
    // Refused letters may only warn; they must not be counted as errors.
    EXPECT_EQ(b.h.errors, 0);
}

TEST(Registers, DebuggerNamesIndicesAndGroups) {
    Built b("RV64GC");
    const pcIASAttrs *a = b.a();
    // The general-register packet is x0-x31 and pc, in index order.
    std::vector<std::string> g;
    unsigned index = 0;
    // The flag restricts the list to the registers a debugger transfers in its general-register
    // packet. Comparing with a running counter proves both the order and the absence of gaps.
    for (vmiRegInfoCP r = a->regInfoCB(b.p(), nullptr, VMI_REGLIST_GPACKET); r;
         r = a->regInfoCB(b.p(), r, VMI_REGLIST_GPACKET)) {
        g.push_back(r->name);
        EXPECT_EQ(r->gdbIndex, index++) << r->name;
        EXPECT_EQ(r->bits, 64u);
    }
    // Stops the test here on a wrong count, since the fixed subscripts below would otherwise read
    // outside the vector.
    ASSERT_EQ(g.size(), 33u);
    EXPECT_EQ(g[0], "zero");
    EXPECT_EQ(g[8], "s0");
    EXPECT_EQ(g[31], "t6");
    EXPECT_EQ(g[32], "pc");
    // Usage codes.
    EXPECT_EQ(VMI_REG_USAGE(b.h.regInfo("pc")), 1u);
    EXPECT_EQ(VMI_REG_USAGE(b.h.regInfo("sp")), 2u);
    // s0 carries the frame pointer code because the two are the same register, x8; the name map
    // below gives s0 for fp as well.
    EXPECT_EQ(VMI_REG_USAGE(b.h.regInfo("s0")), 3u);
    EXPECT_EQ(VMI_REG_USAGE(b.h.regInfo("ra")), 4u);
    // Floating-point registers and CSRs, each with its own index.
    EXPECT_EQ(b.h.regInfo("ft0")->gdbIndex, 33u);
    // The index space is laid out in blocks: x0-x31 at 0 to 31, pc at 32, the floating-point
    // registers at 33 to 64, and CSRs from 65 by CSR number. ft11 is f31, hence 33 + 31 = 64.
    EXPECT_EQ(b.h.regInfo("ft11")->gdbIndex, 64u);
    // CSR 0x300 is 768, so mstatus has index 833.
    EXPECT_EQ(b.h.regInfo("mstatus")->gdbIndex, 65u + 0x300);
    EXPECT_EQ(b.h.regInfo("fcsr")->gdbIndex, 65u + 3);
    EXPECT_STREQ(b.h.regInfo("fcsr")->group->name, "fpu");
    EXPECT_STREQ(b.h.regInfo("mstatus")->group->name, "csr");
    EXPECT_STREQ(b.h.regInfo("a0")->group->name, "cpu");
    std::set<unsigned> indices;
    std::set<std::string> names;
    // With no flag the list covers all registers. The insertions fail on a repeated index or name,
    // either of which would make a debugger's reference to a register ambiguous.
    for (vmiRegInfoCP r = a->regInfoCB(b.p(), nullptr, 0); r; r = a->regInfoCB(b.p(), r, 0)) {
        EXPECT_TRUE(indices.insert(r->gdbIndex).second) << r->name;
        EXPECT_TRUE(names.insert(r->name).second) << r->name;
    }
    // fflags, frm and fcsr are listed once.
    EXPECT_EQ(names.count("fflags"), 1u);
    // Groups: cpu, fpu, csr.
    std::vector<std::string> groups;
    for (vmiRegGroupCP grp = a->regGroupCB(b.p(), nullptr); grp; grp = a->regGroupCB(b.p(), grp))
        groups.push_back(grp->name);
    // The comparison is of vectors, so the order of the groups counts as well as their names.
    EXPECT_EQ(groups, (std::vector<std::string>{"cpu", "fpu", "csr"}));
    // Other names map to the ABI ones.
    EXPECT_STREQ(a->regNameMapCB(b.p(), "x10"), "a0");
    EXPECT_STREQ(a->regNameMapCB(b.p(), "fp"), "s0");
    // The integer registers end at x31, so a name beyond them has no mapping and gives null.
    EXPECT_EQ(a->regNameMapCB(b.p(), "x32"), nullptr);
}

TEST(Registers, WritesThroughTheDescriptions) {
    Built b("RV32IMAC");
    ModelHarness &h = b.h;
    uint32_t v = 0x12345678;
    vmiRegInfoCP a0 = h.regInfo("a0");
    EXPECT_EQ(a0->bits, 32u);
    // This variant has neither F nor D, so the floating-point registers and their control register
    // must be missing from the descriptions altogether.
    EXPECT_EQ(h.regInfo("ft0"), nullptr);
    EXPECT_EQ(h.regInfo("fcsr"), nullptr);
    h.attrs()->regInfoCB(h.processor(), nullptr, 0);
    // raw.offset is a byte offset from the processor pointer, so a plain register can be written
    // in place without a callback. Four bytes are copied because the register is 32 bits wide
    // here.
    std::memcpy(reinterpret_cast<uint8_t *>(h.processor()) + a0->raw.offset, &v, 4);
    EXPECT_EQ(h.reg("a0"), 0x12345678u);
    // x0 is read-only and reads 0.
    EXPECT_EQ(VMI_REG_ACCESS(h.regInfo("zero")), 1u);
    // A CSR write goes through its WARL rules: mepc clears bit 0.
    uint32_t epc = 0x80000003;
    vmiRegInfoCP mepc = h.regInfo("mepc");
    // A CSR is written through its callback, which can adjust the value; a direct copy would
    // bypass that. Only bit 0 is dropped from 0x80000003: bit 1 stays because the C extension
    // allows instructions at 2-byte boundaries.
    mepc->writeCB(h.processor(), mepc, &epc);
    EXPECT_EQ(h.reg("mepc"), 0x80000002u);
    // Read-only CSRs are marked so.
    EXPECT_EQ(VMI_REG_ACCESS(h.regInfo("mhartid")), 1u);
}

TEST(Registers, EmbeddedHasSixteen) {
    Built b("RV32EC");
    // The E base has only x0 to x15. a5 is x15, the last one present, and a6 would be x16.
    EXPECT_NE(b.h.regInfo("a5"), nullptr);
    EXPECT_EQ(b.h.regInfo("a6"), nullptr);
    unsigned count = 0;
    for (vmiRegInfoCP r = b.a()->regInfoCB(b.p(), nullptr, VMI_REGLIST_GPACKET); r;
         r = b.a()->regInfoCB(b.p(), r, VMI_REGLIST_GPACKET))
        count++;
    // Sixteen integer registers and pc.
    EXPECT_EQ(count, 17u);
}

TEST(Exceptions, DescriptionsHaveNamesCodesAndText) {
    Built b("RV64GC");
    std::set<uint32_t> codes;
    unsigned n = 0;
    for (vmiExceptionInfoCP e = b.a()->nextExceptionCB(b.p(), nullptr); e;
         e = b.a()->nextExceptionCB(b.p(), e), n++) {
        // These two are fatal checks, so the walk ends at the first incomplete description.
        ASSERT_NE(e->name, nullptr);
        ASSERT_NE(e->description, nullptr);
        EXPECT_TRUE(codes.insert(e->code).second) << e->name;
    }
    // A lower bound, so that a model with further exceptions still passes.
    EXPECT_GE(n, 17u);
    EXPECT_TRUE(codes.count(2));
    // Interrupts share the code space with exceptions and are told apart by bit 31, also on a
    // 64-bit variant, as codes are 32 bits wide. This one is cause 11, the machine external
    // interrupt; code 2 above is the illegal instruction exception.
    EXPECT_TRUE(codes.count(0x80000000u | 11));
    // None has been taken yet.
    EXPECT_EQ(b.a()->getExceptionCB(b.p()), nullptr);
}

TEST(Information, ProcessorInformationPortsAndEndian) {
    Built b("RV64GC");
    const pcIASAttrs *a = b.a();
    EXPECT_STREQ(a->versionString, "7.48.0");
    EXPECT_EQ(a->modelType, 0u);
    const vmiProcInfo *info = reinterpret_cast<const vmiProcInfo *>(a->procInfoCB(b.p()));
    EXPECT_STREQ(info->vlnv.name, "riscv");
    EXPECT_STREQ(info->vlnv.vendor, "partner.zlk.org");
    EXPECT_STREQ(info->vlnv.version, "1.0");
    EXPECT_STREQ(info->defaultSemihost.name, "pk");
    EXPECT_STREQ(info->defaultSemihost.library, "semihosting");
    ASSERT_NE(info->mandatoryExtensions, nullptr);
    EXPECT_STREQ(info->mandatoryExtensions[0].name, "extension");
    // The array carries no length: an entry with a null name ends it, so exactly one extension is
    // listed.
    EXPECT_EQ(info->mandatoryExtensions[1].name, nullptr);
    // 243 is EM_RISCV, the machine number in the header of a RISC-V ELF file.
    EXPECT_EQ(info->elfCode, 243u);
    EXPECT_EQ(info->endian, 0u);
    EXPECT_EQ(info->fixedEndian, 1u);
    EXPECT_STREQ(info->gdbPath, "/usr/bin/gdb-multiarch");
    EXPECT_EQ(a->endianCB(b.p(), true), VMI_ENDIAN_LITTLE);
    std::vector<std::string> ports;
    for (vmiBusPortP port = a->busPortCB(b.p(), nullptr); port; port = a->busPortCB(b.p(), port)) {
        ports.push_back(port->name);
        EXPECT_EQ(port->type, (Uns32)vmi_BP_MASTER);
        EXPECT_EQ(port->minAddrBits, 1);
        EXPECT_EQ(port->maxAddrBits, 64);
        EXPECT_EQ(port->defaultAddrBits, 32);
    }
    EXPECT_EQ(ports, (std::vector<std::string>{"INSTRUCTION", "DATA"}));
    unsigned nets = 0;
    for (vmiNetPortP n = a->netPortCB(b.p(), nullptr); n; n = a->netPortCB(b.p(), n))
        nets++;
    EXPECT_EQ(nets, 6u);
    Built qx("QX32R70N");
    nets = 0;
    // The callback is the one obtained from the first harness, but the processor passed is the
    // second one, and the list must follow that processor's variant: three nets instead of six.
    for (vmiNetPortP n = a->netPortCB(qx.p(), nullptr); n; n = a->netPortCB(qx.p(), n))
        nets++;
    EXPECT_EQ(nets, 3u);
}

TEST(Parameters, PreParametersAndFullList) {
    Built b("RV64GC");
    const pcIASAttrs *a = b.a();
    EXPECT_GE(a->paramTableSizeCB(b.p(), nullptr), 8u);
    std::vector<std::string> pre;
    for (vmiParameterCP p = a->preParamSpecsCB(b.p(), nullptr); p; p = a->preParamSpecsCB(b.p(), p))
        pre.push_back(reinterpret_cast<const vmiParamSpec *>(p)->name);
    // The variant must be the only parameter offered at this early stage; the others appear in the
    // full list below.
    EXPECT_EQ(pre, (std::vector<std::string>{"variant"}));
    std::set<std::string> all;
    for (vmiParameterCP p = a->paramSpecsCB(b.p(), nullptr); p; p = a->paramSpecsCB(b.p(), p)) {
        const vmiParamSpec *spec = reinterpret_cast<const vmiParamSpec *>(p);
        all.insert(spec->name);
        EXPECT_NE(spec->description, nullptr) << spec->name;
        // The enumParam fields are meaningful only for this type. The table and the default are
        // checked with fatal assertions, since the table is dereferenced right after and the
        // default of the variant is read at the end.
        if (spec->type == VMI_PT_ENUM) {
            ASSERT_NE(spec->u.enumParam.legalValues, nullptr);
            EXPECT_NE(spec->u.enumParam.legalValues[0].name, nullptr) << spec->name;
            EXPECT_NE(spec->u.enumParam.legalValues[0].description, nullptr) << spec->name;
            ASSERT_NE(spec->u.enumParam.defaultValue, nullptr) << spec->name;
        }
    }
    for (const char *name : {"variant", "add_Extensions", "user_version", "priv_version",
                             "vector_version", "bitmanip_version", "hypervisor_version",
                             "crypto_version", "dsp_version", "verbose", "unaligned", "mhartid"})
        EXPECT_EQ(all.count(name), 1u) << name;
    // The default variant is RV64GC.
    const vmiParamSpec *variant =
        reinterpret_cast<const vmiParamSpec *>(a->preParamSpecsCB(b.p(), nullptr));
    // Asking with null returns the first pre-parameter, which the comparison above has shown to be
    // the variant.
    EXPECT_STREQ(variant->u.enumParam.defaultValue->name, "RV64GC");
}

TEST(Nets, WfiWaitsForAnInterruptThatCanArrive) {
    ModelHarness h;
    std::string error;
    ASSERT_TRUE(h.loadModel(modelDir + "/riscv.so", error)) << error;
    HarnessOptions o;
    h.construct(o);
    // Connect the machine external interrupt net.
    vmiNetPortP net = nullptr;
    for (vmiNetPortP n = h.attrs()->netPortCB(h.processor(), nullptr); n;
         n = h.attrs()->netPortCB(h.processor(), n))
        if (!strcmp(n->name, "MExternalInterrupt"))
            net = n;
    // The net is looked up by name, and its handle and callback are used below, so a missing net
    // must end the test here.
    ASSERT_NE(net, nullptr);
    *net->handle = 1;
    ASSERT_TRUE(h.attachLibrary(modelDir + "/pk.so", "pk", {}, {}, error)) << error;
    ASSERT_TRUE(h.loadProgram(std::string(ZLK_PROGRAMS_DIR) + "/wfi_net.rv64.elf", error)) << error;
    // The first run must end halted, not finished: the program is waiting and nothing has raised
    // the net yet.
    ASSERT_EQ(h.run(100000), StopReason::Halted) << h.faultText;
    // Raises the net from outside between the two runs. The second run continues the same program,
    // which can now wake up and reach its exit with status 0.
    net->netCB(net->userData, 1);
    EXPECT_EQ(h.run(100000), StopReason::Finish) << h.faultText << h.messages;
    EXPECT_EQ(h.exitStatus, 0);
}

TEST(Extension, DeclaresTheTwoBusFaultNets) {
    ModelHarness h;
    std::string error;
    ASSERT_TRUE(h.loadModel(modelDir + "/riscv.so", error)) << error;
    HarnessOptions o;
    h.construct(o);
    ASSERT_TRUE(h.attachLibrary(modelDir + "/extension.so", "extension", {}, {}, error)) << error;
    const Library &lib = *h.library(0);
    EXPECT_STREQ(lib.attrs->vlnv.name, "extension");
    EXPECT_STREQ(lib.attrs->vlnv.library, "intercept");
    std::vector<std::string> nets;
    // The library's instance data is held as raw bytes. The callback takes a non-const object
    // pointer while the library is reached through a const reference, hence both casts.
    vmiosObjectP object = reinterpret_cast<vmiosObjectP>(const_cast<uint8_t *>(lib.object.data()));
    for (vmiNetPortP n = lib.attrs->netPortsCB(h.processor(), object, nullptr); n;
         n = lib.attrs->netPortsCB(h.processor(), object, n)) {
        nets.push_back(n->name);
        EXPECT_EQ(n->type, (Uns32)vmi_NP_INPUT);
        EXPECT_NE(n->netCB, nullptr);
    }
    EXPECT_EQ(nets, (std::vector<std::string>{"InstructionBusFault", "DataBusFault"}));
}

TEST(Pk, UnknownSystemCallsWarnOncePerNumber) {
    ModelHarness h;
    std::string error;
    ASSERT_TRUE(h.loadModel(modelDir + "/riscv.so", error)) << error;
    HarnessOptions o;
    h.construct(o);
    ASSERT_TRUE(h.attachLibrary(modelDir + "/pk.so", "pk", {}, {}, error)) << error;
    ASSERT_TRUE(h.loadProgram(std::string(ZLK_PROGRAMS_DIR) + "/syscalls.rv64.elf", error));
    ASSERT_EQ(h.run(100000), StopReason::Finish) << h.faultText;
    EXPECT_EQ(h.exitStatus, 0) << h.messages;
    size_t first = h.messages.find("PK_USC");
    ASSERT_NE(first, std::string::npos);
    // Searching again from one character after the first hit must find nothing, so the whole run
    // produced a single warning of this kind.
    EXPECT_EQ(h.messages.find("PK_USC", first + 1), std::string::npos) << h.messages;
    EXPECT_NE(h.messages.find("999"), std::string::npos);
}

} // namespace

namespace {

// The arguments a call received.
std::vector<uint64_t> received;
// The host function that generated code calls. The two halves of its result differ, so a test can
// see which half reached which register, and swapped halves would show.
uint64_t capture(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f) {
    received = {a, b, c, d, e, f};
    return 0x1122334455667788ull;
}

// Copies only as many bytes as the register is wide: 4 on RV32, 8 on RV64. Copying all 8 on RV32
// would overwrite what follows the register. The write is direct, without the register's callback,
// and the name must exist in the variant since the description is not checked.
void setReg(ModelHarness &h, const char *name, uint64_t value) {
    vmiRegInfoCP r = h.regInfo(name);
    memcpy(reinterpret_cast<uint8_t *>(h.processor()) + r->raw.offset, &value, r->bits / 8);
}

// Emits a complete intercepted call, in the order the generated code needs: fetch the arguments
// described by the format, call capture, then store its result as the given type. It has to be
// called while code is being generated, as from the function passed to morphAndRun.
void emitCall(ModelHarness &h, const char *format, char result) {
    h.attrs()->argsCB(h.processor(), nullptr, format, "");
    harnessEmitCall((vmiCallFn)capture, 64, VMI_NOREG);
    h.attrs()->resultCB(h.processor(), nullptr, result);
}

TEST(Intercepts, ArgumentsFromRegistersThenStackAndResults) {
    for (const char *variant : {"RV64GC", "RV32GC"}) {
        Built b(variant);
        ModelHarness &h = b.h;
        bool rv32 = h.xlen() == 32;
        const char *names[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
        for (int i = 0; i < 8; i++)
            setReg(h, names[i], 0x100 + i);
        uint64_t sp = 0x80010000;
        setReg(h, "sp", sp);
        uint64_t stackWords[2] = {0x200, 0x201};
        // Stack slots are one register wide, so the second word is at sp + 4 on RV32 and sp + 8 on
        // RV64. All values expected below come from registers; 0x200 or 0x201 among them would
        // mean that the stack was read too early.
        for (int i = 0; i < 2; i++) {
            uint64_t v = stackWords[i];
            h.write(sp + i * (h.xlen() / 8), &v, h.xlen() / 8);
        }
        // Six values: on RV32 each 64-bit one takes two argument words (low first).
        received.clear();
        h.morphAndRun(
            [](ModelHarness &m) { emitCall(m, m.xlen() == 32 ? "84a4444" : "4848a4", '8'); });
        // Must hold before the subscripts below, and fails if capture was not called, since the
        // vector was cleared.
        ASSERT_EQ(received.size(), 6u) << variant;
        if (rv32) {
            // The leading 8 takes a0 and a1, with 0x100 as the low word and 0x101 as the high one.
            // Later values are therefore one register further on: received[1] is from a2 and
            // received[5] from a6.
            EXPECT_EQ(received[0], 0x0000010100000100ull);
            EXPECT_EQ(received[1], 0x102u);
            EXPECT_EQ(received[2], 0x103u);
            EXPECT_EQ(received[3], 0x104u);
            EXPECT_EQ(received[4], 0x105u);
            EXPECT_EQ(received[5], 0x106u);
            // A 64-bit result goes to a0 (low) and a1 (high).
            EXPECT_EQ(h.reg("a0"), 0x55667788u);
            EXPECT_EQ(h.reg("a1"), 0x11223344u);
        } else {
            EXPECT_EQ(received[0], 0x100u);
            EXPECT_EQ(received[1], 0x101u);
            EXPECT_EQ(received[2], 0x102u);
            EXPECT_EQ(received[3], 0x103u);
            EXPECT_EQ(received[4], 0x104u);
            EXPECT_EQ(received[5], 0x105u);
            EXPECT_EQ(h.reg("a0"), 0x1122334455667788ull);
        }
        // A 32-bit result is sign-extended on RV64.
        h.morphAndRun([](ModelHarness &m) { emitCall(m, "4", '4'); });
        // The result type 4 keeps the low half, 0x55667788. Its bit 31 is clear, so sign extension
        // fills the upper half with zeros and both widths expect the same number.
        EXPECT_EQ(h.reg("a0"), rv32 ? 0x55667788u : 0x0000000055667788ull);
    }
}

TEST(Intercepts, StackArgumentsAndReturnToRa) {
    Built b("RV32GC");
    ModelHarness &h = b.h;
    const char *names[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
    for (int i = 0; i < 8; i++)
        setReg(h, names[i], 0x100 + i);
    uint64_t sp = 0x80020000;
    setReg(h, "sp", sp);
    uint32_t words[2] = {0xaaa, 0xbbb};
    h.write(sp, words, sizeof words);
    // Four 64-bit values fill a0-a7; the next two words come from the stack.
    received.clear();
    h.morphAndRun([](ModelHarness &m) { emitCall(m, "888844", 0); });
    ASSERT_EQ(received.size(), 6u);
    // The fourth pair is a6 and a7, which uses up the argument registers. The next two values are
    // then the words at sp and sp + 4.
    EXPECT_EQ(received[3], 0x0000010700000106ull);
    EXPECT_EQ(received[4], 0xaaau);
    EXPECT_EQ(received[5], 0xbbbu);
    // The return of a replaced function jumps to ra.
    setReg(h, "ra", 0x80001234);
    // morphAndRun returns the address at which execution would continue, which makes the jump
    // visible without any code at the target.
    uint64_t next =
        h.morphAndRun([](ModelHarness &m) { m.attrs()->interceptReturnCB(m.processor(), 0); });
    EXPECT_EQ(next, 0x80001234u);
}

} // namespace
