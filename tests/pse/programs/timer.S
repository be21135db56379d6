// A peripheral with two threads: "tick" waits 1000 us three times and records the time after
// each wait; "waiter" waits on an event that main triggers 2500 us after it starts. A callback
// adds its two arguments, another tries to wait with no processor behind it; others misbehave on
// purpose.
#include "tiny.inc"

    .text
    .globl _start
_start:
    CALLL main
    I EXIT

    .globl main
main:
    I MOV, 12, 15           // keep the link
    ADRL 0, started
    I LI, 1, 0, 1
    I ST, 1, 0, 0           // started := 1
    CALLL bhmCreateEvent
    ADRL 1, event
    I ST, 0, 1, 0
    ADRL 2, tick            // bhmCreateThread(tick, userData 7, "tick", stack 0)
    I LI, 3, 0, 7
    ADRL 4, tickName
    I LI, 5, 0, 0
    CALLL bhmCreateThread
    ADRL 2, waiter
    I LI, 3, 0, 0
    ADRL 4, waiterName
    I LI, 5, 0, 0
    CALLL bhmCreateThread
    ADRL 1, event           // bhmTriggerAfter(event, 2500.0)
    I LD, 2, 1, 0
    I LI, 3, 0, 0
    LI32 4, 0x40a38800
    CALLL bhmTriggerAfter
    ADRL 2, hello
    CALLL bhmPrintfBuffer
    I RET, 0, 12

tick:
    I MOV, 12, 15           // keep the link: calls overwrite r15
    ADRL 0, tickSP
    I ST, 14, 0, 0
    I MOV, 10, 2            // the user data
    ADRL 0, tickData
    I ST, 10, 0, 0
    I LI, 11, 0, 3          // three waits
1:
    I LI, 2, 0, 0           // bhmWaitDelay(1000.0)
    LI32 3, 0x408f4000
    CALLL bhmWaitDelay
    CALLL bhmGetCurrentTime
    ADRL 9, times
    ADRL 8, count
    I LD, 7, 8, 0
    I ADD, 9, 7             // 8 bytes per time
    I ST, 0, 9, 0
    I ST, 1, 9, 4
    I ADDI, 7, 0, 8
    I ST, 7, 8, 0
    I ADDI, 11, 0, 0xffff
    I LI, 6, 0, 0
    BNEL 11, 6, 1b
    I RET, 0, 12            // into bhmFuncExit

waiter:
    I MOV, 12, 15
    ADRL 0, waiterSP
    I ST, 14, 0, 0
    ADRL 1, event
    I LD, 2, 1, 0
    CALLL bhmWaitEvent
    CALLL bhmGetCurrentTime
    ADRL 9, woken
    I ST, 0, 9, 0
    I ST, 1, 9, 4
    I RET, 0, 12

    .globl add2
add2:                       // callback: r2 + r3
    I MOV, 0, 2
    I ADD, 0, 3
    I RET, 0, 15

    .globl stackPointer
stackPointer:               // callback: its own stack pointer
    I MOV, 0, 14
    I RET, 0, 15

    .globl waitInCallback
waitInCallback:             // bhmWaitDelay(1000.0); the result is the call's
    I MOV, 12, 15
    I LI, 2, 0, 0
    LI32 3, 0x408f4000
    CALLL bhmWaitDelay
    I RET, 0, 12

    .globl fault
fault:                      // reads address 0, which is guarded
    I LI, 1, 0, 0
    I LD, 0, 1, 0
    I RET, 0, 15

    .globl twice
twice:                      // creates thread "tick" twice: the name is in use the second time
    I MOV, 12, 15
    ADRL 2, add2
    I LI, 3, 0, 0
    ADRL 4, tickName
    I LI, 5, 0, 0
    CALLL bhmCreateThread
    ADRL 2, add2
    I LI, 3, 0, 0
    ADRL 4, tickName
    I LI, 5, 0, 0
    CALLL bhmCreateThread
    I RET, 0, 12

    .globl recurse
recurse:                    // installs itself as the diagnostic callback, which calls it again
    I MOV, 12, 15
    ADRL 2, recurse
    CALLL bhmInstallDiagCB
    I RET, 0, 12

    STUB bhmInstallDiagCB
    STUB bhmCreateEvent
    STUB bhmCreateThread
    STUB bhmTriggerAfter
    STUB bhmWaitDelay
    STUB bhmWaitEvent
    STUB bhmGetCurrentTime
    STUB bhmPrintfBuffer
    STUB bhmFuncExit

    .globl started, event, tickData, count, times, woken, tickSP, waiterSP
started:  .word 0
event:    .word 0
tickData: .word 0
count:    .word 0
times:    .word 0, 0, 0, 0, 0, 0
woken:    .word 0, 0
tickSP:   .word 0
waiterSP: .word 0
tickName:   .asciz "tick"
waiterName: .asciz "waiter"
hello:      .asciz "timer: started\n"
