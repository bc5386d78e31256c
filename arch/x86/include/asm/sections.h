/* Linker-provided bounds of the kernel image's sections. */
#pragma once
#include <zorvo/compiler.h>

__BEGIN_C
extern char _text[], _stext[], _etext[];
extern char __start_rodata[], __end_rodata[];
extern char _sdata[], _edata[];
extern char __init_begin[], __init_end[];
extern char _sinittext[], _einittext[];
extern char __bss_start[], __bss_stop[];
extern char __brk_base[], __brk_limit[];
extern char _end[];
__END_C

/* Does addr lie in the image's read-only data? */
static inline bool is_kernel_rodata(unsigned long addr)
{
	return addr >= (unsigned long)__start_rodata && addr < (unsigned long)__end_rodata;
}
