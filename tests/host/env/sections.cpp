// The bounds the kernel's linker script gives its sections, for host builds: every range is
// empty (its end is its start), so no test object lies in boot-only memory and there are no
// console set-up hooks to run.
#include <zorvo/init.h>
#include <asm/sections.h>

extern "C" {
char __init_begin[1];
extern char __init_end[] __attribute__((alias("__init_begin")));
// Weak: a test that lays out its own kernel image names these itself.
__attribute__((weak)) char __start_rodata[1];
extern char __end_rodata[] __attribute__((weak, alias("__start_rodata")));
initcall_t __con_initcall_start[1];
extern initcall_t __con_initcall_end[] __attribute__((alias("__con_initcall_start")));
}
