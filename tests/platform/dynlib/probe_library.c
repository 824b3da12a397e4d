/* A tiny library that the tests load from the program folder. */
int velmor_probe_answer(void) { return 42; }
