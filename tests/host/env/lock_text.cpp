// The bounds of the lock functions' text, which the kernel's linker script gives: host programs
// have no such range (it is empty), so no host address counts as a lock function.
extern "C" {
char __lock_text_start[1];
extern char __lock_text_end[] __attribute__((alias("__lock_text_start")));
}
