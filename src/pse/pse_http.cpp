// HTTP visualisation pages of peripheral programs: the intercepted bhmHTTP... functions, and the
// call of a program's GET or POST callback with a request copied into its buffer.
#include <cstring>
#include <string>

#include "common/message.h"
#include "pse/pse_ext.h"
#include "pse/pse_record.h"
#include "pse/pse_internal.h"

namespace {

// Carries HTTP page traffic between a peripheral program and the host's pseExtHTTP... functions.
// Opening reads a five-field record from the program and returns the channel number that the
// append, truncate, send and close calls take; those four do nothing for channel 0. In the other
// direction, pseHTTPMethodCall places a request text in the program's buffer and then runs the
// program's callback on it.
std::string programString(vmiProcessorP instance, uint64_t address) {
    const char *s = address ? pseExtGetString(pseExtDataDomain(instance), address) : nullptr;
    return s ? s : "";
}

// A pointer-sized field of the program's callback record.
uint64_t recordField(vmiProcessorP instance, uint64_t record, uint32_t index, uint32_t size) {
    // Starts at zero because a 4-byte field fills only half of it. Field 2 lies at offset 8 for
    // 4-byte pointers and at offset 16 for 8-byte ones.
    uint64_t value = 0;
    pseReadNBytePSEDomain(instance, record + uint64_t(index) * size, &value, size);
    return value;
}

} // namespace

uint32_t pseHTTPOpen(vmiProcessorP instance, uint64_t recordAddress, uint64_t directoryAddress) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    uint32_t port = pseExtHTTPPortParam(base);
    std::string directory = programString(instance, directoryAddress);
    uint32_t size = psePtrSize(instance);
    uint64_t get = recordField(instance, recordAddress, 0, size);
    uint64_t post = recordField(instance, recordAddress, 1, size);
    uint64_t buffer = recordField(instance, recordAddress, 2, size);
    uint64_t bytes = recordField(instance, recordAddress, 3, size);
    uint64_t user = recordField(instance, recordAddress, 4, size);
    // The peripheral's "record" and "replay" parameters cover its HTTP requests too.
    pseStartNativeRecordReplay(instance, "http", pseName(base), false);
    // The replay state and both flags are fetched after the start call above, so they reflect what
    // it set up. A null directory address stays null here, while an unreadable string arrives as
    // an empty one.
    return pseExtHTTPOpen(base, port, directoryAddress ? directory.c_str() : nullptr,
                          pseReplayState(base), pseRecordActive(base), pseReplayActive(base), get,
                          post, buffer, uint32_t(bytes), user);
}

void pseHTTPAppendBuffer(vmiProcessorP instance, uint32_t channel, uint64_t textAddress) {
    if (channel) {
        std::string text = programString(instance, textAddress);
        pseExtHTTPAppendBuffer(pseGetPeripheralBase(instance), channel,
                               textAddress ? text.c_str() : nullptr);
    }
}

void pseHTTPTruncateBuffer(vmiProcessorP instance, uint32_t channel, uint32_t count) {
    if (channel) {
        pseExtHTTPTruncateBuffer(pseGetPeripheralBase(instance), channel, count);
    }
}

void pseHTTPSend(vmiProcessorP instance, uint32_t channel) {
    if (channel) {
        pseExtHTTPSend(pseGetPeripheralBase(instance), channel);
    }
}

void pseHTTPClose(vmiProcessorP instance, uint32_t channel) {
    if (channel) {
        pseExtHTTPClose(pseGetPeripheralBase(instance), channel);
    }
}

uint32_t pseHTTPMethodCall(vmiProcessorP processor, uint64_t callback, uint64_t userData,
                           uint64_t bufferAddress, const char *text, uint32_t channelId,
                           uint32_t bytes) {
    if (pseGetDiagnosticLevel(processor) > 15) {
        iMessage("I", "PP_HTMTH", "HTTP Method for %s", pseName(processor));
    }
    uint32_t written = 1;
    // Without a text or with a zero-sized buffer nothing is copied, but the callback below still
    // runs and the result stays 1. The test also keeps bytes - 1 from wrapping.
    if (text && bytes) {
        // The text is cut to the buffer: its last byte becomes the terminator.
        std::string copy(text, strnlen(text, bytes));
        // With bytes 8, a text of ten characters ends as seven plus the terminator, and "abc" is
        // padded with zeros, so exactly 8 bytes are written either way.
        copy.resize(bytes - 1);
        copy.push_back('\0');
        if (!pseExtWriteNByteDomain(pseExtDataDomain(processor), bufferAddress, copy.data(),
                                    bytes)) {
            iMessage("W", "PSE_HTTPNM", "%s: unable to write address range 0x%lx:0x%lx",
                     pseName(processor), bufferAddress, bufferAddress + bytes - 1);
            // A failed write only warns and changes the result; the callback is still called.
            written = 0;
        }
    }
    pseArg args[] = {{pseArg::U32, channelId, nullptr},
                     {pseArg::ADDR, bufferAddress, nullptr},
                     {pseArg::ADDR, userData, nullptr}};
    pseCallback(processor, PSE_INTERRUPT, uint32_t(callback), args, 3, false, 0, 0, 0, nullptr,
                false, true);
    return written;
}
