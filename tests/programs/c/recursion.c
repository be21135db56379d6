/* Deep and mutual recursion, and a recursive algorithm over an array. */
#include <stdio.h>

/* No result is kept between calls, so the work grows with the value itself: fib(25) makes 242785
   calls though it is at most 25 levels deep. */
static unsigned long fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* Each call lowers m, or keeps m and lowers n, so it ends. The inner call on the last line
   finishes before the outer one starts; (2, 3) gives 9 and (3, 3) gives 61. */
static unsigned ackermann(unsigned m, unsigned n) {
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

/* Declared ahead because the two functions call each other. */
static int isEven(unsigned n);
static int isOdd(unsigned n) { return n == 0 ? 0 : isEven(n - 1); }
static int isEven(unsigned n) { return n == 0 ? 1 : isOdd(n - 1); }

/* Makes 2^n - 1 moves, 4095 for n = 12. The check value depends on their order: a move from 1 to 3
   adds 1 * 3 + 3 = 6 after the multiplication by 31. */
static void hanoi(unsigned n, int from, int to, int via, unsigned *moves, unsigned *check) {
    if (n == 0)
        return;
    hanoi(n - 1, from, via, to, moves, check);
    (*moves)++;
    *check = *check * 31 + (unsigned)(from * 3 + to);
    hanoi(n - 1, via, to, from, moves, check);
}

static void quicksort(int *a, int low, int high) {
    if (low >= high)
        return;
    int pivot = a[(low + high) / 2], i = low, j = high;
    while (i <= j) {
        /* The strict comparisons stop at values equal to the pivot, which keeps both scans inside
           the range. */
        while (a[i] < pivot)
            i++;
        while (a[j] > pivot)
            j--;
        if (i <= j) {
            int t = a[i];
            a[i++] = a[j];
            a[j--] = t;
        }
    }
    /* Here j < i: nothing up to j exceeds the pivot and nothing from i on is below it. */
    quicksort(a, low, j);
    quicksort(a, i, high);
}

int main(void) {
    printf("fib(25) = %lu\n", fib(25));
    printf("ackermann(2, 3) = %u, ackermann(3, 3) = %u\n", ackermann(2, 3), ackermann(3, 3));
    printf("even(1001) = %d, odd(1001) = %d\n", isEven(1001), isOdd(1001));
    unsigned moves = 0, check = 0;
    hanoi(12, 1, 3, 2, &moves, &check);
    printf("hanoi(12): %u moves, check %u\n", moves, check);
    int a[200];
    unsigned seed = 12345;
    for (int i = 0; i < 200; i++) {
        seed = seed * 1103515245u + 12345u;
        a[i] = (int)(seed >> 8) % 1000 - 500;
    }
    quicksort(a, 0, 199);
    int sorted = 1;
    for (int i = 1; i < 200; i++)
        sorted &= a[i - 1] <= a[i];
    printf("quicksort: sorted=%d min=%d max=%d\n", sorted, a[0], a[199]);
    return 0;
}
