// A peripheral that publishes a page: main opens an HTTP channel on the pages in "pages" with
// the callback record below, then tries the calls with channel 0, which do nothing. The GET
// callback records its arguments and answers a JSON text built with append and truncate; the
// POST callback counts and answers "ok".
#include "tiny.inc"

    .text
    .globl _start
_start:
    CALLL main
    I EXIT

    .globl main
main:
    I MOV, 12, 15
    ADRL 2, record
    ADRL 3, pages
    CALLL bhmHTTPOpen
    ADRL 9, channel
    I ST, 0, 9, 0
    I LI, 2, 0, 0
    ADRL 3, junk
    CALLL bhmHTTPAppendBuffer
    I LI, 2, 0, 0
    CALLL bhmHTTPSend
    I LI, 2, 0, 0
    CALLL bhmHTTPClose
    I RET, 0, 12

// (channel, request buffer, user data)
getCB:
    I MOV, 12, 15
    ADRL 9, gotChannel
    I ST, 2, 9, 0
    ADRL 9, gotBuffer
    I ST, 3, 9, 0
    ADRL 9, gotUser
    I ST, 4, 9, 0
    ADRL 9, gets
    I LD, 8, 9, 0
    I ADDI, 8, 0, 1
    I ST, 8, 9, 0
    I MOV, 5, 2
    ADRL 3, status
    CALLL bhmHTTPAppendBuffer
    I MOV, 2, 5
    ADRL 3, junk
    CALLL bhmHTTPAppendBuffer
    I MOV, 2, 5
    I LI, 3, 0, 4
    CALLL bhmHTTPTruncateBuffer
    I MOV, 2, 5
    CALLL bhmHTTPSend
    I RET, 0, 12

postCB:
    I MOV, 12, 15
    ADRL 9, posts
    I LD, 8, 9, 0
    I ADDI, 8, 0, 1
    I ST, 8, 9, 0
    I MOV, 5, 2
    ADRL 3, okText
    CALLL bhmHTTPAppendBuffer
    I MOV, 2, 5
    CALLL bhmHTTPSend
    I RET, 0, 12

    STUB bhmHTTPOpen
    STUB bhmHTTPAppendBuffer
    STUB bhmHTTPTruncateBuffer
    STUB bhmHTTPSend
    STUB bhmHTTPClose
    STUB bhmFuncExit

    .globl record, channel, gotChannel, gotBuffer, gotUser, gets, posts, requestBuffer
record:        .word getCB, postCB, requestBuffer, 256, 0x1234
channel:       .word 0xff
gotChannel:    .word 0
gotBuffer:     .word 0
gotUser:       .word 0
gets:          .word 0
posts:         .word 0
pages:         .asciz "pages"
status:        .asciz "{\"status\": \"running\"}"
junk:          .asciz "XXXX"
okText:        .asciz "{\"ok\": true}"
    .balign 4
requestBuffer: .space 256
