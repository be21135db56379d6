/*
 * Implements a fake engine: a set of service functions is written into a loaded library's stub
 * table, and the library's attribute callbacks are then called against a FakeProcessor. The opaque
 * engine handles are simply the addresses of the fake objects, cast one way on entry and the other
 * way on return. construct() must come before morph(), execute() and postSimulate(), because it
 * sets the processor and the object storage that they pass on. Services that receive neither a
 * processor nor a domain use a file-level pointer, which is set again before the host calls into
 * the library.
 */
#include "library_host.h"

#include "vmi/vmi_rt.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>

namespace {

// The index is the register number, so an embedded processor takes just the first 16 names, which
// end at a5.
const char *const abiNames[32] = {
    "zero", "ra", "sp", "gp", "tp",  "t0",  "t1", "t2", "s0", "s1", "a0",
    "a1",   "a2", "a3", "a4", "a5",  "a6",  "a7", "s2", "s3", "s4", "s5",
    "s6",   "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6",
};

FakeProcessor *fake(vmiProcessorP processor) {
    return reinterpret_cast<FakeProcessor *>(processor);
}
FakeDomain *fake(memDomainP domain) { return reinterpret_cast<FakeDomain *>(domain); }
memDomainP handle(FakeDomain *domain) { return reinterpret_cast<memDomainP>(domain); }

// The processor whose library is being driven: messages carry no processor.
FakeProcessor *current;

// Text longer than 1023 characters is cut: vsnprintf bounds the write and still terminates the
// buffer.
std::string format(const char *fmt, va_list ap) {
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    return buffer;
}

// The tests match the start of these lines, so the order of severity, id and text matters. Only
// the first letter of the severity decides whether the message counts as an error.
void vMessage(const char *severity, const char *id, const char *fmt, va_list ap) {
    current->messages += std::string(severity) + " " + id + " " + format(fmt, ap) + "\n";
    if (severity[0] == 'E' || severity[0] == 'F')
        current->errors++;
}
void vPrintf(const char *fmt, va_list ap) { current->output += format(fmt, ap); }
// Records the failure and ends the process, so control never returns to the library after its
// fatal condition.
void vAbort(const char *id, const char *fmt, va_list ap) {
    ADD_FAILURE() << "library aborted: " << id << " " << format(fmt, ap);
    abort();
}

// The result points into the regs vector, so regs must not grow while a library holds such a
// pointer.
vmiRegInfoCP getRegByName(vmiProcessorP processor, const char *name) {
    for (const vmiRegInfo &r : fake(processor)->regs)
        if (!strcmp(r.name, name))
            return &r;
    return nullptr;
}
Bool regRead(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer) {
    FakeProcessor *p = fake(processor);
    // A register's position in regs is also its position in values, so reg must come from this
    // same processor.
    uint64_t value = p->values[(size_t)(reg - p->regs.data())];
    // Copies from the start of the 64-bit value, which on a little-endian host is its low end: 4
    // bytes for a 32-bit register.
    memcpy(buffer, &value, reg->bits / 8);
    return true;
}

uint8_t byteAt(FakeProcessor *p, Addr address) {
    auto it = p->memory.find(address);
    return it == p->memory.end() ? 0 : it->second;
}
// Joins two bytes with the lower address as the low half: 0x13 then 0x00 gives 0x0013. An unmapped
// byte fails the test but does not stop it; the fetch goes on with 0 in its place.
Uns16 fetch2Byte(vmiProcessorP processor, Addr address) {
    FakeProcessor *p = fake(processor);
    EXPECT_TRUE(p->memory.count(address) && p->memory.count(address + 1))
        << "fetch from unmapped 0x" << std::hex << address;
    return (Uns16)(byteAt(p, address) | byteAt(p, address + 1) << 8);
}
Bool isExecutable(vmiProcessorP processor, Addr address) {
    return fake(processor)->memory.count(address) != 0;
}
memDomainP codeDomain(vmiProcessorP processor) { return handle(fake(processor)->codeDomain); }
memDomainP dataDomain(vmiProcessorP processor) { return handle(fake(processor)->dataDomain); }
void setCodeDomain(vmiProcessorP processor, memDomainP domain) {
    fake(processor)->codeDomain = fake(domain);
}
void setDataDomain(vmiProcessorP processor, memDomainP domain) {
    fake(processor)->dataDomain = fake(domain);
}
// The list keeps its elements in place as it grows, so handles given out earlier stay valid. The
// null memoryOf makes reads of the new domain report nothing mapped.
memDomainP newDomain(const char *name, Uns32 bits) {
    current->created.push_back({name, bits, nullptr});
    return handle(&current->created.back());
}
Uns32 domainBits(memDomainP domain) { return fake(domain)->bits; }
// The buffer is filled in either case, with zeros when the domain has no memory behind it. For a
// domain with memory the answer is a full mapping even where single bytes are absent and read as
// 0.
vmiMapped readNByteDomain(memDomainP domain, Addr address, void *buffer, Addr bytes, memRegionPP,
                          vmiAccessAttrs) {
    FakeProcessor *p = fake(domain)->memoryOf;
    for (Addr i = 0; i < bytes; i++)
        static_cast<uint8_t *>(buffer)[i] = p ? byteAt(p, address + i) : 0;
    return p ? VMI_MAP_FULL : VMI_MAP_NONE;
}

// Gives at most one symbol file: a null previous yields the address of a static as a non-null
// token, and passing that token back ends the walk.
vmiSymbolFileCP nextSymbolFile(vmiProcessorP processor, vmiSymbolFileCP previous) {
    static int program;
    return !previous && fake(processor)->programLoaded ? reinterpret_cast<vmiSymbolFileCP>(&program)
                                                       : nullptr;
}
// Symbols stay hidden until programLoaded is set, and a failed lookup leaves *address untouched.
Bool addressLookup(vmiProcessorP processor, const char *name, Addr *address) {
    FakeProcessor *p = fake(processor);
    auto it = p->symbols.find(name);
    if (!p->programLoaded || it == p->symbols.end())
        return false;
    *address = it->second;
    return true;
}

// Only records the request and returns, so the library's code carries on after asking to finish.
void finish(Int32 status) {
    current->finishes++;
    current->finishStatus = status;
}

Uns32 notParallel = 0;

// Writes into the table inside the loaded library, so it must run before the first callback into
// that library.
void fill(vmiStubsT *stubs) {
    stubs->async = &notParallel;
    stubs->vMessage = vMessage;
    stubs->vPrintf = vPrintf;
    stubs->vAbort = vAbort;
    stubs->getRegByName = getRegByName;
    stubs->regRead = regRead;
    stubs->fetch2Byte = fetch2Byte;
    stubs->isExecutable = isExecutable;
    stubs->getProcessorCodeDomain = codeDomain;
    stubs->getProcessorDataDomain = dataDomain;
    stubs->setProcessorCodeDomain = setCodeDomain;
    stubs->setProcessorDataDomain = setDataDomain;
    stubs->newDomain = newDomain;
    stubs->getDomainAddressBits = domainBits;
    stubs->readNByteDomain = readNByteDomain;
    stubs->nextSymbolFile = nextSymbolFile;
    stubs->addressLookup = addressLookup;
    stubs->finish = finish;
}

// The block is plain bytes, so memcpy avoids any alignment demand. A failed bound check returns
// from this function only; the caller continues.
template <typename T> void store(std::vector<uint8_t> &block, uint32_t offset, T value) {
    ASSERT_LE(offset + sizeof(T), block.size());
    memcpy(block.data() + offset, &value, sizeof(T));
}

} // namespace

FakeProcessor::FakeProcessor(unsigned xlen_, bool embedded) : xlen(xlen_) {
    physical.bits = xlen;
    unsigned count = embedded ? 16 : 32;
    // The loop runs one past count to add pc last: 33 entries, or 17 for an embedded processor.
    for (unsigned n = 0; n <= count; n++) {
        vmiRegInfo r = {};
        r.name = n < count ? abiNames[n] : "pc";
        r.bits = xlen;
        regs.push_back(r);
        values.push_back(0);
    }
}

void FakeProcessor::setReg(const std::string &name, uint64_t value) {
    vmiRegInfoCP r = getRegByName(reinterpret_cast<vmiProcessorP>(this), name.c_str());
    ASSERT_TRUE(r) << name;
    values[(size_t)(r - regs.data())] = value;
}

// An unknown name gives 0, the same as a register that holds 0, whereas setReg fails the test.
uint64_t FakeProcessor::reg(const std::string &name) const {
    for (size_t i = 0; i < regs.size(); i++)
        if (name == regs[i].name)
            return values[i];
    return 0;
}

void FakeProcessor::write(uint64_t address, const void *data, size_t bytes) {
    for (size_t i = 0; i < bytes; i++)
        memory[address + i] = static_cast<const uint8_t *>(data)[i];
}

HostedLibrary::HostedLibrary(const std::string &name) {
    std::string path = std::string(ZLK_MODELS_DIR) + "/" + name + ".so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        ADD_FAILURE() << dlerror();
        return;
    }
    attrs_ = static_cast<const vmiosAttrs *>(dlsym(handle_, VMI_MODEL_ATTRS_SYMBOL));
    auto *stubs = static_cast<vmiStubsT *>(dlsym(handle_, VMI_STUBS_SYMBOL));
    if (!attrs_ || !stubs) {
        ADD_FAILURE() << path << ": no modelAttrs or vmiStubs";
        // Cleared even when only the stub table is absent, since a null attrs_ is what the other
        // methods test before they call the library. handle_ stays set for the destructor to
        // close.
        attrs_ = nullptr;
        return;
    }
    fill(stubs);
}

// The destructor callback is code inside the library, so it must run before dlclose. The processor
// is used here too and must outlive this object.
HostedLibrary::~HostedLibrary() {
    if (processor_ && attrs_ && attrs_->destructorCB) {
        current = processor_;
        attrs_->destructorCB(reinterpret_cast<vmiProcessorP>(processor_),
                             reinterpret_cast<vmiosObjectP>(object_.data()));
    }
    if (handle_)
        dlclose(handle_);
}

void HostedLibrary::construct(FakeProcessor &processor,
                              const std::map<std::string, std::string> &params) {
    ASSERT_TRUE(attrs_);
    processor_ = current = &processor;
    vmiProcessorP p = reinterpret_cast<vmiProcessorP>(&processor);
    object_.assign(attrs_->objectSize, 0);
    params_.assign(
        attrs_->paramSizeCB ? std::max<Uns32>(attrs_->paramSizeCB(p, attrs_, nullptr), 8) : 8, 0);
    // Each parameter the library declares is removed from this copy, so what is left at the end
    // are names it does not have.
    std::map<std::string, std::string> unused = params;
    for (const vmiParamSpec *s = attrs_->paramSpecs; s && s->name; s++) {
        auto given = unused.find(s->name);
        bool set = given != unused.end();
        std::string text = set ? given->second : "";
        if (set)
            unused.erase(given);
        switch (s->type) {
        case VMI_PT_BOOL:
            // Of the given texts only "1" and "T" mean true; anything else is false.
            store<uint8_t>(params_, s->valueOffset,
                           set ? text == "1" || text == "T" : s->u.boolParam.defaultValue);
            break;
        case VMI_PT_UNS32:
            // Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8.
            store<uint32_t>(params_, s->valueOffset,
                            set ? (uint32_t)strtoul(text.c_str(), nullptr, 0)
                                : s->u.uns32Param.defaultValue);
            break;
        case VMI_PT_UNS64:
            store<uint64_t>(params_, s->valueOffset,
                            set ? strtoull(text.c_str(), nullptr, 0)
                                : s->u.uns64Param.defaultValue);
            break;
        case VMI_PT_STRING: {
            const char *value = s->u.stringParam.defaultValue;
            if (set) {
                // The parameter block keeps the raw pointer, so the text lives in a list, whose
                // elements do not move when later strings are added.
                strings_.push_back(text);
                value = strings_.back().c_str();
            }
            store<const char *>(params_, s->valueOffset, value);
            break;
        }
        default:
            // FAIL returns from construct(), so the library's constructor is not called with an
            // incomplete block.
            FAIL() << s->name << ": parameter type " << s->type << " not hosted";
        }
        // A setOffset of 0 means the parameter has no "was set" flag; defaults never raise the
        // flag.
        if (set && s->setOffset)
            store<uint8_t>(params_, s->setOffset, 1);
    }
    for (auto &[name, value] : unused)
        ADD_FAILURE() << "the library has no parameter " << name;
    attrs_->constructorCB(p, reinterpret_cast<vmiosObjectP>(object_.data()), nullptr,
                          params_.data());
}

MorphResult HostedLibrary::morph(uint64_t pc) {
    MorphResult r;
    if (!attrs_ || !attrs_->morphCB)
        return r;
    current = processor_;
    // The callback writes through a Bool pointer, so the answer goes through a local before it
    // reaches the bool field.
    Bool replace = false;
    r.callback = attrs_->morphCB(reinterpret_cast<vmiProcessorP>(processor_),
                                 reinterpret_cast<vmiosObjectP>(object_.data()), pc, 0, true, false,
                                 &replace, &r.name, &r.userData);
    r.replace = replace;
    return r;
}

MorphResult HostedLibrary::execute(uint64_t pc) {
    MorphResult r = morph(pc);
    if (r.callback)
        r.callback(reinterpret_cast<vmiProcessorP>(processor_),
                   reinterpret_cast<vmiosObjectP>(object_.data()), pc, r.name, r.userData, false);
    return r;
}

void HostedLibrary::postSimulate() {
    current = processor_;
    if (attrs_ && attrs_->postSimulateCB)
        attrs_->postSimulateCB(reinterpret_cast<vmiProcessorP>(processor_),
                               reinterpret_cast<vmiosObjectP>(object_.data()));
}
