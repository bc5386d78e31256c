/*
 * The paging-mode switch, copied to the second of two pages below 1 MiB and called there with
 * %rdi = the address of the first page, which holds the new 4-level top-level table. Leaving
 * 5-level paging needs paging off, which needs a detour through 32-bit code at a low address.
 *
 * Position independent within its page: it finds itself through %edi.
 */
#include "boot_consts.h"

	.code64
	.text
	.globl	trampoline_32bit_src
trampoline_32bit_src:
	/* The upper halves of the registers do not survive 32-bit code: keep them in memory. */
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rsp, %rax
	leaq	TRAMPOLINE_32BIT_SIZE(%rdi), %rsp	/* stack at the end of the code page */
	pushq	%rax

	/* 32-bit code needs a usable stack segment. */
	movl	$__KERNEL_DS, %eax
	movl	%eax, %ss
	movl	%eax, %ds

	pushq	$__KERNEL32_CS
	leaq	.Lcompat(%rip), %rax
	pushq	%rax
	lretq

	.code32
.Lcompat:
	movl	%cr0, %eax
	btrl	$31, %eax			/* paging off */
	movl	%eax, %cr0

	movl	%edi, %cr3			/* the new top-level table */

	movl	%cr4, %eax
	btrl	$12, %eax			/* 5-level paging off */
	movl	%eax, %cr4

	movl	%cr0, %eax
	btsl	$31, %eax			/* paging on: long mode again (EFER.LME is still set) */
	movl	%eax, %cr0

	pushl	$__KERNEL_CS
	leal	(TRAMPOLINE_32BIT_CODE_OFFSET + .Lback64 - trampoline_32bit_src)(%edi), %eax
	pushl	%eax
	lret

	.code64
.Lback64:
	movl	%esp, %esp			/* clear the undefined upper half */
	popq	%rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	ret
	.globl	trampoline_32bit_end
trampoline_32bit_end:
