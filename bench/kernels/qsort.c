/* Quicksort of pseudo-random words (median of three, insertion sort below a cut-off): data-
   dependent branches and recursion. The checksum weighs each element by its position, so an
   unsorted result changes it. */
#include "bench.h"

#define ELEMENTS 20000u

const char benchName[] = "qsort";

static uint32_t data[ELEMENTS];

static void swap(uint32_t *a, uint32_t *b) {
    uint32_t t = *a;
    *a = *b;
    *b = t;
}

static void insertion(uint32_t *a, int32_t n) {
    for (int32_t i = 1; i < n; i++) {
        uint32_t v = a[i];
        int32_t j = i - 1;
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = v;
    }
}

static void sort(uint32_t *a, int32_t n) {
    while (n > 16) {
        int32_t mid = n / 2;
        if (a[mid] < a[0])
            swap(&a[mid], &a[0]);
        if (a[n - 1] < a[0])
            swap(&a[n - 1], &a[0]);
        if (a[n - 1] < a[mid])
            swap(&a[n - 1], &a[mid]);
        uint32_t pivot = a[mid];
        int32_t i = 0, j = n - 1;
        for (;;) {
            while (a[i] < pivot)
                i++;
            while (a[j] > pivot)
                j--;
            if (i >= j)
                break;
            swap(&a[i], &a[j]);
            i++;
            j--;
        }
        // Recurse into the smaller part, loop on the larger: the stack stays shallow.
        int32_t left = j + 1;
        if (left < n - left) {
            sort(a, left);
            a += left;
            n -= left;
        } else {
            sort(a + left, n - left);
            n = left;
        }
    }
    insertion(a, n);
}

uint64_t benchRun(uint32_t scale) {
    uint32_t state = benchSeed();
    uint64_t sum = 0;
    for (uint32_t round = 0; round < scale * 8; round++) {
        for (uint32_t i = 0; i < ELEMENTS; i++)
            data[i] = benchNext(&state) >> (round & 7);
        sort(data, ELEMENTS);
        for (uint32_t i = 0; i < ELEMENTS; i++)
            sum += (uint64_t)data[i] * (i + 1);
    }
    return sum;
}
