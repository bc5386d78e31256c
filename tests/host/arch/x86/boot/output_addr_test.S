/* The entries' output-address computation, wrapped as host functions (System V arguments). */
#include "output_addr.h"

	.text
	.globl	boot_output_address64
boot_output_address64:			/* (load address, alignment) */
	movq	%rdi, %rax
	movq	%rsi, %rcx
	CALC_OUTPUT_ADDR %rax, %rcx
	ret

	/* The 32-bit entry's register width: 32-bit operations behave the same in 64-bit mode. */
	.globl	boot_output_address32
boot_output_address32:
	movl	%edi, %eax
	movl	%esi, %ecx
	CALC_OUTPUT_ADDR %eax, %ecx
	ret

	.section .note.GNU-stack, "", @progbits
