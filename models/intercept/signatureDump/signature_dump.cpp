/*
 * signatureDump: writes the memory between two program addresses (by default the symbols
 * begin_signature and end_signature, as compliance tests define them) to a signature file, one
 * line per granule of 4 or 16 bytes, in lower-case hexadecimal with the highest-addressed byte
 * first. The file is written when the program calls write_tohost(), or at the end of the
 * simulation when it never does (or always at the end, with SignatureAtEnd). Any error in the
 * configuration is reported at start and no file is written: never an empty or partial one.
 */
#include "../common/riscv_lib.h"

#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *HELP = "see --signaturedumphelp";

struct sigParams {
    const char *signatureFile;
    const char *startSymbol;
    const char *endSymbol;
    Uns64 startAddress;
    Uns64 endAddress;
    Uns64 byteCount;
    Uns32 signatureGranularity;
    Uns8 signatureAtEnd;
    Uns8 startAddressSet;
    Uns8 endAddressSet;
    Uns8 byteCountSet;
};

struct sigObject {
    sigParams params;
    Bool resolved;
    Bool valid; // the configuration resolved without error
    Bool written;
    Bool haveWriteToHost;
    Addr writeToHostAddress;
    Addr start, end;
    memDomainP domain;
};

sigObject *objectOf(vmiosObjectP object) { return reinterpret_cast<sigObject *>(object); }

bool symbolAddress(vmiProcessorP processor, const char *what, const char *name, Addr *address) {
    if (!name || !*name) {
        vmiMessage("E", "SIG_NSYM", "No %s symbol given (%s)", what, HELP);
        return false;
    }
    if (!vmirtAddressLookup(processor, name, address)) {
        vmiMessage("E", "SIG_NSYM", "The %s symbol '%s' is not defined by the program (%s)", what,
                   name, HELP);
        return false;
    }
    return true;
}

// The region and the moment of writing; any error leaves the library without effect.
void resolve(vmiProcessorP processor, sigObject *s) {
    if (s->resolved)
        return;
    s->resolved = true;
    const sigParams &p = s->params;
    bool ok = true;
    if (!p.signatureFile || !*p.signatureFile) {
        vmiMessage("E", "SIG_NFILE", "No signature file given: set SignatureFile (%s)", HELP);
        ok = false;
    }
    Uns32 granule = p.signatureGranularity;
    if (granule != 4 && granule != 16) {
        vmiMessage("E", "SIG_GRAN", "SignatureGranularity %u is not valid: it must be 4 or 16 (%s)",
                   granule, HELP);
        ok = false;
    }
    if (p.startAddressSet)
        s->start = p.startAddress;
    else if (!symbolAddress(processor, "start", p.startSymbol, &s->start))
        ok = false;
    if (p.endAddressSet && p.byteCountSet) {
        vmiMessage("E", "SIG_END", "Give either EndAddress or ByteCount, not both (%s)", HELP);
        ok = false;
    } else if (p.endAddressSet) {
        s->end = p.endAddress;
    } else if (p.byteCountSet) {
        s->end = s->start + p.byteCount;
        // A size that wraps past the top of the address space runs beyond the memory.
        if (s->end < s->start)
            s->end = ~(Addr)0;
    } else if (!symbolAddress(processor, "end", p.endSymbol, &s->end)) {
        ok = false;
    }
    if (ok && s->end < s->start) {
        vmiMessage("E", "SIG_RANGE",
                   "The signature ends (0x%" PRIx64 ") before it starts (0x%" PRIx64 ") (%s)",
                   (Uns64)s->end, (Uns64)s->start, HELP);
        ok = false;
    }
    // The memory is the processor's data domain: a region beyond its highest address is
    // refused here rather than read.
    Uns32 bits = vmirtGetDomainAddressBits(s->domain);
    Addr top = bits >= 64 ? ~(Addr)0 : ((Addr)1 << bits) - 1;
    if (ok && s->end > s->start && (s->start > top || s->end - 1 > top)) {
        vmiMessage("E", "SIG_MEM",
                   "The signature from 0x%" PRIx64 " to 0x%" PRIx64
                   " runs beyond the memory, whose highest address is 0x%" PRIx64 " (%s)",
                   (Uns64)s->start, (Uns64)s->end, (Uns64)top, HELP);
        ok = false;
    }
    if (ok && (s->end - s->start) % granule) {
        vmiMessage("E", "SIG_SIZE",
                   "The signature size %" PRIu64 " is not a whole number of %u-byte granules (%s)",
                   (Uns64)(s->end - s->start), granule, HELP);
        ok = false;
    }
    s->valid = ok;
    if (ok && !p.signatureAtEnd) {
        static const char *const names[] = {"write_tohost", "write_to_host"};
        s->haveWriteToHost = riscvlib::findSymbol(processor, names, 2, &s->writeToHostAddress);
    }
}

constexpr Uns64 CHUNK = 64 * 1024; // bytes of memory read and written at a time

// The lines of bytes (a whole number of granules) appended to text.
void formatLines(const Uns8 *bytes, Uns64 size, Uns32 granule, std::string *text) {
    static const char hex[] = "0123456789abcdef";
    for (Uns64 line = 0; line < size; line += granule) {
        for (Uns32 i = granule; i-- > 0;) {
            *text += hex[bytes[line + i] >> 4];
            *text += hex[bytes[line + i] & 15];
        }
        *text += '\n';
    }
}

// The signature goes to a file beside the one named, in bounded chunks, and takes that name
// only when complete: a failure leaves no partial file.
void writeSignature(sigObject *s) {
    Uns32 granule = s->params.signatureGranularity;
    Uns64 size = s->end - s->start;
    const char *path = s->params.signatureFile;
    std::string temporary = std::string(path) + "." + std::to_string(getpid()) + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
    FILE *file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!file) {
        if (fd >= 0) {
            close(fd);
            remove(temporary.c_str());
        }
        vmiMessage("E", "SIG_OPEN", "Cannot open the signature file '%s' for writing", path);
        return;
    }
    std::vector<Uns8> bytes(size < CHUNK ? size : CHUNK);
    std::string text;
    bool ok = true, mapped = true;
    for (Uns64 done = 0; ok && done < size; done += bytes.size()) {
        Uns64 count = size - done < CHUNK ? size - done : CHUNK;
        mapped = vmirtReadNByteDomain(s->domain, s->start + done, bytes.data(), count, nullptr,
                                      VMI_AA_ARTEFACT) == VMI_MAP_FULL;
        text.clear();
        formatLines(bytes.data(), count, granule, &text);
        ok = mapped && fwrite(text.data(), 1, text.size(), file) == text.size();
    }
    ok = fclose(file) == 0 && ok;
    if (ok && rename(temporary.c_str(), path) != 0) {
        ok = false;
        mapped = true;
    }
    if (!ok) {
        remove(temporary.c_str());
        if (!mapped)
            vmiMessage("E", "SIG_READ",
                       "The signature from 0x%" PRIx64 " to 0x%" PRIx64
                       " is not all in memory: no signature file written (%s)",
                       (Uns64)s->start, (Uns64)s->end, HELP);
        else
            vmiMessage("E", "SIG_WRITE", "Cannot write the signature file '%s'", path);
        return;
    }
    s->written = true;
    vmiMessage("I", "SIG_DUMP", "Signature of %" PRIu64 " bytes from 0x%" PRIx64 " written to '%s'",
               size, (Uns64)s->start, path);
}

void atWriteToHost(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, const char *name,
                   void *userData, Bool atOpaqueIntercept) {
    writeSignature(objectOf(object));
}

vmiosInterceptFn morph(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, Uns8 slotOffset,
                       Bool firstInBlock, Bool trace, Bool *replace, const char **name,
                       void **userData) {
    sigObject *s = objectOf(object);
    resolve(processor, s);
    if (!s->valid || !s->haveWriteToHost || thisPC != s->writeToHostAddress)
        return nullptr;
    *name = "signatureDump";
    return atWriteToHost;
}

void postSimulate(vmiProcessorP processor, vmiosObjectP object) {
    sigObject *s = objectOf(object);
    resolve(processor, s);
    if (s->valid && !s->written)
        writeSignature(s);
}

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP parent,
                 void *parameterValues) {
    sigObject *s = objectOf(object);
    s->params = *static_cast<const sigParams *>(parameterValues);
    s->domain = vmirtGetProcessorDataDomain(processor);
    // Symbols are known once the program is loaded; otherwise at the first translation.
    if (riscvlib::programLoaded(processor))
        resolve(processor, s);
}

Uns32 paramSize(vmiProcessorP processor, const void *attrs, vmiosObjectP parent) {
    return sizeof(sigParams);
}

#define SPEC(name, type, field, setField, description, ...)                                        \
    {                                                                                              \
        name, type, 0, offsetof(sigParams, field), setField, description, nullptr, nullptr, {      \
            __VA_ARGS__                                                                            \
        }                                                                                          \
    }
#define SET(field) offsetof(sigParams, field)

const vmiParamSpec params[] = {
    SPEC("SignatureFile", VMI_PT_STRING, signatureFile, 0, "Name of the signature file"),
    SPEC("SignatureAtEnd", VMI_PT_BOOL, signatureAtEnd, 0,
         "Generate the signature file at the end of simulation (default: on detection of a call "
         "to write_tohost())"),
    SPEC("SignatureGranularity", VMI_PT_UNS32, signatureGranularity, 0,
         "Signature file line granularity, either 4 or 16 bytes", .uns32Param = {4, 0, 0}),
    SPEC("StartAddress", VMI_PT_UNS64, startAddress, SET(startAddressSet),
         "Address of the start of the signature"),
    SPEC("StartSymbol", VMI_PT_STRING, startSymbol, 0,
         "Name of the symbol at the start of the signature", .stringParam = {"begin_signature"}),
    SPEC("EndAddress", VMI_PT_UNS64, endAddress, SET(endAddressSet),
         "Address of the end of the signature (the first byte after it)"),
    SPEC("EndSymbol", VMI_PT_STRING, endSymbol, 0, "Name of the symbol at the end of the signature",
         .stringParam = {"end_signature"}),
    SPEC("ByteCount", VMI_PT_UNS64, byteCount, SET(byteCountSet),
         "Size of the signature in bytes from its start, instead of an end (a whole number of "
         "granules)"),
    {},
};

// Save and restore: whether the run has been ended here (the signature written) already.
void save(vmiProcessorP, vmiosObjectP object, vmiSaveContextP cxt, Uns32) {
    Uns8 flag = objectOf(object)->written ? 1 : 0;
    vmirtSave(cxt, "SIG_WRITTEN", &flag, 1);
}

void restore(vmiProcessorP, vmiosObjectP object, vmiRestoreContextP cxt, Uns32) {
    Uns8 flag = 0;
    if (vmirtRestore(cxt, "SIG_WRITTEN", &flag, 1))
        objectOf(object)->written = flag != 0;
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "sigdump",
            .objectSize = sizeof(sigObject),
            .saveCB = save,
            .restoreCB = restore,
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .postSimulateCB = postSimulate,
            .morphCB = morph,
            .paramSpecs = params,
            .paramSizeCB = paramSize,
            .vlnv = {"riscv.zlk.org", "intercept", "signatureDump", "1.0"},
        },
    .intercepts = {{}},
};
