// Socket calls that survive interruption by signals, and a loopback-first listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>

ssize_t tosSendWithIntr(int socket, const void *buffer, size_t length, int flags);
ssize_t tosRecvWithIntr(int socket, void *buffer, size_t length, int flags);
int tosAcceptWithIntr(int socket, struct sockaddr *address, socklen_t *addressLength);

// Sets or clears O_NONBLOCK, keeping the other status flags; fcntl's result.
int tosSocketSetNB(int descriptor, bool nonBlocking);

// Peeks one byte without waiting: true with hasData set when a byte waits, true with hasData
// clear when nothing waits yet, false when the peer has closed or the socket failed.
bool tosPeekNonBlocking(int socket, bool *hasData);

// The host error number of the last failed call.
int tosGetSocketError(void);

// A host pipe whose read end is non-blocking.
int tosPipe(int descriptors[2]);

// A listening TCP socket on the port (0: one the host chooses) of the given IPv4 address, or
// of 127.0.0.1 when the address is NULL. The socket, or -1 with errno set.
int tosSocketListen(uint32_t port, const char *address, int backlog);
// The local port of a bound socket, 0 when it cannot be read.
uint32_t tosSocketGetPort(int socket);
