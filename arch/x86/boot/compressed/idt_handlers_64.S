/*
 * Entries of the decompressor's interrupt table: save every general register, pass the saved
 * frame and the error code to the C++ handler, restore and return.
 */
#include "../../entry/calling.h"

	.code64
	.text

.macro EXCEPTION_HANDLER name:req, handler:req, has_error_code:req
	.globl	\name
	.type	\name, @function
\name:
	.if \has_error_code == 0
	pushq	$0
	.endif
	PUSH_REGS

	movq	%rsp, %rdi			/* struct boot_regs * */
	movq	15*8(%rsp), %rsi		/* error code */
	subq	$8, %rsp			/* 16-byte alignment at the call */
	cld
	call	\handler
	addq	$8, %rsp

	POP_REGS
	addq	$8, %rsp			/* the error code */
	iretq
	.size	\name, . - \name
.endm

EXCEPTION_HANDLER boot_page_fault, do_boot_page_fault, 1
EXCEPTION_HANDLER boot_nmi_trap, do_boot_nmi_trap, 0
