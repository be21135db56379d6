// A shared object for the dynamic-loading tests.
extern "C" int zlkDlTestValue(void) { return 4242; }
