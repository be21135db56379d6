// Fakes of the intercept runtime's forwarders (see fake_intercept_ext.h).
#include "fake_intercept_ext.h"

#include <algorithm>
#include <cstring>

#include "core/intercept_ext.h"
#include "vmi/ext/harness_extern.h"

namespace itctest {

// Holds the one state that the fakes and the tests share. It is built on first call, so it is
// ready whatever the order of static initialisation.
FakeWorld &world() {
    static FakeWorld w;
    return w;
}
// Assigns over the same object, so references from world() stay valid. The labels() map is
// separate and keeps its entries.
void resetWorld() { world() = FakeWorld(); }

} // namespace itctest

using itctest::world;

namespace {

// A label is the address of its entry in the program's symbol map.
struct FakeLabel {
    uint64_t address;
};
// Map nodes do not move on insertion, so a label handle given out earlier stays valid as more
// names are looked up.
std::map<std::string, FakeLabel> &labels() {
    static std::map<std::string, FakeLabel> l;
    return l;
}

} // namespace

ofdObjDescP itcExtProgramByAddress(vmiProcessorP, uint64_t, uint64_t *offset) {
    itctest::FakeProgram *p = world().program;
    *offset = p ? p->loadOffset : 0;
    return reinterpret_cast<ofdObjDescP>(p);
}
bool itcExtObjDescHasScope(ofdObjDescP program) {
    return reinterpret_cast<itctest::FakeProgram *>(program)->scoped;
}
bool itcExtMatchVA(ofdObjDescP, uint64_t, uint64_t) { return false; }
labSimLabelP itcExtProgramSymbolByName(ofdObjDescP program, const char *name) {
    auto *p = reinterpret_cast<itctest::FakeProgram *>(program);
    auto found = p->symbols.find(name);
    if (found == p->symbols.end()) {
        return nullptr;
    }
    // Looking up a name again returns the same handle with its address refreshed, which also
    // changes what older holders of that handle read.
    FakeLabel &label = labels()[name];
    label.address = found->second;
    return reinterpret_cast<labSimLabelP>(&label);
}
uint64_t itcExtGetLabelLoadAddr(labSimLabelP label) {
    return reinterpret_cast<FakeLabel *>(label)->address;
}
uint64_t itcExtGetLabelAddr(labSimLabelP label) {
    return reinterpret_cast<FakeLabel *>(label)->address;
}
const char *itcExtSymbolAt(vmiProcessorP, uint64_t address, uint64_t *offset) {
    itctest::FakeProgram *p = world().program;
    if (!p) {
        return nullptr;
    }
    const char *best = nullptr;
    uint64_t bestAddress = 0;
    // Picks the closest symbol at or below the address. With symbols at 0x100 and 0x200, address
    // 0x180 gives the first one and offset 0x80. If none qualifies, the result is null and the
    // offset equals the address.
    for (auto &[name, a] : p->symbols) {
        if (a <= address && (!best || a > bestAddress)) {
            best = name.c_str();
            bestAddress = a;
        }
    }
    *offset = address - bestAddress;
    return best;
}
const char *itcExtGetString(memDomain *, uint64_t address) {
    static std::string text;
    text.clear();
    // The count() test comes first because operator[] would insert a zero byte at an unmapped
    // address, and later reads there would then succeed.
    for (uint64_t a = address; world().memory.count(a) && world().memory[a]; a++) {
        text += char(world().memory[a]);
    }
    // The text lives in a static buffer, so the next call overwrites it.
    return text.c_str();
}

memDomain *osExtGetDataDomain(vmiProcessorP) { return reinterpret_cast<memDomain *>(&world()); }
bool osExtReadNByteDomain(memDomain *, uint64_t address, void *buffer, uint32_t bytes) {
    auto *b = static_cast<uint8_t *>(buffer);
    if (world().bulk) {
        memset(b, 0, bytes);
        return true;
    }
    for (uint32_t i = 0; i < bytes; i++) {
        auto found = world().memory.find(address + i);
        if (found == world().memory.end()) {
            // Bytes before the gap have already been copied into the buffer when this fails.
            return false;
        }
        b[i] = found->second;
    }
    return true;
}
bool osExtWriteNByteDomain(memDomain *, uint64_t address, const void *buffer, uint32_t bytes) {
    // Bulk mode only totals the bytes, so neither the memory map nor the write logs change.
    if (world().bulk) {
        world().bulkBytes += bytes;
        return true;
    }
    world().memoryWrites.push_back(bytes);
    world().writeAddresses.push_back(address);
    for (uint32_t i = 0; i < bytes; i++) {
        world().memory[address + i] = static_cast<const uint8_t *>(buffer)[i];
    }
    return true;
}
ssize_t osExtSemihostWrite(int, const void *data, size_t bytes) {
    int64_t accepts = world().semihostAccepts;
    // A negative limit accepts everything. With a limit of 4, a 10-byte write appends and returns
    // 4.
    size_t n = accepts < 0 ? bytes : std::min(bytes, size_t(accepts));
    if (world().bulk) {
        world().bulkBytes += n;
        return ssize_t(n);
    }
    // Logs the size requested, not the size accepted, so short writes and their retries can be
    // told apart.
    world().semihostChunks.push_back(uint32_t(bytes));
    world().semihost.append(static_cast<const char *>(data), n);
    return ssize_t(n);
}

void itcExtArgProcessor(void) {}
void itcExtArgNatAddress(const void *) {}
void itcExtCall(const void *, uint32_t) {}
void itcExtMoveResultToCore(uint32_t, int32_t) {}
void itcExtExit(void) {}
void itcExtFinish(void) {}
void itcExtYield(void) {}
void itcExtIdle(void) {}
bool pcExtEndInstructionIntercept(void) { return false; }
ofdObjDescP pcExtGetObjDescNextDomain(ofdObjDescP) { return nullptr; }

vmiCommandP ossExtInstallCommand(vmiProcessorP, vmiosObjectP, const char *, const char *,
                                 const char *, vmiCommandFn, void *, uint32_t) {
    world().commandsInstalled++;
    return nullptr;
}
