// Pipe and socket channels with the byte read ahead by the wait, and the socket helpers.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "common/pool.h"
#include "common/test_support.h"
#include "host/tos_channel.h"
#include "host/tos_socket.h"

namespace {

// The pool and account are built once, on the first call, and shared by the tests in this process.
// A channel must be freed to the account it was created from, which is why creation and release
// both go through here.
memoryAccountP account() {
    static memoryAccountP a = [] {
        memoryPoolP pool = memoryPoolCreate("channelTest", 8192);
        memoryPoolSetBucket(pool, 64);
        return memoryAccountCreate(pool, "channels");
    }();
    return a;
}

// A waitable pipe that the simulator reads; the test writes to the client end.
struct Reader {
    Reader() : channel(tosCreateWaitablePipe(account(), true)) {}
    ~Reader() { tosFreeChannel(account(), channel); }
    void send(const std::string &bytes) {
        ASSERT_EQ(write(tosGetClientPipeDescriptor(channel), bytes.data(), bytes.size()),
                  ssize_t(bytes.size()));
    }
    // Giving up the client end leaves the pipe without a writer, so the reader sees end of file
    // once the bytes already sent are used up.
    void hangUp() { tosReleaseClientWaitablePipe(channel); }
    tosChannelResult wait() {
        // With one channel the only possible index is 0, so starting from 99 shows that the wait
        // stored an index, at end of file as well as on input.
        uint32_t index = 99;
        tosChannelResult r = tosWaitForChannelInput(&channel, 1, &index);
        EXPECT_EQ(index, 0u);
        return r;
    }
    tosChannelP channel;
};

TEST(Channel, PreReadByteThenEndOfFile) {
    Reader r;
    r.send("x");
    r.hangUp();
    // Input already in the pipe comes before the hang-up: this wait takes 'x' into the channel's
    // one-byte store and reports OK. Only after that byte is read can the next wait report end of
    // file.
    EXPECT_EQ(r.wait(), TOS_CHANNEL_OK);
    EXPECT_TRUE(tosChannelHasPreReadByte(r.channel));
    uint8_t byte = 0;
    EXPECT_EQ(tosChannelReadByte(r.channel, &byte), TOS_CHANNEL_OK);
    EXPECT_EQ(byte, 'x');
    EXPECT_FALSE(tosChannelHasPreReadByte(r.channel));
    EXPECT_EQ(r.wait(), TOS_CHANNEL_EOF);
}

TEST(Channel, PreReadByteIsDeliveredAtEndOfFile) {
    Reader r;
    r.send("y");
    r.hangUp();
    ASSERT_EQ(r.wait(), TOS_CHANNEL_OK);
    char buffer[16];
    size_t count = 99;
    // The wait has already emptied the pipe into the channel, so a read here finds end of file
    // behind a held 'y'. The byte is delivered with OK and count 1, and end of file is left to the
    // next call, which sets the count to 0.
    EXPECT_EQ(tosChannelReadBytes(r.channel, buffer, sizeof(buffer), &count), TOS_CHANNEL_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 'y');
    EXPECT_EQ(tosChannelReadBytes(r.channel, buffer, sizeof(buffer), &count), TOS_CHANNEL_EOF);
    EXPECT_EQ(count, 0u);
}

TEST(Channel, ReadBytesJoinsThePreReadByteWithWhatFollows) {
    Reader r;
    r.send("abc");
    ASSERT_EQ(r.wait(), TOS_CHANNEL_OK);
    // Taking 'a' empties the one-byte store, which has to happen before the next wait because
    // waiting on a held byte is an assertion. "bc" stays in the pipe.
    EXPECT_EQ(tosChannelGetPreReadByte(r.channel), 'a');
    r.send("def");
    ASSERT_EQ(r.wait(), TOS_CHANNEL_OK);  // 'b' read ahead
    char buffer[16] = {};
    size_t count = 0;
    EXPECT_EQ(tosChannelReadBytes(r.channel, buffer, sizeof(buffer), &count), TOS_CHANNEL_OK);
    // The held 'b' goes first, followed by "cdef" from the pipe, so one call returns five bytes in
    // the order they were sent.
    EXPECT_EQ(std::string(buffer, count), "bcdef");
    // A request for zero bytes is OK with count 0 and must not be mistaken for end of file.
    EXPECT_EQ(tosChannelReadBytes(r.channel, buffer, 0, &count), TOS_CHANNEL_OK);
    EXPECT_EQ(count, 0u);
}

TEST(Channel, ReadBytesDoesNotWaitAfterTheHeldByte) {
    Reader r;
    r.send("z");
    ASSERT_EQ(r.wait(), TOS_CHANNEL_OK);
    char buffer[8];
    size_t count = 0;
    // The writer is still connected and sends nothing more: the held byte comes back at once.
    EXPECT_EQ(tosChannelReadBytes(r.channel, buffer, sizeof(buffer), &count), TOS_CHANNEL_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 'z');
}

TEST(Channel, WaitReportsTheChannelWithInput) {
    Reader a, b, c;
    c.send("q");
    tosChannelP all[] = {a.channel, b.channel, c.channel};
    uint32_t index = 0;
    EXPECT_EQ(tosWaitForChannelInput(all, 3, &index), TOS_CHANNEL_OK);
    EXPECT_EQ(index, 2u);
    // Fetching 'q' also clears c for the second wait. Then a and c have open writers and no data,
    // so b's hang-up is the only event and index 1 the only right answer.
    EXPECT_EQ(tosChannelGetPreReadByte(c.channel), 'q');
    b.hangUp();
    EXPECT_EQ(tosWaitForChannelInput(all, 3, &index), TOS_CHANNEL_EOF);
    EXPECT_EQ(index, 1u);
}

TEST(Channel, WritesReachTheClientEndAndFailuresAreReported) {
    // By default a write to a pipe without a reader kills the process with SIGPIPE. Ignoring the
    // signal turns it into a failed write, whose "Broken pipe" text is checked below.
    signal(SIGPIPE, SIG_IGN);
    // With false the direction is reversed: the channel writes at its server end and the test
    // reads at the client end.
    tosChannelP w = tosCreatePipe(account(), false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(fcntl(w->server, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);  // children see the client end
    EXPECT_EQ(fcntl(w->client, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(tosChannelWriteBytes(w, "hello", 5), TOS_CHANNEL_OK);
    char buffer[8] = {};
    EXPECT_EQ(read(tosGetClientPipeDescriptor(w), buffer, sizeof(buffer)), 5);
    EXPECT_STREQ(buffer, "hello");
    // This closes the pipe's only read end, so that the next write has to fail.
    EXPECT_TRUE(tosReleaseClientPipe(w));
    std::string out =
        captureStdout([&] { EXPECT_EQ(tosChannelWriteBytes(w, "x", 1), TOS_CHANNEL_ERROR); });
    EXPECT_EQ(out, "Error (TOSC_WBU) Error writing Unix channel (Broken pipe)\n");
    EXPECT_TRUE(tosReleaseServerPipe(w));
    tosFreeChannel(account(), w);
}

TEST(Channel, SocketStaysWithItsOwner) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    tosChannelP s = tosCreateWaitableSocketChannel(account(), pair[0]);
    ASSERT_EQ(write(pair[1], "k", 1), 1);
    uint32_t index = 9;
    EXPECT_EQ(tosWaitForChannelInput(&s, 1, &index), TOS_CHANNEL_OK);
    uint8_t byte;
    EXPECT_EQ(tosChannelReadByte(s, &byte), TOS_CHANNEL_OK);
    EXPECT_EQ(byte, 'k');
    tosFreeChannel(account(), s);
    // F_GETFD gives -1 for a closed descriptor, so any other result shows that freeing the channel
    // left the socket open. Closing it remains the caller's job.
    EXPECT_NE(fcntl(pair[0], F_GETFD), -1);
    close(pair[0]);
    close(pair[1]);
}

// Runs the statement in a child process that must exit with code 1. GoogleTest matches the pattern
// against the child's standard error only, so standard output is sent there first. The environment
// variable is cleared in the child, leaving the parent's setting alone.
#define EXPECT_ASSERTION(statement, pattern)                                                       \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            unsetenv("CORVANE_LOOP_ON_FAULT");                                                     \
            stdoutToStderr();                                                                      \
            statement;                                                                             \
        },                                                                                         \
        ::testing::ExitedWithCode(1), pattern)

// GoogleTest runs suites whose name ends in DeathTest ahead of the others, so keep the suffix.
TEST(ChannelDeathTest, MisuseIsAnAssertion) {
    EXPECT_ASSERTION(
        {
            Reader r;
            r.send("a");
            r.wait();
            r.wait();
        },
        "Assertion failure : tosWaitForChannelInput: Unused pre-read byte");
    EXPECT_ASSERTION(
        {
            tosChannelP p = tosCreatePipe(account(), true);
            tosWaitForChannelInput(&p, 1, nullptr);
        },
        "Assertion failure : tosWaitForChannelInput: Not a waitable channel");
    // A waitable pipe is released with tosReleaseClientWaitablePipe, and the plain release refuses
    // it by its type.
    EXPECT_ASSERTION(tosReleaseClientPipe(tosCreateWaitablePipe(account(), true)),
                     "Assertion failure : tosReleaseClientPipe: Invalid channel type 1");
    EXPECT_ASSERTION(
        {
            tosChannelP p = tosCreatePipe(account(), true);
            tosReleaseServerPipe(p);
            tosReleaseServerPipe(p);
        },
        "Assertion failure : tosReleaseServerPipe: Invalid pipe descriptor");
    EXPECT_ASSERTION(tosChannelGetPreReadByte(tosCreateWaitablePipe(account(), true)),
                     "Assertion failure : tosChannelGetPreReadByte: No pre-read byte");
}

TEST(Socket, ListenerOnLoopbackByDefault) {
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The null
    // address selects loopback, as getsockname confirms.
    int listener = tosSocketListen(0, nullptr, 4);
    ASSERT_GE(listener, 0);
    struct sockaddr_in where{};
    socklen_t length = sizeof(where);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&where), &length), 0);
    EXPECT_EQ(where.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    uint32_t port = tosSocketGetPort(listener);
    EXPECT_NE(port, 0u);

    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&where), sizeof(where)), 0);
    int server = tosAcceptWithIntr(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);

    bool hasData = true;
    // The return value tells whether the connection is still open, while hasData tells whether
    // bytes are waiting. It starts as true so that the false must come from the call.
    EXPECT_TRUE(tosPeekNonBlocking(server, &hasData));
    EXPECT_FALSE(hasData);
    EXPECT_EQ(tosSendWithIntr(client, "ping", 4, 0), 4);
    // Bytes sent over TCP need not be readable at the other end at once, so this polls with a
    // limit: 10000 rounds of 100 microseconds, at least one second.
    for (int i = 0; i < 10000 && !hasData; i++) {
        EXPECT_TRUE(tosPeekNonBlocking(server, &hasData));
        usleep(100);
    }
    EXPECT_TRUE(hasData);
    char buffer[8] = {};
    EXPECT_EQ(tosRecvWithIntr(server, buffer, sizeof(buffer), 0), 4);
    EXPECT_STREQ(buffer, "ping");
    close(client);
    bool open = true;
    for (int i = 0; i < 10000 && open; i++) {
        // "ping" has been read, so nothing is left ahead of the close and the peek turns false
        // once the close arrives.
        open = tosPeekNonBlocking(server, &hasData);
        usleep(100);
    }
    EXPECT_FALSE(open);
    close(server);
    close(listener);

    EXPECT_EQ(tosSocketListen(0, "not-an-address", 1), -1);
    EXPECT_EQ(tosRecvWithIntr(-1, buffer, 1, 0), -1);
    // This must directly follow the failed receive, since another system call could replace the
    // error.
    EXPECT_EQ(tosGetSocketError(), EBADF);
}

TEST(Socket, NonBlockingFlagsAndPipe) {
    int fds[2];
    ASSERT_EQ(tosPipe(fds), 0);
    // Only the read end is non-blocking; writers to this pipe still wait when it is full.
    EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(fcntl(fds[1], F_GETFL) & O_NONBLOCK);
    // O_APPEND serves as a marker: it must survive switching non-blocking mode on and off, which
    // shows that the other flags are kept.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_APPEND);
    EXPECT_EQ(tosSocketSetNB(fds[1], true), 0);
    EXPECT_TRUE(fcntl(fds[1], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(tosSocketSetNB(fds[1], false), 0);
    int flags = fcntl(fds[1], F_GETFL);
    EXPECT_FALSE(flags & O_NONBLOCK);
    EXPECT_TRUE(flags & O_APPEND);
    char c;
    // The write end is still open, so an empty pipe gives EAGAIN. With the writer closed the read
    // would return 0 instead.
    EXPECT_EQ(read(fds[0], &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
