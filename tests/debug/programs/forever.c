/* A program that runs until a debugger tells it to end: work() is called for ever while leave
 * is 0. It ends with status 0 when leave is 1 and with 5 otherwise. */
volatile long spins;
volatile int leave;

void work(void) {
    spins++;
}

int main(void) {
    while (!leave) {
        work();
    }
    return leave == 1 ? 0 : 5;
}
