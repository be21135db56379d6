// Edge cases of threads, events and time. main starts "sleeper", which waits on event A, and
// "delays", which tries a negative delay, a quantum wait and a zero delay, deletes A under the
// sleeper, triggers B twice after a delay and waits for it, and cancels a trigger of C; "keeper"
// keeps simulated time going while the others wait. Each records what it saw.
#include "tiny.inc"

// r2,r3 := a double's low and high words
.macro DBL hi
    I LI, 2, 0, 0
    LI32 3, \hi
.endm
// word at label := rd
.macro STORE rd, label
    ADRL 9, \label
    I ST, \rd, 9, 0
.endm
.macro LOAD rd, label
    ADRL 9, \label
    I LD, \rd, 9, 0
.endm

    .text
    .globl _start
_start:
    CALLL main
    I EXIT

    .globl main
main:
    I MOV, 12, 15
    CALLL bhmCreateEvent
    STORE 0, evA
    ADRL 2, sleeper
    I LI, 3, 0, 0
    ADRL 4, sleeperName
    I LI, 5, 0, 0
    CALLL bhmCreateThread
    STORE 0, sleeperHandle
    ADRL 2, delays
    I LI, 3, 0, 0
    ADRL 4, delaysName
    I LI, 5, 0, 0
    CALLL bhmCreateThread
    ADRL 2, keeper
    I LI, 3, 0, 0
    ADRL 4, keeperName
    I LI, 5, 0, 0
    CALLL bhmCreateThread
    I RET, 0, 12

sleeper:
    I MOV, 12, 15
    LOAD 2, evA
    CALLL bhmWaitEvent
    STORE 13, sleeperCode       // the run code the model was given on resuming
    I RET, 0, 12

keeper:
    I MOV, 12, 15
    DBL 0x40b38800              // 5000.0
    CALLL bhmWaitDelay
    I RET, 0, 12

delays:
    I MOV, 12, 15
    CALLL bhmThisThread
    STORE 0, delaysHandle
    DBL 0xc0000000              // -2.0
    CALLL bhmWaitDelay
    STORE 0, negResult
    DBL 0xbff00000              // -1.0: the next quantum
    CALLL bhmWaitDelay
    CALLL bhmGetCurrentTime
    STORE 0, quantumTime
    STORE 1, quantumTime + 4
    DBL 0                       // 0.0
    CALLL bhmWaitDelay
    CALLL bhmGetCurrentTime
    STORE 0, zeroTime
    STORE 1, zeroTime + 4
    LOAD 2, evA
    CALLL bhmDeleteEvent
    STORE 0, deleteResult
    LOAD 2, evA
    CALLL bhmDeleteEvent
    STORE 0, deleteAgain
    CALLL bhmCreateEvent
    STORE 0, evB
    LOAD 2, evB                 // bhmTriggerAfter(B, 100.0)
    I LI, 3, 0, 0
    LI32 4, 0x40590000
    CALLL bhmTriggerAfter
    LOAD 2, evB                 // bhmTriggerAfter(B, 300.0): replaces the first
    I LI, 3, 0, 0
    LI32 4, 0x4072c000
    CALLL bhmTriggerAfter
    LOAD 2, evB
    CALLL bhmWaitEvent
    CALLL bhmGetCurrentTime
    STORE 0, bTime
    STORE 1, bTime + 4
    CALLL bhmCreateEvent
    STORE 0, evC
    LOAD 2, evC
    I LI, 3, 0, 0
    LI32 4, 0x40490000          // 50.0
    CALLL bhmTriggerAfter
    LOAD 2, evC
    CALLL bhmCancelTrigger
    STORE 0, cancelResult
    LOAD 2, evC
    CALLL bhmCancelTrigger      // a system event or none pending: still true for a user event
    I LI, 2, 0, 0
    CALLL bhmGetSystemEvent
    I MOV, 2, 0
    CALLL bhmTriggerEvent       // users cannot trigger system events
    STORE 0, systemTrigger
    I RET, 0, 12

    STUB bhmCreateEvent
    STUB bhmCreateThread
    STUB bhmThisThread
    STUB bhmDeleteEvent
    STUB bhmTriggerAfter
    STUB bhmCancelTrigger
    STUB bhmTriggerEvent
    STUB bhmGetSystemEvent
    STUB bhmWaitDelay
    STUB bhmWaitEvent
    STUB bhmGetCurrentTime
    STUB bhmFuncExit

    .globl evA, evB, evC, sleeperHandle, delaysHandle, sleeperCode, negResult, quantumTime
    .globl zeroTime, deleteResult, deleteAgain, bTime, cancelResult, systemTrigger
evA:           .word 0
evB:           .word 0
evC:           .word 0
sleeperHandle: .word 0
delaysHandle:  .word 0
sleeperCode:   .word 0xff
negResult:     .word 0xff
quantumTime:   .word 0, 0
zeroTime:      .word 0, 0
deleteResult:  .word 0xff
deleteAgain:   .word 0xff
bTime:         .word 0, 0
cancelResult:  .word 0xff
systemTrigger: .word 0xff
sleeperName:   .asciz "sleeper"
delaysName:    .asciz "delays"
keeperName:    .asciz "keeper"
