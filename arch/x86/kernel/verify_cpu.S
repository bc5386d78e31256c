/*
 * verify_cpu: is this processor usable in long mode? Returns 0 in %eax when it is, 1 when not.
 * Callable from 64-bit code; uses only RIP-free instructions so it runs at any address.
 */
#include <asm/msr-index.h>

#define REQUIRED_EDX_1 0x07008161	/* fpu msr pae cx8 cmov fxsr sse sse2 */
#define SSE_MASK ((1 << 25) | (1 << 26))

	.section .head.text, "ax"
	.code64
	.globl verify_cpu
	.type verify_cpu, @function
verify_cpu:
	pushq	%rbx
	pushq	%rcx
	pushq	%rdx
	pushq	%rsi
	pushfq
	pushq	$0
	popfq
	xorl	%esi, %esi			/* 1 when the vendor is AMD */

	xorl	%eax, %eax
	cpuid
	cmpl	$1, %eax
	jb	.Lno_longmode

	cmpl	$0x68747541, %ebx		/* "AuthenticAMD" */
	jne	.Lnot_amd
	cmpl	$0x69746e65, %edx
	jne	.Lnot_amd
	cmpl	$0x444d4163, %ecx
	jne	.Lnot_amd
	movl	$1, %esi
	jmp	.Lcheck_features
.Lnot_amd:
	cmpl	$0x756e6547, %ebx		/* "GenuineIntel" */
	jne	.Lcheck_features
	cmpl	$0x49656e69, %edx
	jne	.Lcheck_features
	cmpl	$0x6c65746e, %ecx
	jne	.Lcheck_features
	/* Family above 6, or family 6 model 0xd and later: unhide no-execute (MISC_ENABLE bit 34). */
	movl	$1, %eax
	cpuid
	movl	%eax, %ebx
	shrl	$8, %ebx
	andl	$0xf, %ebx
	cmpl	$6, %ebx
	jb	.Lcheck_features
	ja	.Lclear_xd
	movl	%eax, %ebx
	shrl	$4, %ebx
	andl	$0xf, %ebx			/* model */
	movl	%eax, %ecx
	shrl	$12, %ecx
	andl	$0xf0, %ecx			/* extended model << 4 */
	orl	%ecx, %ebx
	cmpl	$0xd, %ebx
	jb	.Lcheck_features
.Lclear_xd:
	movl	$MSR_IA32_MISC_ENABLE, %ecx
	rdmsr
	btrl	$(MSR_IA32_MISC_ENABLE_XD_DISABLE_BIT - 32), %edx
	jnc	.Lcheck_features
	wrmsr

.Lcheck_features:
	movl	$1, %eax
	cpuid
	andl	$REQUIRED_EDX_1, %edx
	cmpl	$REQUIRED_EDX_1, %edx
	jne	.Lmaybe_sse

	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lno_longmode
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx
	jnc	.Lno_longmode
	jmp	.Lverified

.Lmaybe_sse:
	/* Everything present but SSE/SSE2? On AMD they may be switched off: switch them on once. */
	movl	%edx, %eax
	orl	$SSE_MASK, %eax
	cmpl	$REQUIRED_EDX_1, %eax
	jne	.Lno_longmode
	testl	%esi, %esi
	jz	.Lno_longmode
	cmpl	$2, %esi
	je	.Lno_longmode
	movl	$2, %esi
	movl	$MSR_K7_HWCR, %ecx
	rdmsr
	btrl	$15, %eax
	wrmsr
	jmp	.Lcheck_features

.Lverified:
	xorl	%eax, %eax
	jmp	.Lout
.Lno_longmode:
	movl	$1, %eax
.Lout:
	popfq
	popq	%rsi
	popq	%rdx
	popq	%rcx
	popq	%rbx
	ret
	.size verify_cpu, . - verify_cpu
