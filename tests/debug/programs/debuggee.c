/* The program the debugger tests drive: a call to step into and finish, a global written twice
 * for a watchpoint, and a loop that runs only while the debugger has set stop to 1. Its exit
 * status is 7 unless the debugger changes counter. */
volatile int counter;
volatile int stop;
volatile long spins;

int add(int a, int b) {
    int sum = a + b;
    return sum;
}

int main(void) {
    int total = add(2, 3);
    counter = total;
    counter = counter + 1;
    while (stop == 1) {
        spins++;
    }
    return counter + 1;
}
