/*
 * Answers the loader's ofdExt calls from plain maps and vectors that a test fills before a load
 * and inspects afterwards. Writes pass through isMapped into a domain's byte map and are logged
 * there. Requests for a processor's domains resolve to its leaf first, while chain, endian, name
 * and scope requests use the processor that was passed in. Aliases, scope texts, virtual paths and
 * the reader hook are process-wide and outlast a single test, so a test must set or clear those it
 * depends on before it reads.
 */
#include "fake_objfile_ext.h"

#include <cstring>
#include <memory>

#include "objfile/dwarf_reader.h"
#include "objfile/elf_reader.h"
#include "objfile/objfile_ext.h"

std::map<std::string, std::string> fakeVirtualFiles;
std::vector<std::string> fakeVirtualLog;

void installElfReader() { ofdInstallReader("ELF", gelfRead, dwfReadDWARF, true); }

std::function<void()> fakeInstallReaders = installElfReader;

namespace {

// Keyed {target, source} in that order; an entry serves one direction only.
std::map<std::pair<memDomain *, memDomain *>, int64_t> aliases;

// Scope records are plain texts owned here.
std::vector<std::unique_ptr<std::string>> scopeTexts;

vmiProcessorS *leafOf(vmiProcessorP processor) {
    return processor->leaf ? processor->leaf : processor;
}

} // namespace

bool memDomain::isMapped(uint64_t address) const {
    if (mapped.empty()) {
        return true;
    }
    for (const auto &[low, high] : mapped) {
        if (low <= address && address <= high) {
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> memDomain::read(uint64_t address, size_t count) const {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; i++) {
        auto found = bytes.find(address + i);
        out[i] = found == bytes.end() ? 0 : found->second;
    }
    return out;
}

// The code goes at offset 172 and a pointer to the further codes at 176, so with 8-byte pointers
// the record ends exactly at 184. Codes {8, 243} are stored as {8, 243, 0}, and an empty list
// leaves the pointer null.
void fakeSetElfCodes(vmiProcessorS &processor, uint32_t code, const std::vector<uint32_t> &others) {
    // The record holds a raw pointer, so the lists stay alive for the whole process.
    static std::vector<std::unique_ptr<std::vector<uint32_t>>> lists;
    processor.procInfo.assign(184, 0);
    memcpy(processor.procInfo.data() + 172, &code, sizeof(code));
    const uint32_t *list = nullptr;
    if (!others.empty()) {
        lists.push_back(std::make_unique<std::vector<uint32_t>>(others));
        lists.back()->push_back(0);
        list = lists.back()->data();
    }
    memcpy(processor.procInfo.data() + 176, &list, sizeof(list));
}

void fakeAlias(memDomain *target, memDomain *source, int64_t delta) {
    aliases[{target, source}] = delta;
}

uint64_t ofdExtGetDomainAddressMask(memDomain *domain) { return domain->mask(); }
uint32_t ofdExtGetDomainAddressBits(memDomain *domain) { return domain->bits & 0xff; }
void **ofdExtGetDomainObjFileChain(memDomain *domain) { return &domain->chain; }

// Returns 2 when every byte landed, 1 when some did and 0 when none did; a count of 0 gives 2. The
// write is logged with its full requested count even if all of it was dropped.
uint32_t ofdExtWriteNByteDomain(memDomain *domain, uint64_t address, const void *bytes,
                                uint32_t count) {
    const auto *from = static_cast<const uint8_t *>(bytes);
    uint32_t written = 0;
    bool zero = true;
    for (uint32_t i = 0; i < count; i++) {
        zero = zero && from[i] == 0;
        if (domain->isMapped(address + i)) {
            domain->bytes[address + i] = from[i];
            written++;
        }
    }
    domain->writes.push_back({address, count, zero});
    return written == count ? 2 : written ? 1 : 0;
}

bool ofdExtRangeReadsZero(memDomain *, uint64_t, uint64_t) { return false; }

bool ofdExtSetProtection(memDomain *domain, uint64_t low, uint64_t high, uint32_t privileges,
                         const char *owner) {
    domain->protections.push_back({low, high, privileges, owner});
    return true;
}

bool ofdExtGetUnmappedRegion(memDomain *domain, uint64_t low, uint64_t high, uint64_t *first,
                             uint64_t *last) {
    // Steps one address at a time and tests for high at the bottom, so a range that ends at the
    // highest 64-bit address stops instead of wrapping. Needs low <= high.
    for (uint64_t a = low;; a++) {
        if (!domain->isMapped(a)) {
            uint64_t end = a;
            while (end < high && !domain->isMapped(end + 1)) {
                end++;
            }
            *first = a;
            *last = end;
            return true;
        }
        if (a == high) {
            return false;
        }
    }
}

// Changes the address only on success: with a delta of 0x1000, 0x1004 becomes 0x2004.
bool ofdExtMapToDomain(memDomain *target, memDomain *source, uint64_t *address) {
    if (target == source) {
        return true;
    }
    auto found = aliases.find({target, source});
    if (found == aliases.end()) {
        return false;
    }
    *address += found->second;
    return true;
}

void **ofdExtGetProcessorObjFileChain(vmiProcessorP processor) { return &processor->chain; }
uint32_t ofdExtGetProcessorCodeEndian(vmiProcessorP processor) { return processor->codeEndian; }
uint32_t ofdExtGetProcessorDataEndian(vmiProcessorP processor) { return processor->dataEndian; }
const void *ofdExtGetProcInfo(vmiProcessorP processor) {
    return processor->procInfo.empty() ? nullptr : processor->procInfo.data();
}
const char *ofdExtGetProcessorName(vmiProcessorP processor) { return processor->name.c_str(); }

const char *ofdExtGetScope(vmiProcessorP, void **scope) {
    return *scope ? static_cast<std::string *>(*scope)->c_str() : nullptr;
}

bool ofdExtActiveScope(vmiProcessorP processor, void **scope) {
    return !*scope || *static_cast<std::string *>(*scope) == processor->activeScope;
}

bool ofdExtUpdateScope(vmiProcessorP, void **scope, const char *text) {
    if (!text || strcmp(text, "clear") == 0) {
        *scope = nullptr;
        return true;
    }
    // A new string each time keeps pointers handed out earlier valid.
    scopeTexts.push_back(std::make_unique<std::string>(text));
    *scope = scopeTexts.back().get();
    return true;
}

memDomain *ofdExtGetCodeDomain(vmiProcessorP processor) { return leafOf(processor)->code; }
memDomain *ofdExtGetDataDomain(vmiProcessorP processor) { return leafOf(processor)->data; }
memDomain *ofdExtGetExternalCodeDomain(vmiProcessorP processor) {
    return leafOf(processor)->externalCode;
}
memDomain *ofdExtGetExternalDataDomain(vmiProcessorP processor) {
    return leafOf(processor)->externalData;
}
vmiProcessorP ofdExtGetLeafProcessor(vmiProcessorP processor) { return leafOf(processor); }

bool ofdExtIsVirtual(const char *path) { return fakeVirtualFiles.count(path) != 0; }

const char *ofdExtOpenVirtual(const char *path) {
    fakeVirtualLog.push_back(std::string("open ") + path);
    return fakeVirtualFiles[path].c_str();
}

// Only logs, since the path behind it is a file that the test supplied and may still need.
void ofdExtCloseVirtual(const char *path) {
    fakeVirtualLog.push_back(std::string("close ") + path);
}

void ofdExtInstallReaders(void) { fakeInstallReaders(); }
