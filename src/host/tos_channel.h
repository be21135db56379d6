// Channels: pipes and sockets that one thread can wait on together. The wait reads one byte
// ahead from the channel that has input; the read functions deliver that byte first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/pool.h"

enum tosChannelType : uint32_t {
    TOS_CHANNEL_PIPE = 0,
    TOS_CHANNEL_WAITABLE_PIPE = 1,
    TOS_CHANNEL_SOCKET = 2,
};

struct tosChannel {
    uint32_t type;
    int32_t server;  // the end the simulator uses; for a socket, the socket
    int32_t client;  // the other end of a pipe, for a child; -1 when closed or for a socket
    uint8_t hasPreRead;
    uint8_t preRead;
};
typedef tosChannel *tosChannelP;

// Results of the wait and of the reads and writes.
enum tosChannelResult : uint32_t {
    TOS_CHANNEL_OK = 0,
    TOS_CHANNEL_EOF = 1,
    TOS_CHANNEL_ERROR = 2,  // already reported
};

// With serverReads the server descriptor is the read end, else the write end. The server end is
// closed on exec, so that children see only the client end. NULL after reporting TOSC_CPP.
tosChannelP tosCreatePipe(memoryAccountP account, bool serverReads);
tosChannelP tosCreateWaitablePipe(memoryAccountP account, bool serverReads);
// The socket stays its owner's: freeing the channel does not close it.
tosChannelP tosCreateWaitableSocketChannel(memoryAccountP account, int socket);

int tosGetClientPipeDescriptor(tosChannelP channel);
bool tosReleaseClientPipe(tosChannelP channel);
bool tosReleaseClientWaitablePipe(tosChannelP channel);
bool tosReleaseServerPipe(tosChannelP channel);
bool tosReleaseServerWaitablePipe(tosChannelP channel);
void tosFreeChannel(memoryAccountP account, tosChannelP channel);

// Blocks until one of the waitable channels has input (one byte is read ahead: OK), has reached
// end of file (EOF) or failed (ERROR); index is set to that channel.
tosChannelResult tosWaitForChannelInput(tosChannelP *channels, uint32_t count, uint32_t *index);

// The byte read ahead first, then one read of whatever else is there. When a byte was held, the
// read does not wait for more, and the byte is delivered even at end of file.
tosChannelResult tosChannelReadBytes(tosChannelP channel, void *buffer, size_t size,
                                     size_t *count);
tosChannelResult tosChannelReadByte(tosChannelP channel, uint8_t *byte);
tosChannelResult tosChannelWriteBytes(tosChannelP channel, const void *data, size_t length);

bool tosChannelHasPreReadByte(tosChannelP channel);
uint8_t tosChannelGetPreReadByte(tosChannelP channel);
