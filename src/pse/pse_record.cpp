// Record and replay of a peripheral program: the state of the peripheral, started from its
// parameters, and the program's record and replay functions.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/message.h"
#include "pse/pse_ext.h"
#include "pse/pse_internal.h"
#include "pse/pse_record.h"
#include "vmi/ext/pse_extern.h"

namespace {

// One key serves both directions: the position that pseReplaySave stores while recording is the
// one pseReplayRestore looks up to place the replay file.
constexpr const char *CHECKPOINT_KEY = "PSE_REPLAY_OFFSET";

// Returns a reference to the pointer itself, because a start may create the state and a finish may
// free it, and both need the pointer's address to set or clear it.
recStateP &stateOf(vmiProcessorP instance) { return pseGetBaseInfo(instance)->recState; }

// The file a peripheral parameter names, or none.
const char *fileParameter(vmiProcessorP base, const char *callerName, const char *name) {
    const char *path = pseExtStringAttribute(callerName, base, name);
    return path && *path ? path : nullptr;
}

} // namespace

bool pseRecordStart(vmiProcessorP instance, const char *callerName) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    const char *path = fileParameter(base, callerName, "record");
    // Without a path the && stops here, so no state is created for a peripheral that asks for no
    // recording.
    return path && recRecordStart(&stateOf(base), pseExtSchedRoot(base), pseName(base),
                                  callerName, path, CHECKPOINT_KEY);
}

bool pseReplayStart(vmiProcessorP instance, const char *callerName) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    const char *path = fileParameter(base, callerName, "replay");
    return path && recReplayStart(&stateOf(base), pseExtSchedRoot(base), pseName(base),
                                  callerName, path, CHECKPOINT_KEY);
}

void pseStartNativeRecordReplay(vmiProcessorP instance, const char *callerName, const char *name,
                                bool verbose) {
    // Recording and replay are started independently and may run together; the replayed events
    // then also go into the new recording.
    if (pseRecordStart(instance, callerName) && verbose) {
        iMessage("I", "PPM_SREC", "Record start : %s", name);
    }
    if (pseReplayStart(instance, callerName) && verbose) {
        iMessage("I", "PPM_SREP", "Replay start : %s", name);
    }
}

void pseRecordEvent(vmiProcessorP instance, uint32_t type, uint32_t bytes, uint64_t dataAddress) {
    recStateP state = stateOf(instance);
    // While replaying, recReplayEvent itself passes each event on to the recording, so logging it
    // here too would enter it twice.
    if (!state || recReplayActive(state)) {
        return;
    }
    // A zero size or address logs that no input came, so that a replay meets the same empty result
    // at this point.
    if (!bytes || !dataAddress) {
        recRecordEvent(state, type, 0, nullptr);
        return;
    }
    std::vector<uint8_t> data(bytes);
    // When the read from the program's memory fails, no event is logged, not even a null one.
    if (pseReadNBytePSEDomain(instance, dataAddress, data.data(), bytes)) {
        recRecordEvent(state, type, bytes, data.data());
    }
}

uint32_t pseReplayEvent(vmiProcessorP instance, uint64_t timeAddress, uint64_t typeAddress,
                        uint32_t bufferSize, uint64_t dataAddress) {
    recStateP state = stateOf(instance);
    // A buffer size the program got wrong is limited to what a replayed event can need; a larger
    // event is then the replay file's size mismatch, not an exhausted host.
    bufferSize = std::min(bufferSize, 1u << 24);
    std::vector<uint8_t> buffer(bufferSize);
    recEvent event;
    if (!state || !recReplayEvent(state, &event, buffer.data(), bufferSize)) {
        // All ones means that there was nothing to replay; 0 is a valid result and stands for a
        // null event.
        return 0xFFFFFFFF;
    }
    // A zero address means that the program does not want this value.
    if (timeAddress) {
        pseWriteNBytePSEDomain(instance, timeAddress, &event.time, sizeof event.time);
    }
    if (typeAddress) {
        pseWriteNBytePSEDomain(instance, typeAddress, &event.type, sizeof event.type);
    }
    if (dataAddress && event.bytes) {
        pseWriteNBytePSEDomain(instance, dataAddress, buffer.data(), event.bytes);
    }
    return event.bytes;
}

void pseRecordFinish(vmiProcessorP instance) { recRecordFinish(&stateOf(instance)); }
void pseReplayFinish(vmiProcessorP instance) { recReplayFinish(&stateOf(instance)); }

bool pseRecordActive(vmiProcessorP instance) { return recRecordActive(stateOf(instance)); }
bool pseReplayActive(vmiProcessorP instance) { return recReplayActive(stateOf(instance)); }
bool pseReplayEnded(vmiProcessorP instance) { return recReplayEnded(stateOf(instance)); }

void pseRecordNativeEvent(vmiProcessorP instance, const void *data, uint32_t bytes) {
    recStateP state = stateOf(instance);
    if (recRecordActive(state) && !recReplayActive(state)) {
        recRecordEvent(state, REC_TYPE_NATIVE, bytes, data);
    }
}

uint32_t pseReplayNativeEvent(vmiProcessorP instance, void *buffer, uint32_t bufferSize) {
    recEvent event;
    // 0 stands both for a null event and for no event at all; pseReplayEnded tells whether the
    // file has run out.
    return recReplayEvent(stateOf(instance), &event, buffer, bufferSize) ? event.bytes : 0;
}

recStateP pseReplayState(vmiProcessorP instance) { return stateOf(instance); }

// Saves the position of the recording, not of a replay; without an active recording nothing is
// stored.
void pseReplaySave(srSaveCxt *stream, vmiProcessorP instance) {
    recRecordSave(stream, stateOf(instance));
}

void pseReplayRestore(srRestoreCxt *stream, vmiProcessorP instance) {
    recReplayRestore(stream, stateOf(instance));
}
