// The console over a pseudo-terminal and loopback clients: client lines reach the line callback
// while the terminal read waits, with the line cleaned; non-MI lines are dropped with a warning;
// a fifth client is turned away; the interrupt byte is seen once; the log in test mode; plain
// input without the line editor; confirmations.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/test_support.h"
#include "host/console.h"

namespace {

// Standard input and output of the test replaced by a pseudo-terminal for the life of the
// object: the console's terminal. What the console writes is read back from the master side.
struct Terminal {
    int master = -1, slave = -1;
    int savedIn = -1, savedOut = -1;
    Terminal() {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        fflush(stdout);
        savedIn = dup(0);
        savedOut = dup(1);
        dup2(slave, 0);
        dup2(slave, 1);
        clearerr(stdin);
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~Terminal() {
        fflush(stdout);
        // What the terminal showed, failures of the test included, when the test failed.
        std::string shown = drain();
        if (::testing::Test::HasFailure()) {
            (void)!write(savedOut, shown.data(), shown.size());
        }
        dup2(savedIn, 0);
        dup2(savedOut, 1);
        clearerr(stdin);
        close(savedIn);
        close(savedOut);
        close(slave);
        close(master);
    }
    void type(const std::string &text) const {
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Everything the console wrote so far.
    std::string drain() const {
        std::string all;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                return all;
            }
            all.append(buffer, static_cast<size_t>(n));
        }
    }
};

int connectTo(uint32_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return s;
}

void sendText(int s, const std::string &text) {
    ASSERT_EQ(send(s, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
}

// True when the peer closed the socket within the time.
bool closedByPeer(int s, int milliseconds) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) {
        return false;
    }
    char byte;
    return recv(s, &byte, 1, MSG_DONTWAIT) == 0;
}

struct Lines {
    std::vector<std::string> seen;
    size_t stopAfter = 1;
    tosConsoleP console = nullptr;
    bool interrupted = false, interruptedAgain = true;
};

// Serves the line "12-data more" the way a command does: answers its sender, notifies the
// others, then polls for an interrupt from the sender.
bool lineCallback(const char *line, void *user) {
    auto *lines = static_cast<Lines *>(user);
    lines->seen.push_back(line);
    if (lines->console && lines->seen.back() == "12-data more") {
        tosConsolePrint(lines->console, "answer\n");
        tosConsoleNotify(lines->console, "event\n");
        for (int i = 0; i < 500 && !lines->interrupted; i++) {
            lines->interrupted = tosConsoleInterrupt(lines->console);
            if (!lines->interrupted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        lines->interruptedAgain = tosConsoleInterrupt(lines->console);
    }
    return lines->seen.size() < lines->stopAfter;
}

std::string receive(int s) {
    char buffer[256] = {};
    ssize_t n = recv(s, buffer, sizeof buffer - 1, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Console : ::testing::Test {
    TempDir dir;
};

TEST_F(Console, ClientLinesReachTheCallbackWhileTheTerminalWaits) {
    ScopedEnv testMode("PLIMM_PID", "1");
    std::string log = dir.file("mi.log");
    ScopedEnv logFile("CORVANE_MI_LOG_FILE", log.c_str());
    ScopedEnv portFile("CORVANE_DEBUG_CONSOLE_PORT_FILE", dir.file("port").c_str());
    Terminal terminal;
    tosConsoleP console = tosConsoleInitialize(0, nullptr, false);
    uint32_t port = tosConsolePort(console);
    ASSERT_NE(port, 0u);
    EXPECT_EQ(readAll(dir.file("port")), std::to_string(port));
    Lines lines;
    lines.stopAfter = 2;
    tosConsoleLineCB(console, lineCallback, nullptr, &lines);

    lines.console = console;
    std::vector<int> clients;
    std::string answer, event;
    std::thread peer([&] {
        for (int i = 0; i < 5; i++) {
            clients.push_back(connectTo(port));
            timeval limit{5, 0};
            setsockopt(clients.back(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
        // The fifth is closed at once; the four others stay.
        EXPECT_TRUE(closedByPeer(clients[4], 5000));
        sendText(clients[0], "help\n");
        sendText(clients[1], "-exec-run\r\n");
        sendText(clients[2], "12-data\x01 more\n");
        // Output goes to the sender of the line being served, notifications to the others.
        answer = receive(clients[2]);
        event = receive(clients[1]);
        sendText(clients[2], "ab\x01" "cd\n");
    });
    const char *line = tosConsoleGetLine(console, "(test) ");
    peer.join();
    EXPECT_EQ(line, nullptr) << "the callback's false ends the terminal read";
    // Clients are served in any order.
    std::sort(lines.seen.begin(), lines.seen.end());
    EXPECT_EQ(lines.seen, (std::vector<std::string>{"-exec-run", "12-data more"}));
    EXPECT_TRUE(tosConsoleHasSockets(console));
    EXPECT_EQ(answer, "answer\n");
    EXPECT_EQ(event, "event\n");
    EXPECT_TRUE(lines.interrupted) << "the interrupt byte of the sender";
    EXPECT_FALSE(lines.interruptedAgain) << "seen once";

    // A terminal line makes the terminal the active party again.
    terminal.type("typed\n");
    line = tosConsoleGetLine(console, "(test) ");
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "typed\n");
    tosConsoleRelease(console);
    for (int c : clients) {
        close(c);
    }

    std::string text = readAll(log);
    EXPECT_EQ(text.rfind("MI log\n-------------------------------------\n", 0), 0u) << text;
    EXPECT_NE(text.find("(notify) Connecting channel 0 (fd=XX)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(cmd   ) -exec-run\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(print ) answer\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(notify) event\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(cmd   ) typed\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("fd="), text.find("fd=XX")) << "no descriptors in test mode";
}

TEST_F(Console, MessagesForRejectedAndNonMIClients) {
    Terminal terminal;
    tosConsoleP console = tosConsoleInitialize(0, nullptr, false);
    uint32_t port = tosConsolePort(console);
    Lines lines;
    tosConsoleLineCB(console, lineCallback, nullptr, &lines);
    std::string messages = captureStderr([&] {
        std::thread peer([&] {
            std::vector<int> clients;
            for (int i = 0; i < 5; i++) {
                clients.push_back(connectTo(port));
            }
            closedByPeer(clients[4], 5000);
            sendText(clients[0], "help\n");
            sendText(clients[0], "-gdb-exit\n");
            for (int c : clients) {
                close(c);
            }
        });
        tosConsoleGetLine(console, "");
        peer.join();
    });
    std::string shown = terminal.drain();
    tosConsoleRelease(console);
    std::string all = messages + shown;
    EXPECT_NE(all.find("Too many connections"), std::string::npos) << all;
    EXPECT_NE(all.find("Non MI command from socket was ignored:[help"), std::string::npos) << all;
    ASSERT_EQ(lines.seen.size(), 1u);
    EXPECT_EQ(lines.seen[0], "-gdb-exit");
}

TEST_F(Console, WithoutLineEditingNoSocketAndPlainInput) {
    ScopedEnv plain("CORVANE_NO_LINE_EDIT", "1");
    Terminal terminal;
    tosConsoleP console = tosConsoleInitialize(0, nullptr, false);
    EXPECT_EQ(tosConsolePort(console), 0u);
    terminal.type("first\nx\nYes\n");
    const char *line = tosConsoleGetLine(console, "p> ");
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "first\n");
    EXPECT_TRUE(tosConsoleConfirm(console, "Sure?", false));
    fflush(stdout);
    std::string shown = terminal.drain();
    EXPECT_NE(shown.find("p> "), std::string::npos) << shown;
    EXPECT_NE(shown.find("Sure? (y or n) "), std::string::npos) << shown;
    EXPECT_NE(shown.find("Please answer y or n."), std::string::npos) << shown;
    tosConsoleRelease(console);
}

TEST_F(Console, ConfirmTakesTheDefaultAtEndOfInput) {
    ScopedEnv plain("CORVANE_NO_LINE_EDIT", "1");
    Terminal terminal;
    tosConsoleP console = tosConsoleInitialize(-1, nullptr, false);
    terminal.type("n\n\x04");
    EXPECT_FALSE(tosConsoleConfirm(console, "Go?", true));
    EXPECT_TRUE(tosConsoleConfirm(console, "Go?", true));
    EXPECT_FALSE(tosConsoleConfirm(console, "Go?", false));
    tosConsoleRelease(console);
}

} // namespace
