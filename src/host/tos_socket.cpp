/*
 * Wraps the host's socket calls so that a signal handler running in the middle of one does not
 * show up as a failure: send, receive, accept and peek repeat while errno is EINTR. Other failures
 * pass through with errno as the host left it. A listener is made by tosSocketListen, and
 * tosSocketGetPort then tells which port the host chose when 0 was asked for.
 */
#include "host/tos_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

ssize_t tosSendWithIntr(int socket, const void *buffer, size_t length, int flags) {
    ssize_t n;
    do {
        n = send(socket, buffer, length, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t tosRecvWithIntr(int socket, void *buffer, size_t length, int flags) {
    ssize_t n;
    do {
        n = recv(socket, buffer, length, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

int tosAcceptWithIntr(int socket, struct sockaddr *address, socklen_t *addressLength) {
    int fd;
    do {
        fd = accept(socket, address, addressLength);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int tosSocketSetNB(int descriptor, bool nonBlocking) {
    int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0) {
        return flags;
    }
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(descriptor, F_SETFL, flags);
}

bool tosPeekNonBlocking(int socket, bool *hasData) {
    char byte;
    ssize_t n;
    do {
        // MSG_DONTWAIT makes just this call non-blocking, whatever the socket's own mode, and
        // MSG_PEEK leaves the byte for the next receive.
        n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    *hasData = n > 0;
    if (n > 0) {
        return true;
    }
    // A result of 0 is the peer's orderly close and gives false; only an empty but open socket
    // gives true here.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

int tosGetSocketError(void) { return errno; }

int tosPipe(int descriptors[2]) {
    int result = pipe(descriptors);
    if (result == 0) {
        tosSocketSetNB(descriptors[0], true);
    }
    return result;
}

int tosSocketListen(uint32_t port, const char *address, int backlog) {
    struct sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address ? address : "127.0.0.1", &where.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int on = 1;
    // Lets a restarted program bind the port again while old connections linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&where), sizeof(where)) != 0 ||
        listen(fd, backlog) != 0) {
        // close may overwrite errno, so the cause of the failure is kept across it.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

uint32_t tosSocketGetPort(int socket) {
    struct sockaddr_in where{};
    socklen_t length = sizeof(where);
    if (getsockname(socket, reinterpret_cast<struct sockaddr *>(&where), &length) != 0 ||
        where.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(where.sin_port);
}
