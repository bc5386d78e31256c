/*
 * Register-frame layout and the save/restore sequences shared by the entry code. The offsets are
 * those of struct pt_regs (traps.cpp checks them against the C++ layout).
 */
#pragma once

#define R15 0
#define R14 8
#define R13 16
#define R12 24
#define RBP 32
#define RBX 40
#define R11 48
#define R10 56
#define R9 64
#define R8 72
#define RAX 80
#define RCX 88
#define RDX 96
#define RSI 104
#define RDI 112
#define ORIG_RAX 120
#define RIP 128
#define CS 136
#define EFLAGS 144
#define RSP 152
#define SS 160
#define PTREGS_SIZE 168

#ifdef __ASSEMBLY__
/* clang-format off */

/*
 * Saves the general registers below the hardware frame and the orig_ax word, in pt_regs order.
 * With save_ret=1 the macro runs inside a called helper: the return address sits in the di slot,
 * so it is swapped out and pushed again on top, and the helper can return.
 */
.macro PUSH_REGS save_ret=0
	.if \save_ret
	pushq	%rsi
	movq	8(%rsp), %rsi		/* return address */
	movq	%rdi, 8(%rsp)
	.else
	pushq	%rdi
	pushq	%rsi
	.endif
	pushq	%rdx
	pushq	%rcx
	pushq	%rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	.if \save_ret
	pushq	%rsi
	.endif
.endm

/* Values from the interrupted context reach the kernel only through the frame. */
.macro CLEAR_REGS
	xorl	%esi, %esi
	xorl	%edx, %edx
	xorl	%ecx, %ecx
	xorl	%r8d, %r8d
	xorl	%r9d, %r9d
	xorl	%r10d, %r10d
	xorl	%r11d, %r11d
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%r12d, %r12d
	xorl	%r13d, %r13d
	xorl	%r14d, %r14d
	xorl	%r15d, %r15d
.endm

.macro PUSH_AND_CLEAR_REGS save_ret=0
	PUSH_REGS save_ret=\save_ret
	CLEAR_REGS
.endm

.macro POP_REGS
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	popq	%rdi
.endm

/*
 * Marks a register frame for the stack walker: a frame pointer with bit 0 set points one byte
 * past the start of a pt_regs.
 */
.macro ENCODE_FRAME_POINTER
	leaq	1(%rsp), %rbp
.endm

/*
 * Clears the alignment-check flag where supervisor-mode access prevention is in use: a 3-byte
 * site that the text patcher turns into CLAC on processors with that feature. Until the patcher
 * exists the site stays a NOP; no kernel code runs with the flag set yet.
 */
.macro ASM_CLAC
	.byte	0x0f, 0x1f, 0x00
.endm

/* clang-format on */
#endif
