/*
 * Entries of the decompressor's interrupt table: save every general register, pass the saved
 * frame and the error code to the C++ handler, restore and return.
 */
	.code64
	.text

.macro EXCEPTION_HANDLER name:req, handler:req, has_error_code:req
	.globl	\name
	.type	\name, @function
\name:
	.if \has_error_code == 0
	pushq	$0
	.endif
	pushq	%rdi
	pushq	%rsi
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

	movq	%rsp, %rdi			/* struct boot_regs * */
	movq	15*8(%rsp), %rsi		/* error code */
	subq	$8, %rsp			/* 16-byte alignment at the call */
	cld
	call	\handler
	addq	$8, %rsp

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
	addq	$8, %rsp			/* the error code */
	iretq
	.size	\name, . - \name
.endm

EXCEPTION_HANDLER boot_page_fault, do_boot_page_fault, 1
EXCEPTION_HANDLER boot_nmi_trap, do_boot_nmi_trap, 0
