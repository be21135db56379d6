// Packet capture files in the classic libpcap format with Ethernet link type, written by the
// Ethernet devices of peripherals and by packet networks, for standard network analysers.
#pragma once

#include <cstdint>

typedef struct wsFileS *wsFileP;

// Creates the file and writes the global header; a file that cannot be created is fatal.
wsFileP wsOpen(const char *path);
// Appends a frame stamped with wall-clock time relative to the first frame written this way.
void wsWrite(wsFileP writer, uint32_t bytes, const void *frame);
// Appends a frame stamped with a simulated time in seconds.
void wsWriteWithTime(wsFileP writer, uint32_t bytes, const void *frame, double seconds);
void wsClose(wsFileP writer);
const char *wsfileName(wsFileP writer);
