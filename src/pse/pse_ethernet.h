// Ethernet devices of peripheral programs: one per peripheral, in one of three modes (the
// user-mode network, a host TAP interface or a packetnet shared with another peripheral). Frames
// for the program are queued and handed to its receive callback once per millisecond of simulated
// time, or read explicitly.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

struct srSaveCxt;
struct srRestoreCxt;

// Opens the peripheral's device (what bhmEthernetOpen and bhmEthernetOpenAuto do); any string
// may be null. logfile names a capture file. The result of the open (1; while replaying, the
// recorded one; 0 when the open was refused).
uint32_t pseEthernetOpenWith(vmiProcessorP instance, const char *functionName,
                             const char *tapDevice, const char *redir, const char *tftpPrefix,
                             const char *logfile);
// Closes the peripheral's device, if it has one.
void pseEthernetCloseDevice(vmiProcessorP peripheral);
// Frames received for the peripheral and not delivered yet.
uint32_t pseEthernetQueued(vmiProcessorP peripheral);
// A packetnet delivers a frame to a device in packetnet mode.
void psePacketnetEthernetTrigger(vmiProcessorP processor, uint32_t callback, uint32_t userData,
                                 const void *frame, uint32_t bytes);
// Runs the program's receive callback with a frame.
void pseCallEthernetCB(vmiProcessorP processor, uint32_t callback, uint32_t userData,
                       const void *frame, uint32_t bytes);
// A packetnet delivers a packet to a peripheral's packetnet port: runs the port's callback with
// the packet already in the program's buffer; the callback's result.
uint32_t psePacketnetTrigger(vmiProcessorP processor, uint32_t callback, uint32_t userData,
                             uint64_t bufferAddress, uint32_t bytes, const char *portName);
// The time of the device's next poll in a checkpoint, after the peripheral's name; nothing for a
// peripheral without device. Restoring replaces the pending poll.
void pseEthernetSave(srSaveCxt *cxt, vmiProcessorP instance);
void pseEthernetRestore(srRestoreCxt *cxt, vmiProcessorP instance);
