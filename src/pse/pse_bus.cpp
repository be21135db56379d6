// How a peripheral program sees the platform's buses: windows that map a bus into the program's
// memory (master) or the program's memory into a bus (slave), dynamic bridges, local memory, and
// address spaces with explicit reads and writes on a master port that report bus aborts back.
#include <algorithm>
#include <cstdio>

#include "common/message.h"
#include "pse/pse_bus.h"
#include "pse/pse_ext.h"
#include "pse/pse_info_ext.h"
#include "vmi/ext/pse_extern.h"

namespace {

// Turns a peripheral program's bus requests into bridges between memory domains, and copies data
// for its explicit bus accesses. Windows and address spaces are owned by the instance's bus record
// and reached through handles, which the change, delete and transfer calls look up again.
// Transfers and aborts meet in the callback frames: a transfer stores its domain in a frame, an
// abort from the target device clears it, and the transfer then stops and returns false. The abort
// address stays in that frame for pseGetAbortAddress.
constexpr uint32_t CHUNK = 4096;

// The abort context of an address-space access made outside any callback.
pseCallbackFrame outsideContext;

// Names arrive as addresses in the program's memory; the result is a host string usable for
// lookups and messages.
std::string text(vmiProcessorP instance, uint64_t address) {
    return pseProgramString(instance, address);
}

// Checks a window [low, high] of the first domain against the other domain's range from
// otherLow; bound violations end the run. The other range's high address.
uint64_t validateWindowBounds(vmiProcessorP instance, memDomain *first, memDomain *second,
                              uint64_t low, uint64_t high, uint64_t otherLow, const char *name,
                              const char *otherName) {
    const char *pse = pseName(instance);
    if (high < low) {
        iMessage("F", "PP_SWE", "PSE %s: %sLoAddress (0x%lx) exceeds %sHiAddress (0x%lx)", pse,
                 name, low, name, high);
    }
    // The mask serves as the highest address of the domain: with 0xffffffff a window may end at
    // 0xffffffff but not at 0x100000000.
    uint64_t firstMask = pseExtGetDomainAddressMask(first);
    if (high > firstMask) {
        iMessage("F", "PP_SEM", "PSE %s: %sHiAddress (0x%lx) exceeds maximum allowed (0x%lx)", pse,
                 name, high, firstMask);
    }
    // Both sides span the same number of bytes, so low 0x1000, high 0x1fff and otherLow 0x80000000
    // give 0x80000fff.
    uint64_t otherHigh = otherLow + (high - low);
    // The unsigned sum can wrap past the top of 64 bits. The wrapped result may be small enough to
    // pass the mask check below, so it has to be caught here.
    if (otherHigh < otherLow) {
        iMessage("F", "PP_MWE", "PSE %s: %sLoAddress (0x%lx) exceeds %sHiAddress (0x%lx)", pse,
                 otherName, otherLow, otherName, otherHigh);
    }
    uint64_t secondMask = pseExtGetDomainAddressMask(second);
    if (otherHigh > secondMask) {
        iMessage("F", "PP_MEM", "PSE %s: %sHiAddress (0x%lx) exceeds maximum allowed (0x%lx)", pse,
                 otherName, otherHigh, secondMask);
    }
    return otherHigh;
}

// Records a bridge that the caller has already defined. low and high are the range in the source
// domain, the side where accesses enter the bridge; the change and delete functions use them to
// find the bridge again.
uint32_t newWindow(vmiProcessorP instance, memDomain *target, memDomain *source, uint64_t low,
                   uint64_t high, bool master) {
    auto window = std::make_unique<pseBusHandle>();
    window->target = target;
    window->source = source;
    window->low = low;
    window->high = high;
    window->master = master;
    char name[32];
    snprintf(name, sizeof name, "extBus_%p", static_cast<void *>(window.get()));
    window->name = name;
    // The handle table gets the raw pointer. Moving the unique_ptr into the list below does not
    // move the object, so the pointer stays valid until freeWindow.
    window->handle = pseCreateHandleFor(instance, PSE_TABLE_BUS, window.get());
    pseBus(instance)->windows.push_back(std::move(window));
    // The local pointer is empty after the move, so the handle is read through the list's last
    // element.
    return pseBus(instance)->windows.back()->handle;
}

// The handle goes first: erasing the list entry destroys the window, and the handle number is read
// from it.
void freeWindow(vmiProcessorP instance, pseBusHandle *window) {
    pseDeleteHandle(instance, window->handle, PSE_TABLE_BUS);
    auto &windows = pseBus(instance)->windows;
    windows.erase(std::find_if(windows.begin(), windows.end(),
                               [&](const auto &w) { return w.get() == window; }));
}

// A handle of the wrong kind counts as invalid, so a slave window can't be changed or deleted
// through the master functions, nor the other way round.
pseBusHandle *windowOf(vmiProcessorP instance, uint32_t handle, bool master) {
    auto *window = static_cast<pseBusHandle *>(pseValidateHandle(instance, handle, PSE_TABLE_BUS));
    return window && window->master == master ? window : nullptr;
}

// Common part of both master windows. The program's data domain is the source and the remote bus
// the target, so the program's accesses to the local range come out on the bus. A null remote,
// from a failed lookup, gives handle 0.
uint32_t openBusWindow(vmiProcessorP instance, const char *functionName, memDomain *remote,
                       uint64_t localLow, uint64_t size, uint64_t remoteLow) {
    if (!remote) {
        return 0;
    }
    memDomain *data = pseExtDataDomain(instance);
    // The last byte, not one past it: localLow 0x4000 with size 0x1000 ends at 0x4fff.
    uint64_t localHigh = localLow + size - 1;
    uint64_t remoteHigh = validateWindowBounds(instance, data, remote, localLow, localHigh,
                                               remoteLow, "local", "remote");
    // The record is made after the bridge succeeds, so a failure leaves no window behind and the
    // program sees 0.
    if (!pseExtDefineBridge(remote, data, remoteLow, remoteHigh, localLow, functionName)) {
        return 0;
    }
    return newWindow(instance, remote, data, localLow, localHigh, true);
}

// Bridges a range of the named slave port onto the source domain. No window record or handle is
// made; pseDeleteDynamicBridge finds the bridge again by port name, low address and size, so the
// program must repeat the same values.
bool createDynamicBridge(vmiProcessorP instance, const char *functionName, memDomain *source,
                         const std::string &slavePort, uint64_t slaveLow, uint64_t size,
                         uint64_t sourceLow) {
    pseExtBusMapFn callback = nullptr;
    void *userData = nullptr;
    memDomain *port =
        pseExtGetPortDetails(pseGetPeripheralBase(instance), slavePort.c_str(), nullptr, nullptr,
                             nullptr, nullptr, nullptr, &callback, &userData);
    if (!port) {
        iMessage("E", "PSE_NSD", "Failed to connect to port '%s'", slavePort.c_str());
        return false;
    }
    // The port's callback hears of the range before the bridge is defined; true announces a
    // mapping, and pseDeleteDynamicBridge passes false for its removal.
    if (callback) {
        callback(userData, slaveLow, slaveLow + size - 1, true);
    }
    return pseExtDefineBridge(source, port, sourceLow, sourceLow + size - 1, slaveLow,
                              functionName);
}

// The source range of a deleted window reaches the peripheral's local bus again.
bool restoreLocal(vmiProcessorP instance, const char *functionName, pseBusHandle *window) {
    // If the bridge can't be removed, nothing is remapped, and deleteWindow keeps the record and
    // the handle.
    if (!pseExtUndefineBridge(window->source, window->low, window->high, functionName)) {
        return false;
    }
    memDomain *local = pseExtExternalDataDomain(instance);
    // When the source is itself the local bus there is no second domain to bridge to, so the range
    // becomes plain memory there.
    if (local == window->source) {
        return pseExtDefineMemory(local, window->low, window->high, 7, functionName);
    }
    // An identity mapping: window->low is the start on both sides, so an address in the range
    // reaches the same address on the local bus.
    return pseExtDefineBridge(local, window->source, window->low, window->high, window->low,
                              functionName);
}

pseAddressSpace *spaceOf(vmiProcessorP instance, uint32_t handle) {
    return static_cast<pseAddressSpace *>(
        pseValidateHandle(instance, handle, PSE_TABLE_ADDRESS_SPACE));
}

// Reads or writes an address space in chunks; an abort raised by the target device ends the
// transfer and the call fails.
bool transferAddressSpace(vmiProcessorP instance, const char *functionName, uint32_t handle,
                          uint64_t offset, uint32_t bytes, uint64_t buffer, bool write) {
    const char *pse = pseName(instance);
    pseAddressSpace *space = spaceOf(instance, handle);
    if (!space) {
        if (write) {
            iMessage("W", "PP_WIAS",
                     "%s : PSE %s: invalid address space found when attempting write at "
                     "address 0x%lx",
                     functionName, pse, offset);
        } else {
            iMessage("W", "PP_RIAS",
                     "%s : PSE %s: invalid address space when attempting read at address 0x%lx",
                     functionName, pse, offset);
        }
        return false;
    }
    if (!bytes) {
        if (write) {
            iMessage("W", "PP_WZB", "%s : PSE %s: attempting to write zero bytes to port '%s'",
                     functionName, pse, space->portName.c_str());
        } else {
            iMessage("W", "PP_RZB", "%s : PSE %s: attempting to read zero bytes from port '%s'",
                     functionName, pse, space->portName.c_str());
        }
        return false;
    }
    uint64_t address = space->low + offset;
    uint64_t last = address + bytes - 1;
    // The first two tests catch wrapping sums, the third the end of the port. With low 0x1000 and
    // high 0x1fff, 8 bytes at offset 0xffc would end at 0x2003 and are refused, with 0xfff
    // reported as the maximum offset.
    if (address < space->low || last < address || last > space->high) {
        iMessage("W", write ? "PP_WOW" : "PP_ROW",
                 "%s : PSE %s: failed to %s %d bytes at offset 0x%lx on port '%s' that has "
                 "maximum offset of 0x%lx",
                 functionName, pse, write ? "write" : "read", int(bytes), offset,
                 space->portName.c_str(), space->high - space->low);
        return false;
    }

    // Chooses the frame in which an abort can reach this transfer. Inside a callback it is the
    // innermost frame; with no callback and no running processor it is the shared outside frame.
    // Otherwise context stays null and the transfer runs without watching for aborts.
    pseCallbackRecord *record = pseCallbacks(pseExtSchedRoot(instance));
    pseCallbackFrame *context = nullptr;
    bool outside = false;
    if (record->depth && record->frames) {
        context = record->frames;
    } else if (!pseExtGetRunProcessor(instance)) {
        context = &outsideContext;
        // Cleared first, so no abort address from an earlier access survives, then linked in
        // front. A device callback entered during the access then finds this frame as its next
        // one, where raiseAbort looks.
        outsideContext = {};
        outsideContext.next = record->frames;
        record->frames = &outsideContext;
        outside = true;
    }
    if (context) {
        // A non-null accessDomain means that an access is in progress and has not been aborted.
        // raiseAbort sets it to null, which both the loop condition and the final result test.
        context->accessDomain = space->domain;
        context->abortAddress = 0;
    }

    // One buffer serves the whole transfer and is no larger than needed: 16 bytes for a 16-byte
    // access, 4096 for a long one.
    std::vector<uint8_t> chunk(std::min<uint32_t>(bytes, CHUNK));
    // A transfer of 10000 bytes runs as 4096, 4096 and 1808. The abort test comes before each
    // chunk, so chunks after an aborted one are not attempted.
    for (uint32_t done = 0; done < bytes && (!context || context->accessDomain);) {
        uint32_t n = std::min<uint32_t>(bytes - done, CHUNK);
        uint64_t at = address + done;
        // A range the bus does not map throughout is a bus error for the program, never a
        // fault of the peripheral's own processor.
        if (pseExtGetAddressRangeMapped(space->domain, at, at + n - 1, write ? 2 : 1) != 2) {
            iMessage("W", "PSE_RNA", "%s: unable to %s address range 0x%lx:0x%lx", pse,
                     write ? "write" : "read", at, at + n - 1);
            // The count must move on here too, or the loop would try the same unmapped chunk for
            // ever.
            done += n;
            continue;
        }
        if (write) {
            pseReadNBytePSEDomain(instance, buffer + done, chunk.data(), n);
            if (!pseExtWriteBus(space->domain, at, chunk.data(), n)) {
                iMessage("W", "PSE_RNA", "%s: unable to write address range 0x%lx:0x%lx", pse, at,
                         at + n - 1);
            }
        } else {
            if (!pseExtReadBus(space->domain, at, chunk.data(), n)) {
                iMessage("W", "PSE_RNA", "%s: unable to read address range 0x%lx:0x%lx", pse, at,
                         at + n - 1);
            }
            // The data of an aborted read is dropped, so that chunk's part of the program's buffer
            // keeps its old contents. Earlier chunks have already been delivered.
            if (!context || context->accessDomain) {
                pseWriteNBytePSEDomain(instance, buffer + done, chunk.data(), n);
            }
        }
        done += n;
    }

    // The outside frame must leave the list before returning, or later code would take it for a
    // running callback. Its abort address is kept, since pseGetAbortAddress reads it afterwards.
    if (outside) {
        record->frames = outsideContext.next;
        outsideContext.next = nullptr;
    }
    if (!context) {
        return true;
    }
    // Still set means no abort arrived. It is cleared so that a later abort, raised when no
    // transfer is in progress, is not charged to this frame.
    if (context->accessDomain) {
        context->accessDomain = nullptr;
        return true;
    }
    // raiseAbort marked this domain as aborted; the mark is taken off so that it does not outlast
    // the failed transfer.
    pseExtSetAccessAborted(space->domain, false);
    return false;
}

// Delivers an abort to whoever made the access: a processor gets an abort exception, while a
// program's address-space transfer gets its frame marked. With neither, the call just warns.
void raiseAbort(vmiProcessorP instance, bool write) {
    pseHeader *h = pseGetHeader(instance);
    pseCallbackRecord *record = pseCallbacks(pseExtSchedRoot(instance));
    vmiProcessorP processor = nullptr;
    pseCallbackFrame *context = nullptr;
    uint64_t address = 0;
    // An initiator recorded in the instance's header takes precedence over the callback frames,
    // and its access address goes with it.
    if (h->initiator) {
        processor = h->initiator;
        address = h->accessAddress;
    } else if (record->depth && record->frames) {
        pseCallbackFrame *innermost = record->frames;
        address = innermost->accessAddress;
        // The innermost frame belongs to the callback raising the abort, the next one to the code
        // whose access led to it. If callback A writes an address space and that runs device
        // callback B, an abort in B marks A's frame. With no next frame, the access is put down to
        // the running processor.
        if (innermost->next) {
            context = innermost->next;
        } else {
            processor = pseExtGetRunProcessor(innermost->instance);
        }
    }
    const char *pse = pseName(instance);
    if (pseGetDiagnosticLevel(instance) > 15) {
        iMessage("I", write ? "PP_WAB" : "PP_RAB", "PSE %s: %s abort at 0x%lx", pse,
                 write ? "Write" : "Read", address);
    }
    if (context) {
        // The first abort clears the domain, so a second one during the same access changes
        // nothing and the first address is kept.
        if (context->accessDomain) {
            pseExtSetAccessAborted(context->accessDomain, true);
            context->abortAddress = address;
            context->accessDomain = nullptr;
        }
    } else if (processor) {
        if (write) {
            pseExtWriteAbortException(processor, address);
        } else {
            pseExtReadAbortException(processor, address);
        }
    } else if (write) {
        iMessage("W", "PP_BWAC", "PSE %s: Abort generated outside write context", pse);
    } else {
        iMessage("W", "PP_BRAC", "PSE %s: Abort generated outside read context", pse);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Bus windows.

uint32_t pseOpenExternalBusPort(vmiProcessorP instance, const char *functionName, uint64_t portName,
                                uint64_t localLow, uint64_t size, uint64_t remoteLow) {
    // The instance may be a thread or a callback; ports are looked up on the peripheral's base
    // processor.
    memDomain *remote =
        pseExtGetDomainByPortName(pseGetPeripheralBase(instance), text(instance, portName).c_str());
    return openBusWindow(instance, functionName, remote, localLow, size, remoteLow);
}

// Differs from pseOpenExternalBusPort in naming the bus itself instead of a port, and in making
// the pre-simulation check first.
uint32_t pseAccessExternalBus(vmiProcessorP instance, const char *functionName, uint64_t busName,
                              uint64_t localLow, uint64_t size, uint64_t remoteLow) {
    pseExtPreSimulationCheck(pseGetPeripheralBase(instance), "access an external bus");
    memDomain *remote =
        pseExtGetDomainByBusName(pseGetPeripheralBase(instance), text(instance, busName).c_str());
    return openBusWindow(instance, functionName, remote, localLow, size, remoteLow);
}

// The reverse of a master window: the bus is the source and the program's data domain the target.
// With remoteLow 0x8000 and localLow 0x100, a bus access to 0x8004 reaches 0x104 in the program.
uint32_t pseExposeLocalBus(vmiProcessorP instance, const char *functionName, uint64_t busName,
                           uint64_t remoteLow, uint64_t size, uint64_t localLow) {
    pseExtPreSimulationCheck(pseGetPeripheralBase(instance), "expose a local bus");
    memDomain *bus =
        pseExtGetDomainByBusName(pseGetPeripheralBase(instance), text(instance, busName).c_str());
    if (!bus) {
        return 0;
    }
    memDomain *data = pseExtDataDomain(instance);
    uint64_t remoteHigh = remoteLow + size - 1;
    uint64_t localHigh = validateWindowBounds(instance, bus, data, remoteLow, remoteHigh, localLow,
                                              "remote", "local");
    if (!pseExtDefineBridge(data, bus, localLow, localHigh, remoteLow, functionName)) {
        return 0;
    }
    // The window keeps the bus-side range, because that is where this bridge starts.
    return newWindow(instance, data, bus, remoteLow, remoteHigh, false);
}

namespace {

// View value types of the port's constants: an address and an unsigned 64-bit size.
constexpr int32_t VIEW_ADDRESS = 12;
constexpr int32_t VIEW_UNS64 = 11;

// The port in the peripheral's view objects: its address range and size, constant.
void addSlavePortView(vmiProcessorP base, const std::string &port, uint64_t low, uint64_t high,
                      uint64_t size) {
    auto *parent = static_cast<dvObjectP>(pseExtGetProcessorViewObject(base));
    // Without a view object for the processor there is nothing to attach to, and the port works
    // without its view.
    if (!parent) {
        return;
    }
    pseBaseInfo *info = pseGetBaseInfo(base);
    auto add = [&](dvObjectP under, const char *name, const char *description) {
        // The view object needs its handle when it is created, so the handle is made with an empty
        // slot, which is filled once the object exists.
        uint32_t handle = pseCreateHandleFor(base, PSE_TABLE_VIEW_OBJECT, nullptr);
        dvObjectP object = pseExtAddViewObject(under, name, description, handle);
        info->tables[PSE_TABLE_VIEW_OBJECT][handle] = object;
        return object;
    };
    dvObjectP object = add(parent, port.c_str(), "slave port");
    dvObjectP address = add(object, "address", nullptr);
    pseExtSetViewObjectConstValue(add(address, "low", "start address"), VIEW_ADDRESS, &low);
    pseExtSetViewObjectConstValue(add(address, "high", "end address"), VIEW_ADDRESS, &high);
    pseExtSetViewObjectConstValue(add(object, "size", "size in bytes"), VIEW_UNS64, &size);
}

} // namespace

// Unlike pseExposeLocalBus, the bus address is not an argument: it comes from the port's own
// connection, and the program supplies its local address and the expected size.
uint32_t pseOpenSlaveBusPort(vmiProcessorP instance, const char *functionName,
                             uint64_t portNameAddress, uint64_t localLow, uint64_t size) {
    pseExtPreSimulationCheck(pseGetPeripheralBase(instance), "open a slave bus port");
    std::string port = text(instance, portNameAddress);
    pseExtSetPortType(pseGetPeripheralBase(instance), port.c_str(), false, localLow, size);
    uint64_t low = 0;
    uint64_t high = 0;
    memDomain *bus = pseExtGetPortDetails(pseGetPeripheralBase(instance), port.c_str(), &low, &high,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!bus) {
        return 0;
    }
    // Both ends are inclusive, hence the + 1: a port at 0x1000 to 0x10ff has size 0x100, and
    // another size in the call is refused with handle 0.
    if (size != high - low + 1) {
        iMessage("E", "PP_EBWS",
                 "PSE %s: external bus port '%s' size (0x%lx) does not match size of exported "
                 "object (0x%lx)",
                 pseName(instance), port.c_str(), size, high - low + 1);
        return 0;
    }
    memDomain *data = pseExtDataDomain(instance);
    uint64_t localHigh =
        validateWindowBounds(instance, bus, data, low, high, localLow, "remote", "local");
    if (!pseExtDefineBridge(data, bus, localLow, localHigh, low, functionName)) {
        return 0;
    }
    uint32_t handle = newWindow(instance, data, bus, low, high, false);
    // Reached after bridge and window both exist, so a failed open adds no view objects.
    addSlavePortView(pseGetPeripheralBase(instance), port, low, high, size);
    return handle;
}

// The memory is defined on the peripheral's local bus, not in the program's data domain; 0x100
// bytes at 0x2000 cover 0x2000 to 0x20ff.
void pseCreateLocalMemory(vmiProcessorP instance, const char *functionName, uint64_t address,
                          uint32_t bytes, uint32_t privilege) {
    pseExtDefineMemory(pseExtExternalDataDomain(instance), address, address + bytes - 1, privilege,
                       functionName);
}

// Moves the bus side of a master window while the program keeps using the same local range. The
// stored low and high describe that local side, so the record needs no update.
uint32_t pseChangeRemoteLoAddress(vmiProcessorP instance, const char *functionName, uint32_t handle,
                                  uint64_t remoteLow) {
    pseBusHandle *window = windowOf(instance, handle, true);
    if (!window) {
        return false;
    }
    // The new range is checked before the old bridge is touched.
    uint64_t remoteHigh =
        validateWindowBounds(instance, window->source, window->target, window->low, window->high,
                             remoteLow, "local", "remote");
    // The source range has to be released before it can be bridged to its new place.
    pseExtUndefineBridge(window->source, window->low, window->high, functionName);
    return pseExtDefineBridge(window->target, window->source, remoteLow, remoteHigh, window->low,
                              functionName);
}

// The same move for a slave window: the bus range stays and the program-side address changes. Here
// the source is the bus and the target the program's data domain.
uint32_t pseChangeLocalLoAddress(vmiProcessorP instance, const char *functionName, uint32_t handle,
                                 uint64_t localLow) {
    pseBusHandle *window = windowOf(instance, handle, false);
    if (!window) {
        return false;
    }
    uint64_t localHigh = validateWindowBounds(instance, window->source, window->target, window->low,
                                              window->high, localLow, "remote", "local");
    pseExtUndefineBridge(window->source, window->low, window->high, functionName);
    return pseExtDefineBridge(window->target, window->source, localLow, localHigh, window->low,
                              functionName);
}

static bool deleteWindow(vmiProcessorP instance, const char *functionName, uint32_t handle,
                         bool master) {
    pseBusHandle *window = windowOf(instance, handle, master);
    // The record is freed after the source range has been restored, since restoreLocal reads its
    // domains and bounds; on failure the handle stays usable.
    if (!window || !restoreLocal(instance, functionName, window)) {
        return false;
    }
    freeWindow(instance, window);
    return true;
}

uint32_t pseDeleteExternalBusHandle(vmiProcessorP instance, const char *functionName,
                                    uint32_t handle) {
    return deleteWindow(instance, functionName, handle, true);
}

uint32_t pseDeleteLocalBusHandle(vmiProcessorP instance, const char *functionName,
                                 uint32_t handle) {
    return deleteWindow(instance, functionName, handle, false);
}

// ---------------------------------------------------------------------------------------------
// Dynamic bridges.

uint32_t pseCreateDynamicBridge(vmiProcessorP instance, const char *functionName,
                                uint64_t slavePort, uint64_t slaveLow, uint64_t size,
                                uint64_t masterPort, uint64_t masterLow) {
    std::string master = text(instance, masterPort);
    memDomain *domain = pseExtGetDomainByPortName(pseGetPeripheralBase(instance), master.c_str());
    if (!domain) {
        iMessage("E", "PSE_NMD", "%s: Port '%s' does not exist or is not connected",
                 pseName(instance), master.c_str());
        return false;
    }
    // The master port's domain is where accesses arriving at the slave port end up: with slaveLow
    // 0x0 and masterLow 0x4000, slave address 0x10 becomes 0x4010.
    return createDynamicBridge(instance, functionName, domain, text(instance, slavePort), slaveLow,
                               size, masterLow);
}

// The same bridge with the program's own data domain behind it, so accesses to the slave port land
// in program memory at localAddress.
uint32_t pseCreateDynamicSlavePort(vmiProcessorP instance, const char *functionName,
                                   uint64_t slavePort, uint64_t slaveLow, uint64_t size,
                                   uint64_t localAddress) {
    return createDynamicBridge(instance, functionName, pseExtDataDomain(instance),
                               text(instance, slavePort), slaveLow, size, localAddress);
}

void pseDeleteDynamicBridge(vmiProcessorP instance, const char *functionName, uint64_t slavePort,
                            uint64_t slaveLow, uint64_t size) {
    std::string port = text(instance, slavePort);
    pseExtBusMapFn callback = nullptr;
    void *userData = nullptr;
    memDomain *domain =
        pseExtGetPortDetails(pseGetPeripheralBase(instance), port.c_str(), nullptr, nullptr,
                             nullptr, nullptr, nullptr, &callback, &userData);
    if (!domain) {
        iMessage("E", "PSE_NSPD", "Failed to disconnect port '%s'", port.c_str());
        return;
    }
    // As when the bridge was made, the callback comes before the change to the mapping, this time
    // with false.
    if (callback) {
        callback(userData, slaveLow, slaveLow + size - 1, false);
    }
    pseExtUndefineBridge(domain, slaveLow, slaveLow + size - 1, functionName);
}

// ---------------------------------------------------------------------------------------------
// Address spaces.

uint32_t pseOpenAddressSpace(vmiProcessorP instance, const char *, uint64_t portName) {
    std::string port = text(instance, portName);
    pseExtSetPortType(pseGetPeripheralBase(instance), port.c_str(), true, 0, 0);
    auto space = std::make_unique<pseAddressSpace>();
    space->portName = port;
    // The port's range fills low and high directly; offsets given by the program later count from
    // low.
    space->domain = pseExtGetPortDetails(pseGetPeripheralBase(instance), port.c_str(), &space->low,
                                         &space->high, nullptr, nullptr, nullptr, nullptr, nullptr);
    space->handle = pseCreateHandleFor(instance, PSE_TABLE_ADDRESS_SPACE, space.get());
    // Both values are read before the move below, which leaves the local pointer empty.
    bool connected = space->domain != nullptr;
    uint32_t handle = space->handle;
    pseBus(instance)->spaces.push_back(std::move(space));
    return connected ? handle : 0;
}

uint32_t pseReadAddressSpace(vmiProcessorP instance, const char *functionName, uint32_t handle,
                             uint64_t offset, uint32_t bytes, uint64_t buffer) {
    return transferAddressSpace(instance, functionName, handle, offset, bytes, buffer, false);
}

uint32_t pseWriteAddressSpace(vmiProcessorP instance, const char *functionName, uint32_t handle,
                              uint64_t offset, uint32_t bytes, uint64_t buffer) {
    return transferAddressSpace(instance, functionName, handle, offset, bytes, buffer, true);
}

// Answers whether a transfer would find its range mapped, without touching the bus or issuing the
// warnings of transferAddressSpace. An unknown handle, zero bytes or a range that wraps or passes
// the port's end gives false.
static bool tryAddressSpace(vmiProcessorP instance, uint32_t handle, uint64_t offset,
                            uint32_t bytes, uint32_t access) {
    pseAddressSpace *space = spaceOf(instance, handle);
    if (!space || !space->domain || !bytes) {
        return false;
    }
    uint64_t low = space->low + offset;
    uint64_t high = low + bytes - 1;
    if (low < space->low || high < low || high > space->high) {
        return false;
    }
    // The same test that transfers make on a chunk, here for the whole range at once; access is 1
    // for reads and 2 for writes.
    return pseExtGetAddressRangeMapped(space->domain, low, high, access) == 2;
}

uint32_t pseTryReadAddressSpace(vmiProcessorP instance, const char *, uint32_t handle,
                                uint64_t offset, uint32_t bytes) {
    return tryAddressSpace(instance, handle, offset, bytes, 1);
}

uint32_t pseTryWriteAddressSpace(vmiProcessorP instance, const char *, uint32_t handle,
                                 uint64_t offset, uint32_t bytes) {
    return tryAddressSpace(instance, handle, offset, bytes, 2);
}

uint32_t pseCloseAddressSpace(vmiProcessorP instance, const char *, uint32_t handle) {
    pseAddressSpace *space = spaceOf(instance, handle);
    if (!space) {
        return false;
    }
    // The handle is removed before the space is destroyed, so the table does not point to freed
    // memory.
    pseDeleteHandle(instance, handle, PSE_TABLE_ADDRESS_SPACE);
    auto &spaces = pseBus(instance)->spaces;
    spaces.erase(std::find_if(spaces.begin(), spaces.end(),
                              [&](const auto &s) { return s.get() == space; }));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Aborts.

void pseReadAbort(vmiProcessorP instance) { raiseAbort(instance, false); }

void pseWriteAbort(vmiProcessorP instance) { raiseAbort(instance, true); }

// Reads the frame that the last transfer used: the innermost one inside a callback, the outside
// frame otherwise. Transfers reset the field when they start, so 0 is what remains after one
// without an abort.
uint64_t pseGetAbortAddress(vmiProcessorP instance) {
    pseCallbackRecord *record = pseCallbacks(pseExtSchedRoot(instance));
    return record->depth && record->frames ? record->frames->abortAddress
                                           : outsideContext.abortAddress;
}
