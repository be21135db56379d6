/* Double-precision n-body integration: multiply, add, divide and square root in a tight loop.
   IEEE arithmetic without contraction (built with -ffp-contract=off) gives the same bits on
   RV32, RV64 and x86-64. */
#include "bench.h"

/* Sets up one heavy body at the origin and four light ones from the seed, then steps them with a
   fixed dt. advance changes all velocities from the old positions before it moves anything.
   benchRun folds the raw bits of sampled and final state into the checksum, so even a difference
   in the last bit of a result counts. */
#define BODIES 5u

const char benchName[] = "nbody";

struct body {
    double x, y, z, vx, vy, vz, m;
};

static struct body bodies[BODIES];

static void advance(double dt) {
    for (uint32_t i = 0; i < BODIES; i++)
        for (uint32_t j = i + 1; j < BODIES; j++) {
            struct body *a = &bodies[i], *b = &bodies[j];
            double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
            double d2 = dx * dx + dy * dy + dz * dz;
            /* This is dt over the distance cubed, since dx, dy and dz still carry one factor of
               distance: d2 = 4 gives 0.001 / (4 * 2) = 0.000125. */
            double mag = dt / (d2 * __builtin_sqrt(d2));
            /* Each pair is visited once, so both bodies are updated here, with opposite signs and
               the other's mass. */
            a->vx -= dx * b->m * mag;
            a->vy -= dy * b->m * mag;
            a->vz -= dz * b->m * mag;
            b->vx += dx * a->m * mag;
            b->vy += dy * a->m * mag;
            b->vz += dz * a->m * mag;
        }
    for (uint32_t i = 0; i < BODIES; i++) {
        bodies[i].x += dt * bodies[i].vx;
        bodies[i].y += dt * bodies[i].vy;
        bodies[i].z += dt * bodies[i].vz;
    }
}

static uint64_t bits(double d) {
    union {
        double d;
        uint64_t u;
    } v = {d};
    return v.u;
}

uint64_t benchRun(uint32_t scale) {
    uint32_t state = benchSeed();
    bodies[0] = (struct body){0, 0, 0, 0, 0, 0, 39.47841760435743};
    for (uint32_t i = 1; i < BODIES; i++) {
        struct body *b = &bodies[i];
        /* The shifted draw is 0 to 65535, so x lies from 4i to just under 4i + 16, and y from -4
           to just under 4. */
        b->x = (double)(benchNext(&state) >> 16) / 4096.0 + 4.0 * i;
        b->y = (double)(benchNext(&state) >> 16) / 8192.0 - 4.0;
        b->z = (double)(benchNext(&state) >> 16) / 65536.0 - 0.5;
        b->vx = (double)(benchNext(&state) >> 16) / 65536.0;
        b->vy = (double)(benchNext(&state) >> 16) / 32768.0;
        b->vz = (double)(benchNext(&state) >> 16) / 1048576.0;
        b->m = (double)(benchNext(&state) >> 16) / 1048576.0 + 0.001;
    }
    uint64_t sum = 0;
    for (uint32_t step = 0; step < scale * 2000; step++) {
        advance(0.001);
        if ((step & 255) == 0)
            for (uint32_t i = 0; i < BODIES; i++)
                sum = sum * 31 + bits(bodies[i].x) + bits(bodies[i].vy);
    }
    for (uint32_t i = 0; i < BODIES; i++)
        sum = sum * 31 + bits(bodies[i].x) + bits(bodies[i].y) + bits(bodies[i].z);
    return sum;
}
