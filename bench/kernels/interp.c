/* A small bytecode interpreter: a stack machine whose dispatch is a switch over the opcode,
   running a program that sums the Collatz path lengths of a range of numbers. */
#include "bench.h"

/* Interprets one fixed program over sliding ranges of start numbers. benchRun calls run once per
   round; run keeps its variables and operand stack local, so rounds share nothing but the constant
   code table. Operators take their operands from the stack and leave the result there, and
   conditional jumps consume the value they test. */
const char benchName[] = "interp";

enum op {
    OP_PUSH, /* operand: value */
    OP_LOAD, /* operand: variable */
    OP_STORE,
    OP_ADD,
    OP_SUB,
    OP_MUL,
    OP_SHR1,
    OP_AND1,
    OP_DUP,
    OP_JZ, /* operand: target */
    OP_JNZ,
    OP_JMP,
    OP_LT,
    OP_EQ,
    OP_HALT,
};

struct instruction {
    uint8_t op;
    uint32_t operand;
};

/* Variables. */
enum { N, X, STEPS, TOTAL, LIMIT, VARIABLES };
/* Jump targets. */
enum { OUTER = 0, INNER = 8, EVEN = 21, NEXT = 23, DONE = 29, END = 38 };

/* Jump operands are indices into this table, so adding or removing an instruction means
   renumbering the target constants behind it. */
static const struct instruction code[] = {
    /* 0: while n < limit */
    {OP_LOAD, N}, {OP_LOAD, LIMIT}, {OP_LT, 0}, {OP_JZ, END},
    /* 4: x = n; steps = 0 */
    {OP_LOAD, N}, {OP_STORE, X}, {OP_PUSH, 0}, {OP_STORE, STEPS},
    /* 8: while x != 1 */
    {OP_LOAD, X}, {OP_PUSH, 1}, {OP_EQ, 0}, {OP_JNZ, DONE},
    /* 12: x = x & 1 ? 3x + 1 : x >> 1 */
    {OP_LOAD, X}, {OP_AND1, 0}, {OP_JZ, EVEN},
    {OP_LOAD, X}, {OP_PUSH, 3}, {OP_MUL, 0}, {OP_PUSH, 1}, {OP_ADD, 0}, {OP_JMP, NEXT},
    /* 21 */
    {OP_LOAD, X}, {OP_SHR1, 0},
    /* 23: steps++ */
    {OP_STORE, X}, {OP_LOAD, STEPS}, {OP_PUSH, 1}, {OP_ADD, 0}, {OP_STORE, STEPS},
    {OP_JMP, INNER},
    /* 29: total += steps; n++ */
    {OP_LOAD, TOTAL}, {OP_LOAD, STEPS}, {OP_ADD, 0}, {OP_STORE, TOTAL},
    {OP_LOAD, N}, {OP_PUSH, 1}, {OP_ADD, 0}, {OP_STORE, N}, {OP_JMP, OUTER},
    /* 38 */
    {OP_HALT, 0},
};

/* Totals the steps for first up to but not including limit: run(1, 4) adds 0, 1 and 7 and returns
   8. first must be at least 1, since 0 halves to 0 and never reaches 1. */
static uint32_t run(uint32_t first, uint32_t limit) {
    uint32_t variables[VARIABLES] = {first, 0, 0, 0, limit};
    /* The program holds at most two values at once; sp is not checked against the size. */
    uint32_t stack[16];
    uint32_t sp = 0, pc = 0;
    for (;;) {
        /* From here on pc names the following instruction, so a taken jump just replaces it and an
           untaken one falls through. */
        const struct instruction *i = &code[pc++];
        switch (i->op) {
        case OP_PUSH:
            stack[sp++] = i->operand;
            break;
        case OP_LOAD:
            stack[sp++] = variables[i->operand];
            break;
        case OP_STORE:
            variables[i->operand] = stack[--sp];
            break;
        case OP_ADD:
            sp--;
            stack[sp - 1] += stack[sp];
            break;
        case OP_SUB:
            sp--;
            stack[sp - 1] -= stack[sp];
            break;
        case OP_MUL:
            sp--;
            stack[sp - 1] *= stack[sp];
            break;
        case OP_SHR1:
            stack[sp - 1] >>= 1;
            break;
        case OP_AND1:
            stack[sp - 1] &= 1;
            break;
        case OP_DUP:
            stack[sp] = stack[sp - 1];
            sp++;
            break;
        case OP_JZ:
            if (!stack[--sp])
                pc = i->operand;
            break;
        case OP_JNZ:
            if (stack[--sp])
                pc = i->operand;
            break;
        case OP_JMP:
            pc = i->operand;
            break;
        case OP_LT:
            /* The value pushed first is the left operand, so loading n and then limit tests n <
               limit. */
            sp--;
            stack[sp - 1] = stack[sp - 1] < stack[sp];
            break;
        case OP_EQ:
            sp--;
            stack[sp - 1] = stack[sp - 1] == stack[sp];
            break;
        default:
            /* OP_HALT arrives here; index 3 is TOTAL. */
            return variables[3];
        }
    }
}

uint64_t benchRun(uint32_t scale) {
    uint64_t sum = 0;
    uint32_t first = 1 + benchZero();
    for (uint32_t round = 0; round < scale * 5; round++)
        sum = sum * 5 + run(first + round, first + round + 300);
    return sum;
}
