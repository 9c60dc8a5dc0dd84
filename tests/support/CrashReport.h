#pragma once
// What a test program leaves behind when it crashes: the output so far, and the stack of
// the thread that crashed. A crash seen once in a loaded CI run is otherwise only a signal's
// name, with the test's own lines lost in stdout's buffer.

// Line-buffers stdout, and on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT writes the signal
// and the crashing thread's return addresses (module and offset, for addr2line) to stderr
// before the signal ends the program as it would have. Does nothing in a sanitizer build,
// whose runtime reports crashes better. The test programs' main calls it first.
void reportCrashes();
