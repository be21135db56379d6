// A peripheral with an Ethernet device. The host calls its functions: "send" writes the frame
// in txFrame, "recv" reads one frame into rxFrame, "install" installs the receive callback,
// which counts the frames, sums their lengths and records the time of each.
#include "tiny.inc"
// Offsets between labels are fixed when assembled: the linker must not move code.
    .option norelax

    .text
    .globl _start
_start:
    CALLL main
    I EXIT

    .globl main
main:
    I RET, 0, 15

    .globl open
open:                       // bhmEthernetOpen(tap, redir, tftp): the three addresses given
    I MOV, 12, 15
    CALLL bhmEthernetOpen
    I RET, 0, 12

    .globl send
send:                       // bhmEthernetWriteFrameN(0, txFrame, bytes)
    I MOV, 12, 15
    I MOV, 4, 2
    I LI, 2, 0, 0
    ADRL 3, txFrame
    CALLL bhmEthernetWriteFrameN
    I RET, 0, 12

    .globl recv
recv:                       // bhmEthernetReadFrameN(0, rxFrame, size)
    I MOV, 12, 15
    I MOV, 4, 2
    I LI, 2, 0, 0
    ADRL 3, rxFrame
    CALLL bhmEthernetReadFrameN
    I RET, 0, 12

    .globl install
install:                    // bhmEthernetInstallCB(0, received, 5)
    I MOV, 12, 15
    I LI, 2, 0, 0
    ADRL 3, received
    I LI, 4, 0, 5
    CALLL bhmEthernetInstallCB
    I RET, 0, 12

    .globl status
status:
    I MOV, 12, 15
    CALLL bhmEthernetGetStatus
    I RET, 0, 12

    .globl shut
shut:
    I MOV, 12, 15
    I LI, 2, 0, 0
    CALLL bhmEthernetClose
    I RET, 0, 12

    .globl pktsend
pktsend:                    // ppmPacketnetWrite(7, txFrame, bytes)
    I MOV, 12, 15
    I MOV, 4, 2
    I LI, 2, 0, 7
    ADRL 3, txFrame
    CALLL ppmPacketnetWrite
    I RET, 0, 12

    .globl pktReceived
pktReceived:                // (0, bytes, data, userData): keeps them, answers in data[0]
    ADRL 9, pktArgs
    I ST, 2, 9, 0
    I ST, 3, 9, 4
    I ST, 4, 9, 8
    I ST, 5, 9, 12
    I LD, 8, 4, 0
    I ST, 8, 9, 16          // the packet's first word
    LI32 8, 0x5a5a5a5a
    I ST, 8, 4, 0
    I LI, 0, 0, 0x55
    I RET, 0, 15

received:                   // (userData, frame, bytes)
    I MOV, 12, 15
    ADRL 9, rxUser
    I ST, 2, 9, 0
    ADRL 9, rxBytes
    I LD, 8, 9, 0
    I ADD, 8, 4
    I ST, 8, 9, 0
    CALLL bhmGetCurrentTime
    ADRL 9, rxTimes
    ADRL 8, rxCount
    I LD, 7, 8, 0
    I ADD, 9, 7             // 8 bytes per time
    I ST, 0, 9, 0
    I ST, 1, 9, 4
    I ADDI, 7, 0, 8
    I ST, 7, 8, 0
    I RET, 0, 12

    STUB bhmEthernetOpen
    STUB bhmEthernetWriteFrameN
    STUB bhmEthernetReadFrameN
    STUB bhmEthernetInstallCB
    STUB bhmEthernetGetStatus
    STUB bhmEthernetClose
    STUB bhmGetCurrentTime
    STUB ppmPacketnetWrite
    STUB bhmFuncExit


    .globl rxUser, rxBytes, rxCount, rxTimes, txFrame, rxFrame, strings, pktArgs, pktBuffer
pktArgs: .space 20
    .balign 8
pktBuffer: .space 2048
rxUser:  .word 0
rxBytes: .word 0
rxCount: .word 0
rxTimes: .space 64
strings: .space 256
txFrame: .space 2048
rxFrame: .space 2048
