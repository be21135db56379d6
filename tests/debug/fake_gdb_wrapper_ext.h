// What the stand-in for the GDB process driver's forwarders was given and does.
#pragma once

#include <string>
#include <vector>

struct fakeGdbwState {
    unsigned peerPort = 0; // where GDB is sent by the attach; 0 makes the attach fail
    bool open = false;
    bool running = false; // what the target's run state answers
    int sockets[2] = {-1, -1};
    unsigned accepts = 0, closes = 0;
    std::vector<std::string> console, errors;
    std::vector<unsigned> stopReasons;
};
extern fakeGdbwState fakeGdbw;
