/* Doubles and floats through printf and libm: formatting, elementary functions, fused
   multiply-add, and an n-body style integration loop. */
#include <math.h>
#include <stdio.h>

/* Volatile makes the values load at run time, so the conversions and library calls aren't worked
   out by the compiler. */
static volatile double vd[] = {0.1, 2.0, -3.75, 1e-300, 1e300, 123456.789, 0.0};

struct body {
    double x, y, z, vx, vy, vz, m;
};

/* Kinetic energy of the bodies less the potential of each pair, with the gravitational constant
   taken as 1. Starting j at i + 1 counts a pair once. Two bodies at the same place would divide by
   zero. */
static double energy(struct body *b, int n) {
    double e = 0;
    for (int i = 0; i < n; i++) {
        e += 0.5 * b[i].m * (b[i].vx * b[i].vx + b[i].vy * b[i].vy + b[i].vz * b[i].vz);
        for (int j = i + 1; j < n; j++) {
            double dx = b[i].x - b[j].x, dy = b[i].y - b[j].y, dz = b[i].z - b[j].z;
            e -= b[i].m * b[j].m / sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}

/* Advances all bodies by one step: the pair loop changes velocities only, from the old positions,
   and the positions then move with the new velocities. Merging the loops would make later pairs
   see bodies already moved. */
static void advance(struct body *b, int n, double dt) {
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            double dx = b[i].x - b[j].x, dy = b[i].y - b[j].y, dz = b[i].z - b[j].z;
            double d2 = dx * dx + dy * dy + dz * dz;
            /* This is dt over the distance cubed; multiplying by dx leaves an inverse-square pull.
               A squared distance of 4 gives dt / 8. */
            double mag = dt / (d2 * sqrt(d2));
            /* Both bodies change by opposite amounts, weighted by the other's mass, so total
               momentum is kept apart from rounding. */
            b[i].vx -= dx * b[j].m * mag;
            b[i].vy -= dy * b[j].m * mag;
            b[i].vz -= dz * b[j].m * mag;
            b[j].vx += dx * b[i].m * mag;
            b[j].vy += dy * b[i].m * mag;
            b[j].vz += dz * b[i].m * mag;
        }
    for (int i = 0; i < n; i++) {
        b[i].x += dt * b[i].vx;
        b[i].y += dt * b[i].vy;
        b[i].z += dt * b[i].vz;
    }
}

int main(void) {
    for (unsigned i = 0; i < sizeof vd / sizeof vd[0]; i++) {
        double d = vd[i];
        /* Narrowing turns 1e-300 into 0 and 1e300 into infinity. The 17 and 9 digits printed
           suffice to recover a double and a float. */
        float f = (float)d;
        printf("%g %.17g %e %a | %.9g %a\n", d, d, d, d, (double)f, (double)f);
    }
    for (int i = 1; i <= 8; i++) {
        /* x runs from 2/3 to 16/3, positive as log and sqrt need. */
        double x = vd[1] * i / 3.0;
        printf("x=%.17g sqrt=%.17g exp=%.17g log=%.17g sin=%.17g cos=%.17g\n", x, sqrt(x), exp(x),
               log(x), sin(x), cos(x));
        printf("  pow=%.17g atan2=%.17g fma=%.17g sqrtf=%.9g expf=%.9g sinf=%.9g\n",
               pow(x, 1.5), atan2(x, 1.0 - x), fma(x, x, -1.0 / 3.0), (double)sqrtf((float)x),
               (double)expf((float)x), (double)sinf((float)x));
    }
    /* -2.5 tells the four apart by direction: floor and round give -3, ceil and trunc -2. */
    printf("floor=%g ceil=%g round=%g trunc=%g fmod=%.17g hypot=%.17g\n", floor(-2.5),
           ceil(-2.5), round(-2.5), trunc(-2.5), fmod(10.0, 3.3), hypot(3.0, 4.0));

    struct body b[5] = {
        {0, 0, 0, 0, 0, 0, 39.47841760435743},
        {4.84, -1.16, -0.10, 0.606, 2.81, -0.02, 0.037},
        {8.34, 4.12, -0.40, -1.01, 1.82, 0.008, 0.011},
        {12.89, -15.11, -0.22, 1.08, 0.868, -0.01, 0.0017},
        {15.37, -25.91, 0.17, 0.979, 0.594, -0.034, 0.002},
    };
    /* Printed before and after 2000 steps, so the integration's drift shows. */
    printf("energy %.9f\n", energy(b, 5));
    for (int step = 0; step < 2000; step++)
        advance(b, 5, 0.01);
    printf("energy %.9f\n", energy(b, 5));
    printf("position %.12f %.12f %.12f\n", b[1].x, b[1].y, b[1].z);
    return 0;
}
