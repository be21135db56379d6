// I/O channels of a peripheral and its serial channels: a simulated UART's bytes go to a TCP
// socket (the simulator listening, or connecting to a remote host), a terminal window, or files.
// Transfers never block the simulation.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

struct pseChannel;
typedef void (*pseChannelCloseFn)(pseChannel *channel);

constexpr uint32_t PSE_CHANNEL_SERIAL = 0;

struct pseChannel {
    pseChannel *next;
    uint32_t kind;
    uint32_t id;        // the 1-based position in the peripheral's list
    uint32_t lastError; // host error of the last failed socket transfer
    bool inUse;
    pseChannelCloseFn close;
    void *state;
};

// The channel list of a peripheral (any of its instances).
pseChannel *pseChannelNew(vmiProcessorP instance, uint32_t kind, pseChannelCloseFn close,
                          void *state);
pseChannel *pseChannelFind(vmiProcessorP instance, uint32_t id, uint32_t kind);
void pseChannelClose(pseChannel *channel);
// Closes the channels still open and frees every entry (at the peripheral's end).
void pseChannelsFree(vmiProcessorP base);

// Serial channels. portPointer: the port to listen on or connect to (0: any free one), updated
// with the port used; NULL for a channel without socket.
uint32_t pseSerialChOpen(vmiProcessorP instance, const char *name, const char *hostName,
                         bool client, uint32_t *portPointer, const char *outfile,
                         const char *infile, const char *portFile, bool log, bool console,
                         bool finishOnDisconnect, bool connectNonBlocking, uint32_t xchars,
                         uint32_t ychars);
uint32_t pseSerialChRead(vmiProcessorP base, uint32_t channel, void *buffer, uint32_t bytes);
uint32_t pseSerialChWrite(vmiProcessorP base, uint32_t channel, const void *data,
                          uint32_t bytes);
void pseSerialChClose(vmiProcessorP base, uint32_t channel);
void pseSerialChFinishReplay(vmiProcessorP base, uint32_t channel);
uint32_t pseSerialChLastError(vmiProcessorP base, uint32_t channel);

// Handlers of the program's serial functions.
uint32_t pseSerOpenAuto(vmiProcessorP instance, const char *functionName);
uint32_t pseSerOpen(vmiProcessorP instance, const char *functionName, uint64_t portAddress,
                    uint64_t outfileAddress, uint64_t hostnameAddress, uint64_t infileAddress,
                    uint64_t portFileAddress, uint32_t client, uint32_t connectNonBlocking,
                    uint32_t log, uint32_t console, uint32_t finishOnDisconnect, uint32_t xchars,
                    uint32_t ychars);
uint32_t pseSerReadN(vmiProcessorP instance, const char *functionName, uint32_t channel,
                     uint64_t bufferAddress, uint32_t bytes);
uint32_t pseSerWriteN(vmiProcessorP instance, const char *functionName, uint32_t channel,
                      uint64_t bufferAddress, uint32_t bytes);
uint32_t pseSerReadB(vmiProcessorP instance, const char *functionName, uint32_t channel,
                     uint64_t bufferAddress, uint32_t bytes);
uint32_t pseSerWriteB(vmiProcessorP instance, const char *functionName, uint32_t channel,
                      uint64_t bufferAddress, uint32_t bytes);
void pseSerClose(vmiProcessorP instance, uint32_t channel);
uint32_t pseSerlastError(vmiProcessorP instance, uint32_t channel);
