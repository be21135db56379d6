/*
 * Wraps a pipe or socket in a record whose server descriptor does the waiting, reading and writing
 * here, while a pipe's client descriptor is for a child. The usual path is create, wait, read: the
 * wait takes one byte from the channel it reports and parks it in preRead, and that byte must be
 * consumed before the same channel is waited on again. Failed system calls are reported with
 * iMessage before an error result is returned.
 */
#include "host/tos_channel.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "common/message.h"

namespace {

tosChannelP createPipe(memoryAccountP account, bool serverReads, tosChannelType type) {
    int fds[2];
    if (pipe(fds) != 0) {
        iMessage("ES", "TOSC_CPP", "Error creating pipe");
        return nullptr;
    }
    auto *channel = static_cast<tosChannelP>(memoryCalloc(account, sizeof(tosChannel), 8));
    channel->type = type;
    // pipe() puts the read end in fds[0] and the write end in fds[1]. With serverReads false, the
    // server therefore gets fds[1] and the child reads from fds[0].
    channel->server = serverReads ? fds[0] : fds[1];
    channel->client = serverReads ? fds[1] : fds[0];
    // A child that kept a copy of a write end would hold the pipe open after this process closed
    // its own, and the reader would not see end of file.
    fcntl(channel->server, F_SETFD, FD_CLOEXEC);
    return channel;
}

void checkType(tosChannelP channel, tosChannelType type, const char *function) {
    ZLK_ASSERT(channel->type == type, "%s: Invalid channel type %u", function, channel->type);
}

// Storing -1 makes tosFreeChannel skip this end, and makes a second release fail the assertion
// instead of closing a number the system may have reused.
bool release(int32_t *descriptor, const char *function) {
    ZLK_ASSERT(*descriptor >= 0, "%s: Invalid pipe descriptor", function);
    close(*descriptor);
    *descriptor = -1;
    return true;
}

// A signal that arrives before any data makes read fail with EINTR, which is no fault of the
// channel. Other failures go back to the caller with errno still set.
ssize_t readRetrying(int fd, void *buffer, size_t size) {
    ssize_t n;
    do {
        n = read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// The zero timeout makes this a check that does not block. A hang-up or error counts as input too,
// since poll reports those unasked, and the read that follows returns at once.
bool inputWaiting(int fd) {
    struct pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

}  // namespace

tosChannelP tosCreatePipe(memoryAccountP account, bool serverReads) {
    return createPipe(account, serverReads, TOS_CHANNEL_PIPE);
}

tosChannelP tosCreateWaitablePipe(memoryAccountP account, bool serverReads) {
    return createPipe(account, serverReads, TOS_CHANNEL_WAITABLE_PIPE);
}

tosChannelP tosCreateWaitableSocketChannel(memoryAccountP account, int socket) {
    auto *channel = static_cast<tosChannelP>(memoryCalloc(account, sizeof(tosChannel), 8));
    channel->type = TOS_CHANNEL_SOCKET;
    channel->server = socket;
    channel->client = -1;
    return channel;
}

int tosGetClientPipeDescriptor(tosChannelP channel) {
    ZLK_ASSERT(channel->type == TOS_CHANNEL_PIPE || channel->type == TOS_CHANNEL_WAITABLE_PIPE,
               "%s: Invalid channel type %u", "tosGetClientPipeDescriptor", channel->type);
    ZLK_ASSERT(channel->client >= 0, "%s: Invalid pipe descriptor", "tosGetClientPipeDescriptor");
    return channel->client;
}

bool tosReleaseClientPipe(tosChannelP channel) {
    checkType(channel, TOS_CHANNEL_PIPE, "tosReleaseClientPipe");
    return release(&channel->client, "tosReleaseClientPipe");
}

bool tosReleaseClientWaitablePipe(tosChannelP channel) {
    checkType(channel, TOS_CHANNEL_WAITABLE_PIPE, "tosReleaseClientWaitablePipe");
    return release(&channel->client, "tosReleaseClientWaitablePipe");
}

bool tosReleaseServerPipe(tosChannelP channel) {
    checkType(channel, TOS_CHANNEL_PIPE, "tosReleaseServerPipe");
    return release(&channel->server, "tosReleaseServerPipe");
}

bool tosReleaseServerWaitablePipe(tosChannelP channel) {
    checkType(channel, TOS_CHANNEL_WAITABLE_PIPE, "tosReleaseServerWaitablePipe");
    return release(&channel->server, "tosReleaseServerWaitablePipe");
}

// Ends already released hold -1 and are skipped.
void tosFreeChannel(memoryAccountP account, tosChannelP channel) {
    if (channel->type != TOS_CHANNEL_SOCKET) {
        if (channel->server >= 0) {
            close(channel->server);
        }
        if (channel->client >= 0) {
            close(channel->client);
        }
    }
    memoryFree(account, channel, sizeof(tosChannel));
}

tosChannelResult tosWaitForChannelInput(tosChannelP *channels, uint32_t count, uint32_t *index) {
    // poll rather than select: descriptors above FD_SETSIZE stay safe.
    std::vector<struct pollfd> polls(count);
    for (uint32_t i = 0; i < count; i++) {
        tosChannelP c = channels[i];
        ZLK_ASSERT(c->type == TOS_CHANNEL_WAITABLE_PIPE || c->type == TOS_CHANNEL_SOCKET,
                   "%s: Not a waitable channel", "tosWaitForChannelInput");
        // A held byte has left the kernel, so poll could block although this channel still has
        // something to deliver.
        ZLK_ASSERT(!c->hasPreRead, "%s: Unused pre-read byte", "tosWaitForChannelInput");
        polls[i] = pollfd{c->server, POLLIN | POLLPRI, 0};
    }
    int ready;
    do {
        ready = poll(polls.data(), count, -1);
    } while (ready < 0 && errno == EINTR);
    // For a descriptor that is not open, poll still succeeds and only flags POLLNVAL in that
    // entry. It sets no errno, so EBADF is filled in for the report.
    bool invalid = false;
    for (auto &p : polls) {
        invalid = invalid || (p.revents & POLLNVAL);
    }
    if (ready < 0 || invalid) {
        if (invalid) {
            errno = EBADF;
        }
        iMessage("ES", "TOSC_WIS", "Error reading Unix channel");
        *index = 0;
        return TOS_CHANNEL_ERROR;
    }
    ZLK_ASSERT(ready > 0, "%s: unexpected select() return code %d", "tosWaitForChannelInput",
               ready);
    // The first ready channel wins. If channels 1 and 3 are both ready, index becomes 1, and
    // channel 3 keeps its data in the kernel for a later wait.
    for (uint32_t i = 0; i < count; i++) {
        *index = i;
        short events = polls[i].revents;
        // Urgent data is treated as a failure, and is tested first so that it counts even when
        // ordinary input is also present.
        if (events & POLLPRI) {
            iMessage("ES", "TOSC_WIE", "Error reading Unix channel");
            return TOS_CHANNEL_ERROR;
        }
        // A hang-up can come with unread data still in the pipe, so the read decides: a byte means
        // input, 0 means end of file, a negative result an error.
        if (events & (POLLIN | POLLHUP | POLLERR)) {
            tosChannelP c = channels[i];
            uint8_t byte;
            ssize_t n = readRetrying(c->server, &byte, 1);
            if (n == 0) {
                return TOS_CHANNEL_EOF;
            }
            if (n < 0) {
                iMessage("ES", "TOSC_WIU", "Error reading Unix channel");
                return TOS_CHANNEL_ERROR;
            }
            c->preRead = byte;
            c->hasPreRead = 1;
            return TOS_CHANNEL_OK;
        }
    }
    ZLK_ABORT("%s: No channel found", "tosWaitForChannelInput");
}

tosChannelResult tosChannelReadBytes(tosChannelP channel, void *buffer, size_t size,
                                     size_t *count) {
    *count = 0;
    // Returning here leaves a held byte in place for the next read, and keeps the 0 that an empty
    // read returns from being taken for end of file.
    if (size == 0) {
        return TOS_CHANNEL_OK;
    }
    auto *bytes = static_cast<uint8_t *>(buffer);
    size_t held = 0;
    if (channel->hasPreRead) {
        bytes[0] = channel->preRead;
        channel->hasPreRead = 0;
        held = 1;
        // Deliver the byte now rather than wait for more that may never come; an end of file
        // or error after it shows at the next read.
        if (size == 1 || !inputWaiting(channel->server)) {
            *count = 1;
            return TOS_CHANNEL_OK;
        }
    }
    // With a held byte, size 10 and 4 more bytes waiting, this reads up to 9 bytes into bytes + 1
    // and the count becomes 5.
    ssize_t n = readRetrying(channel->server, bytes + held, size - held);
    if (n > 0) {
        *count = size_t(n) + held;
        return TOS_CHANNEL_OK;
    }
    if (held) {
        *count = held;
        return TOS_CHANNEL_OK;
    }
    if (n == 0) {
        return TOS_CHANNEL_EOF;
    }
    iMessage("ES", "TOSC_RSU", "Error reading Unix channel");
    return TOS_CHANNEL_ERROR;
}

tosChannelResult tosChannelReadByte(tosChannelP channel, uint8_t *byte) {
    if (channel->hasPreRead) {
        *byte = channel->preRead;
        channel->hasPreRead = 0;
        return TOS_CHANNEL_OK;
    }
    ssize_t n = readRetrying(channel->server, byte, 1);
    if (n == 1) {
        return TOS_CHANNEL_OK;
    }
    if (n == 0) {
        return TOS_CHANNEL_EOF;
    }
    iMessage("ES", "TOSC_RBU", "Error reading Unix channel");
    return TOS_CHANNEL_ERROR;
}

// One write may accept only part of the data: if 600 of 1000 bytes go out, the next round sends
// 400 from bytes + 600. A result of 0 counts as failure, so the loop cannot spin without progress.
tosChannelResult tosChannelWriteBytes(tosChannelP channel, const void *data, size_t length) {
    auto *bytes = static_cast<const uint8_t *>(data);
    while (length) {
        ssize_t n = write(channel->server, bytes, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            iMessage("ES", "TOSC_WBU", "Error writing Unix channel");
            return TOS_CHANNEL_ERROR;
        }
        bytes += n;
        length -= size_t(n);
    }
    return TOS_CHANNEL_OK;
}

bool tosChannelHasPreReadByte(tosChannelP channel) { return channel->hasPreRead; }

// Takes the byte without a read; clearing the flag lets the channel be waited on again.
uint8_t tosChannelGetPreReadByte(tosChannelP channel) {
    ZLK_ASSERT(channel->hasPreRead, "%s: No pre-read byte", "tosChannelGetPreReadByte");
    channel->hasPreRead = 0;
    return channel->preRead;
}
