// The RSP server's private targets, which the GDB process driver uses: a one-shot listener on the
// loopback address, packets handled with the driver's flags, and a target that its GDB leaves
// (detach, kill) closed but kept for the driver to delete. A raw socket plays GDB.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "../common/test_support.h"
#include "debug/rsp_internal.h"

namespace {

struct client {
    int socket = -1;
    uint32_t port = 0;
    std::string host;
};

// Told the port before the listener accepts: connects at once, as GDB would.
void connectClient(void *user, uint32_t port) {
    auto c = static_cast<client *>(user);
    c->port = port;
    c->socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    ASSERT_EQ(connect(c->socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
}

void send(const client &c, const std::string &bytes) {
    ASSERT_EQ(write(c.socket, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

std::string packet(const std::string &body) {
    uint8_t sum = 0;
    for (char ch : body) {
        sum = uint8_t(sum + uint8_t(ch));
    }
    char tail[4];
    snprintf(tail, sizeof tail, "#%02x", sum);
    return "$" + body + tail;
}

// What the server sent, waiting a little for it.
std::string received(const client &c) {
    std::string out;
    pollfd fd{c.socket, POLLIN, 0};
    while (poll(&fd, 1, 200) > 0) {
        char buffer[512];
        ssize_t n = read(c.socket, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, size_t(n));
    }
    return out;
}

TEST(RspPrivateTarget, OneConnectionOnTheLoopbackThenPacketsWithTheDriversFlags) {
    client c;
    gdbtTargetP target = gdbtAcceptConnection(true, nullptr, nullptr, connectClient, &c);
    ASSERT_NE(target, nullptr);
    EXPECT_NE(c.port, 0u);
    EXPECT_GE(gdbtGetRspSocket(target), 0);
    EXPECT_STREQ(gdbtGetTargetName(target), "target") << "not bound yet";
    EXPECT_FALSE(gdbtIsRunning(target));

    // The listener is gone once its one connection came.
    int again = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(c.port));
    EXPECT_NE(connect(again, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(again);

    // The acknowledgement of the reply is sent ahead, so that the server need not wait for it.
    send(c, "+" + packet("?") + "+");
    EXPECT_TRUE(gdbtProcessRspCommand(target, false, 0, true, true));
    EXPECT_EQ(received(c), "+" + packet("S05"));

    gdbtServicingMI(target, true);
    EXPECT_FALSE(gdbtTargetError(target));

    // The first byte may come from the caller, as it does from the driver's wait.
    send(c, packet("qZ").substr(1) + "+");
    EXPECT_TRUE(gdbtProcessRspCommand(target, true, '$', false, false));
    EXPECT_EQ(received(c), "+" + packet(""));

    // GDB detaches: the connection closes, the target stays for its owner to delete.
    send(c, packet("D") + "+");
    gdbtProcessRspCommand(target, false, 0, false, false);
    EXPECT_EQ(received(c), "+" + packet("OK"));
    EXPECT_EQ(gdbtGetRspSocket(target), -1);
    gdbtDeleteConnection(target);
    close(c.socket);
}

TEST(RspPrivateTarget, AKilledOrLostConnectionLeavesTheTargetToItsOwner) {
    for (const char *how : {"kill", "lost"}) {
        client c;
        gdbtTargetP target = gdbtAcceptConnection(true, nullptr, nullptr, connectClient, &c);
        ASSERT_NE(target, nullptr) << how;
        if (std::string(how) == "kill") {
            send(c, packet("k"));
        } else {
            close(c.socket);
            c.socket = -1;
        }
        gdbtProcessRspCommand(target, false, 0, false, false);
        EXPECT_EQ(gdbtGetRspSocket(target), -1) << how;
        EXPECT_FALSE(gdbtIsRunning(target)) << how;
        gdbtDeleteConnection(target);
        if (c.socket >= 0) {
            close(c.socket);
        }
    }
}

TEST(RspPrivateTarget, AListenerNeedsSomeoneToTellThePort) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            gdbtAcceptConnection(true, nullptr, nullptr, nullptr, nullptr);
        },
        testing::ExitedWithCode(1), "gdbtAcceptConnection called in wrong context");
}

} // namespace
