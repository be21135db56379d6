// Record and replay of the inputs that reach a simulation from the host: bytes of serial
// channels, Ethernet frames, HTTP requests and any events a peripheral program logs. While
// recording, each input is written to a file with the simulated time it arrived at; while
// replaying, inputs come from the file instead, at exactly the recorded times.
//
// Two file formats: "ZLK2" text (the default) and the older "ZLK1" binary one, chosen for
// recording by CORVANE_PSE_RECORD_VERSION and for replay by the file's first four bytes.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

struct pcSchedRoot;
struct srSaveCxt;
struct srRestoreCxt;

// One event; also the record of a "ZLK1" file, followed there by its bytes.
struct recEventS {
    double time;    // microseconds
    uint32_t type;  // REC_TYPE_NATIVE, REC_TYPE_HTTP, or a program's own type
    uint32_t bytes; // 0: an input was looked for and none came
};
static_assert(sizeof(recEventS) == 16);
typedef struct recEventS *recEventP;
typedef recEventS recEvent;

typedef struct recStateS *recStateP;

constexpr uint32_t REC_TYPE_NATIVE = 78; // serial and Ethernet inputs ('N')
constexpr uint32_t REC_TYPE_HTTP = 79;   // HTTP requests ('O')

// The state lives behind *state: the first start creates it, the finish of the last active
// direction frees it and clears the pointer. callerName is kept for messages of the owner.
bool recRecordStart(recStateP *state, pcSchedRoot *root, const char *modelName,
                    const char *callerName, const char *path, const char *checkpointKey);
bool recReplayStart(recStateP *state, pcSchedRoot *root, const char *modelName,
                    const char *callerName, const char *path, const char *checkpointKey);

// Records an event of the type at the current time (a null event when bytes is 0).
void recRecordEvent(recStateP state, uint32_t type, uint32_t bytes, const void *data);
// The next replayed event into event and buffer (also recorded when recording); false when the
// file has no more (reported once).
bool recReplayEvent(recStateP state, recEvent *event, void *buffer, uint32_t bufferSize);

bool recRecordActive(recStateP state);
bool recReplayActive(recStateP state);
bool recReplayEnded(recStateP state);

void recRecordFinish(recStateP *state);
void recReplayFinish(recStateP *state);

// The file position under the state's checkpoint key.
void recRecordSave(srSaveCxt *stream, recStateP state);
void recReplayRestore(srRestoreCxt *stream, recStateP state);

// The record and replay state of a peripheral, shared by its serial channels, its Ethernet device
// and its HTTP channels. The file paths are the peripheral's parameters "record" and "replay".
bool pseRecordStart(vmiProcessorP instance, const char *callerName);
bool pseReplayStart(vmiProcessorP instance, const char *callerName);
// Both of the above; with verbose, a message for each that started.
void pseStartNativeRecordReplay(vmiProcessorP instance, const char *callerName, const char *name,
                                bool verbose);
void pseRecordEvent(vmiProcessorP instance, uint32_t type, uint32_t bytes, uint64_t dataAddress);
uint32_t pseReplayEvent(vmiProcessorP instance, uint64_t timeAddress, uint64_t typeAddress,
                        uint32_t bufferSize, uint64_t dataAddress);
void pseRecordFinish(vmiProcessorP instance);
void pseReplayFinish(vmiProcessorP instance);
bool pseRecordActive(vmiProcessorP instance);
bool pseReplayActive(vmiProcessorP instance);
bool pseReplayEnded(vmiProcessorP instance);
// A serial or Ethernet input (bytes 0: none came), recorded unless replaying.
void pseRecordNativeEvent(vmiProcessorP instance, const void *data, uint32_t bytes);
// The bytes of the next replayed input, 0 when there is none.
uint32_t pseReplayNativeEvent(vmiProcessorP instance, void *buffer, uint32_t bufferSize);
recStateP pseReplayState(vmiProcessorP instance);
void pseReplaySave(srSaveCxt *stream, vmiProcessorP instance);
void pseReplayRestore(srRestoreCxt *stream, vmiProcessorP instance);
