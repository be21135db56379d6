/* Pointer chasing: a singly linked list threaded through a node pool in shuffled order, so
   every step is a dependent load from an unpredictable place. */
#include "bench.h"

#define NODES 32768u

const char benchName[] = "list";

struct node {
    struct node *next;
    uint32_t value;
};

static struct node pool[NODES];
static uint32_t order[NODES];

uint64_t benchRun(uint32_t scale) {
    uint32_t state = benchSeed();
    for (uint32_t i = 0; i < NODES; i++)
        order[i] = i;
    for (uint32_t i = NODES - 1; i > 0; i--) {
        uint32_t j = benchNext(&state) % (i + 1);
        uint32_t t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    for (uint32_t i = 0; i < NODES; i++) {
        pool[order[i]].next = i + 1 < NODES ? &pool[order[i + 1]] : 0;
        pool[order[i]].value = benchNext(&state) >> 8;
    }
    uint64_t sum = 0;
    for (uint32_t round = 0; round < scale * 80; round++) {
        uint32_t position = 0;
        for (struct node *n = &pool[order[0]]; n; n = n->next) {
            sum += n->value ^ position++;
            n->value += round;
        }
    }
    return sum;
}
