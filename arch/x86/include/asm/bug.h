/* x86 encoding of BUG/WARN sites: a ud2 instruction plus a __bug_table record pointing at it. */
#pragma once

#define ASM_UD2 ".byte 0x0f, 0x0b"
#define INSN_UD2 0x0b0f
#define LEN_UD2 2

/*
 * Emits the trap instruction ins at label 1 and, in __bug_table, a struct bug_entry: the 32-bit
 * displacement from the record to the instruction, the flag word, and padding up to 8 bytes.
 */
#define _BUG_FLAGS(ins, flags)                                                                        \
	asm volatile("1:\t" ins "\n"                                                                  \
	             ".pushsection __bug_table,\"aw\"\n"                                              \
	             "2:\t.long 1b - .\n"                                                             \
	             "\t.word %c0\n"                                                                  \
	             "\t.org 2b + %c1\n"                                                              \
	             ".popsection\n"                                                                  \
	             :                                                                                \
	             : "i"(flags), "i"(sizeof(struct bug_entry)))

#ifndef ZORVO_HOST
#define BUG()                                                                                         \
	do {                                                                                          \
		_BUG_FLAGS(ASM_UD2, 0);                                                               \
		__builtin_unreachable();                                                              \
	} while (0)

#define __WARN_FLAGS(flags)                                                                           \
	do {                                                                                          \
		_BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | (flags));                                       \
	} while (0)
#endif
