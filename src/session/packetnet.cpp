// Run-time packet networks: whole packets delivered to every receiver of a network shared by
// the packetnet objects joined through ports, cut to the size of the peripherals' shared buffer
// and with a bound on deliveries nested inside receivers.
#include <cstring>
#include <vector>

#include "common/message.h"
#include "common/pool.h"
#include "platform/nl_names.h"
#include "platform/nl_pool.h"
#include "platform/nl_root.h"
#include "session/nets.h"
#include "session/runtime_control.h"
#include "session/session_ext.h"
#include "pse/pse_pcap.h"

// Carries each written packet to the receivers of one nlFlatPacketnet, the state that joined
// packetnet objects reach through their flat pointer. nlFlatPacketnetNew creates it,
// nlFlatPacketnetSetData fixes its size limit and shared buffer, and the functions that add
// monitors, peripheral ports and Ethernet devices append to its receiver list. The write functions
// cut an oversized packet, stage it in the shared buffer if there is one and hand it to deliver,
// which walks that list. nlFlatPacketnetSetData has to run before nlPeripheralPacketnetConnect,
// which maps the shared buffer only if it exists.
enum : uint32_t { RX_MONITOR, RX_PERIPHERAL, RX_ETHERNET };

// One record serves the three kinds. It is allocated zeroed, so the fields that a kind does not
// use stay null, and it belongs to the flat network until nlFlatPacketnetOld frees it.
struct nlPacketnetReceiverS {
    nlPacketnetReceiverS *next;
    nlFlatPacketnet *flat;
    uint32_t kind;
    void *callback;
    void *userData;
    nlObjectP ownerModule;     // monitors: the module that hears no packet of its own
    vmiProcessorP peripheral;  // peripheral ports and Ethernet devices
    uint64_t bufferAddress;    // peripheral ports: the shared buffer in the program's memory
    nlPacketnetPortConnP conn; // peripheral ports
};

struct nlFlatPacketnetS {
    nlFlatPacketnetS *next;
    nlPacketnetReceiverS *receivers; // in order of installation
    // Null while the list is empty. Every append must update it together with the list, or the
    // next receiver added would overwrite a link.
    nlPacketnetReceiverS *tail;
    nlModuleP rootModule;
    // Holds maxBytes bytes and is freed with that size, so maxBytes must not change once this is
    // allocated.
    uint8_t *shared;
    uint32_t maxBytes; // 0: no limit
    // Deliveries now in progress on this network; above 1 when a receiver writes to it from its
    // callback.
    uint32_t depth;
    uint32_t peripherals;
    wsFileP trace;
    uint8_t realTime; // the trace stamps packets with wall-clock time
};

namespace {

nlFlatPacketnet *flatOf(nlPacketnetP packetnet) {
    return static_cast<nlFlatPacketnet *>(packetnet->flat);
}

// Gives the number of bytes to send. With a limit of 64, a write of 100 bytes reports OP_PKOVF and
// goes on with 64; a write of exactly 64 passes unreported.
uint32_t checkLength(nlFlatPacketnet *flat, nlPacketnetP packetnet, uint32_t bytes) {
    if (flat->maxBytes && bytes > flat->maxBytes) {
        iMessage("E", "OP_PKOVF",
                 "Trying to write %d bytes to packetnet '%s' which has max size %u. Packet was "
                 "truncated.",
                 int32_t(bytes), nlObjectHierName(packetnet), flat->maxBytes);
        return flat->maxBytes;
    }
    return bytes;
}

// Every receiver counts, also the sender's own, which is passed over: callers take the count as
// the number of parties on the network.
uint32_t deliver(nlFlatPacketnet *flat, nlPacketnetP packetnet, vmiProcessorP writerPeripheral,
                 nlObjectP writerModule, void *data, uint32_t bytes) {
    uint32_t count = 0;
    // The count includes this call, so exactly NL_PACKETNET_MAX_NESTING deliveries may be open at
    // once. A refused call takes its own increment back, reaches nobody and is not traced.
    if (++flat->depth > NL_PACKETNET_MAX_NESTING) {
        iMessage("W", "OP_PKRE", "Packetnet '%s' used in reentrant code",
                 nlObjectHierName(packetnet));
        flat->depth--;
        return 0;
    }
    // Traced once, before the first receiver runs, so a packet stands in the trace ahead of the
    // replies that it provokes.
    if (flat->trace) {
        if (flat->realTime) {
            wsWrite(flat->trace, bytes, data);
        } else {
            wsWriteWithTime(flat->trace, bytes, data,
                            double(opiModuleCurrentTime(flat->rootModule)));
        }
    }
    // The next link is read only after the callback returns, so a receiver appended during the
    // delivery is still reached by it. In the switch below, continue moves on to the next
    // receiver.
    for (nlPacketnetReceiverS *rx = flat->receivers; rx; rx = rx->next) {
        count++;
        switch (rx->kind) {
        case RX_MONITOR:
            // Only opiPacketnetWrite passes a writer module. Packets from peripherals come with
            // null here and reach every monitor.
            if (writerModule && writerModule == rx->ownerModule) {
                continue;
            }
            reinterpret_cast<nlPacketnetWriteFn>(rx->callback)(data, bytes, rx->userData);
            break;
        case RX_ETHERNET:
            if (writerPeripheral && writerPeripheral == rx->peripheral) {
                continue;
            }
            sessExtPeripheralEthernetInput(rx->peripheral, rx->callback, rx->userData, data, bytes);
            break;
        default:
            if (writerPeripheral && writerPeripheral == rx->peripheral) {
                continue;
            }
            // The packet is in the program's buffer already: it is the shared buffer.
            sessExtPeripheralPacketnetInput(rx->peripheral, rx->callback, rx->userData,
                                            rx->bufferAddress, bytes,
                                            rx->conn ? rx->conn->name : "");
            break;
        }
    }
    flat->depth--;
    return count;
}

} // namespace

extern "C" {

// The zeroed record starts with no limit, receivers or trace and goes to the head of the root
// module's list. Storing it in the packetnet's flat pointer is left to the caller.
nlFlatPacketnet *nlFlatPacketnetNew(nlModuleP rootModule, nlPacketnetP) {
    auto *flat = static_cast<nlFlatPacketnet *>(
        memoryCalloc(nlAcctStructs(), sizeof(nlFlatPacketnet), 8));
    flat->rootModule = rootModule;
    nlRootData *data = rootModule->rootData;
    flat->next = static_cast<nlFlatPacketnet *>(data->flatPacketnets);
    data->flatPacketnets = flat;
    return flat;
}

// Ends all flat networks of the root module and closes their traces. The flat pointers in the
// packetnet objects are not reset here, so those packetnets must not be written afterwards.
void nlFlatPacketnetOld(nlModuleP rootModule) {
    nlRootData *data = rootModule->rootData;
    for (auto *flat = static_cast<nlFlatPacketnet *>(data->flatPacketnets), *next = flat; flat;
         flat = next) {
        next = flat->next;
        for (nlPacketnetReceiverS *rx = flat->receivers, *n; rx; rx = n) {
            n = rx->next;
            memoryFree(nlAcctStructs(), rx, sizeof(nlPacketnetReceiverS));
        }
        if (flat->shared) {
            memoryFree(nlAcctStructs(), flat->shared, flat->maxBytes);
        }
        wsClose(flat->trace);
        memoryFree(nlAcctStructs(), flat, sizeof(nlFlatPacketnet));
    }
    data->flatPacketnets = nullptr;
}

uint32_t nlFlatPacketnetGetBytes(nlFlatPacketnet *flat) { return flat ? flat->maxBytes : 0; }

// The first peripheral port sets the limit and gets the buffer allocated; later ports must ask for
// the same size. After a first port with 1518 bytes, another with 1518 only raises the port count,
// while one with 2048 reports OP_PKTSE.
void nlFlatPacketnetSetData(nlPacketnetPortConnP conn, uint32_t sharedBytes) {
    nlPacketnetP packetnet = conn->packetnet;
    nlFlatPacketnet *flat = flatOf(packetnet);
    flat->peripherals++;
    if (flat->maxBytes == 0) {
        flat->maxBytes = sharedBytes;
        flat->shared = static_cast<uint8_t *>(memoryCalloc(nlAcctStructs(), sharedBytes, 8));
    } else if (sharedBytes != flat->maxBytes) {
        iMessage("F", "OP_PKTSE",
                 "Packet net port '%s' max size=%u bytes. Packetnet '%s' max size=%u bytes. They "
                 "must match.",
                 nlObjectHierName(conn), sharedBytes, nlObjectHierName(packetnet), flat->maxBytes);
    }
}

nlPacketnetReceiverP opiPacketnetWriteMonitorAdd(nlPacketnetP packetnet,
                                                 nlPacketnetWriteFn callback, void *userData) {
    nlFlatPacketnet *flat = flatOf(packetnet);
    ZLK_ASSERT(flat, "Packetnet without a flat packetnet");
    auto *rx = static_cast<nlPacketnetReceiverS *>(
        memoryCalloc(nlAcctStructs(), sizeof(nlPacketnetReceiverS), 8));
    rx->flat = flat;
    rx->kind = RX_MONITOR;
    rx->callback = reinterpret_cast<void *>(callback);
    rx->userData = userData;
    // The monitor is tied to the module holding this packetnet object. A write through a packetnet
    // of another module on the same flat network is heard, one from this module is not.
    rx->ownerModule = packetnet->parent;
    (flat->tail ? flat->tail->next : flat->receivers) = rx;
    flat->tail = rx;
    return rx;
}

// The caller's data must be writable, since replies come back in it. The result counts receivers,
// including those passed over, and is 0 when nested too deeply.
uint32_t opiPacketnetWrite(nlPacketnetP packetnet, void *data, uint32_t bytes) {
    nlFlatPacketnet *flat = flatOf(packetnet);
    ZLK_ASSERT(flat, "Packetnet without a flat packetnet");
    // With no limit set there is no shared buffer, so receivers work directly on the caller's
    // memory and no copying is needed.
    if (flat->maxBytes == 0) {
        return deliver(flat, packetnet, nullptr, packetnet->parent, data, bytes);
    }
    bytes = checkLength(flat, packetnet, bytes);
    memcpy(flat->shared, data, bytes);
    uint32_t count = deliver(flat, packetnet, nullptr, packetnet->parent, data, bytes);
    // A reply that a peripheral wrote into the shared buffer reaches the caller.
    memcpy(data, flat->shared, bytes);
    return count;
}

// A network takes one trace only. On false the writer has not been taken over; on true
// nlFlatPacketnetOld closes it.
bool nlFlatPacketnetSetWSC(nlFlatPacketnet *flat, wsFileP writer, bool realTime) {
    if (!flat || flat->trace) {
        return false;
    }
    flat->trace = writer;
    flat->realTime = realTime;
    return true;
}

wsFileP nlFlatPacketnetGetWSC(nlFlatPacketnet *flat) { return flat ? flat->trace : nullptr; }

// ---------------------------------------------------------------------------------------------
// Ethernet devices of peripherals.

} // extern "C"

namespace {

// The packetnet of the peripheral's first packetnet port connection with this handle.
nlPacketnetP packetnetOfHandle(vmiProcessorP pseProcessor, uint32_t handle) {
    ZLK_ASSERT(sessExtProcessorIsPSE(pseProcessor), "Not a PSE");
    auto *peripheral = static_cast<nlPeripheralP>(sessExtUserObject(pseProcessor));
    for (nlObjectP o = peripheral ? peripheral->packetnetPortConns : nullptr; o; o = o->next) {
        auto *conn = reinterpret_cast<nlPacketnetPortConnP>(o);
        // A connection that has the handle but no flat network is passed over, and the search goes
        // on.
        if (conn->handle == handle && conn->packetnet && conn->packetnet->flat) {
            return conn->packetnet;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

// Answers with a handle only if at least two peripheral ports were counted on the network: with
// one port the result is 0, as for an unknown or unconnected name. Monitors do not count.
uint32_t nlPacketnetPortFind(vmiProcessorP pseProcessor, const char *portName) {
    ZLK_ASSERT(sessExtProcessorIsPSE(pseProcessor), "Not a PSE");
    auto *peripheral = static_cast<nlPeripheralP>(sessExtUserObject(pseProcessor));
    for (nlObjectP o = peripheral ? peripheral->packetnetPortConns : nullptr; o; o = o->next) {
        auto *conn = reinterpret_cast<nlPacketnetPortConnP>(o);
        if (conn->name && !strcmp(conn->name, portName)) {
            nlFlatPacketnet *flat = conn->packetnet ? flatOf(conn->packetnet) : nullptr;
            return flat && flat->peripherals > 1 ? conn->handle : 0;
        }
    }
    return 0;
}

uint32_t nlPeripheralEthernetWrite(vmiProcessorP pseProcessor, uint32_t handle, const void *frame,
                                   uint32_t length) {
    nlPacketnetP packetnet = packetnetOfHandle(pseProcessor, handle);
    if (!packetnet) {
        return 0;
    }
    nlFlatPacketnet *flat = flatOf(packetnet);
    uint32_t bytes = checkLength(flat, packetnet, length);
    // Peripheral ports are given only an address, behind which the shared buffer is mapped, so the
    // frame has to be there before deliver runs. Replies left there are not copied back to this
    // sender.
    if (flat->shared) {
        memcpy(flat->shared, frame, bytes);
    }
    return deliver(flat, packetnet, pseProcessor, nullptr, const_cast<void *>(frame), bytes);
}

// Reads the packet from the program's memory, delivers it and writes the buffer back to the same
// address. An empty packet skips both transfers but is still delivered.
uint32_t nlPeripheralPacketnetPortWrite(vmiProcessorP pseProcessor, uint32_t handle,
                                        uint64_t address, uint32_t bytes) {
    nlPacketnetP packetnet = packetnetOfHandle(pseProcessor, handle);
    if (!packetnet) {
        return 0;
    }
    nlFlatPacketnet *flat = flatOf(packetnet);
    bytes = checkLength(flat, packetnet, bytes);
    // Without a limit there is no shared buffer to stage the packet in.
    std::vector<uint8_t> staging(flat->shared ? 0 : bytes);
    uint8_t *buffer = flat->shared ? flat->shared : staging.data();
    // If the program's memory cannot be read, nothing is delivered and the result is 0.
    if (bytes && !sessExtPSERead(pseProcessor, address, buffer, bytes)) {
        return 0;
    }
    uint32_t count = deliver(flat, packetnet, pseProcessor, nullptr, buffer, bytes);
    // Receivers may have changed the buffer, so this is how their reply reaches the sending
    // program.
    if (bytes) {
        sessExtPSEWrite(pseProcessor, address, buffer, bytes);
    }
    return count;
}

void nlPeripheralPacketnetConnect(vmiProcessorP pseProcessor, uint32_t handle, uint32_t bytes,
                                  void *callback, uint64_t bufferAddress, void *userData) {
    ZLK_ASSERT(sessExtProcessorIsPSE(pseProcessor), "Not a PSE");
    auto *peripheral = static_cast<nlPeripheralP>(sessExtUserObject(pseProcessor));
    nlPacketnetPortConnP conn = nullptr;
    // The same search as in packetnetOfHandle, but it keeps the connection, whose name deliver
    // passes to the callback.
    for (nlObjectP o = peripheral ? peripheral->packetnetPortConns : nullptr; o; o = o->next) {
        auto *c = reinterpret_cast<nlPacketnetPortConnP>(o);
        if (c->handle == handle && c->packetnet && c->packetnet->flat) {
            conn = c;
            break;
        }
    }
    if (!conn) {
        return;
    }
    nlFlatPacketnet *flat = flatOf(conn->packetnet);
    auto *rx = static_cast<nlPacketnetReceiverS *>(
        memoryCalloc(nlAcctStructs(), sizeof(nlPacketnetReceiverS), 8));
    rx->flat = flat;
    rx->kind = RX_PERIPHERAL;
    rx->callback = callback;
    rx->userData = userData;
    rx->peripheral = pseProcessor;
    rx->bufferAddress = bufferAddress;
    rx->conn = conn;
    (flat->tail ? flat->tail->next : flat->receivers) = rx;
    flat->tail = rx;
    // The end address is inclusive: 0x100 bytes at 0x1000 map 0x1000 to 0x10ff. A size of 0 would
    // put the end below the start, hence the test.
    if (flat->shared && bytes) {
        sessExtPSEMapNative(pseProcessor, bufferAddress, bufferAddress + bytes - 1, flat->shared,
                            "packetnet");
    }
}

// Needs neither a mapped buffer nor the connection, because deliver hands an Ethernet device the
// data pointer itself. A handle without a network is ignored silently.
void nlAddEthernetReceiver(vmiProcessorP pseProcessor, uint32_t handle, void *callback,
                           void *userData) {
    nlPacketnetP packetnet = packetnetOfHandle(pseProcessor, handle);
    if (!packetnet) {
        return;
    }
    nlFlatPacketnet *flat = flatOf(packetnet);
    auto *rx = static_cast<nlPacketnetReceiverS *>(
        memoryCalloc(nlAcctStructs(), sizeof(nlPacketnetReceiverS), 8));
    rx->flat = flat;
    rx->kind = RX_ETHERNET;
    rx->callback = callback;
    rx->userData = userData;
    rx->peripheral = pseProcessor;
    (flat->tail ? flat->tail->next : flat->receivers) = rx;
    flat->tail = rx;
}

} // extern "C"
