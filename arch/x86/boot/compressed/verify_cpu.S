/*
 * CPU check of the protected-mode entry (32-bit code): returns 0 in %eax when the processor can
 * run the kernel, 1 otherwise. Unhides execute-disable on Intel and SSE on AMD on the way.
 */
#define REQ_LEAF1_EDX	0x01008161	/* fpu msr pae cx8 cmov fxsr; SSE is checked last */
#define SSE_BITS	0x06000000	/* sse sse2 */

	.code32
	.text
	.globl	verify_cpu
	.type	verify_cpu, @function
verify_cpu:
	pushl	%ebx
	pushl	%edi
	pushfl
	pushl	$0
	popfl

	xorl	%eax, %eax
	cpuid
	cmpl	$1, %eax
	jb	.Lbad

	/* %edi: 1 for Intel, 2 for AMD, 0 otherwise */
	xorl	%edi, %edi
	cmpl	$0x756e6547, %ebx		/* "GenuineIntel" */
	jne	1f
	cmpl	$0x49656e69, %edx
	jne	1f
	cmpl	$0x6c65746e, %ecx
	jne	1f
	movl	$1, %edi
	jmp	2f
1:	cmpl	$0x68747541, %ebx		/* "AuthenticAMD" */
	jne	2f
	cmpl	$0x69746e65, %edx
	jne	2f
	cmpl	$0x444d4163, %ecx
	jne	2f
	movl	$2, %edi
2:
	/* Intel family 6 model >= 0x0d, or a later family: clear the execute-disable hiding bit. */
	cmpl	$1, %edi
	jne	3f
	movl	$1, %eax
	cpuid
	movl	%eax, %ecx
	shrl	$8, %ecx
	andl	$0xf, %ecx
	cmpl	$6, %ecx
	jb	3f
	ja	4f
	movl	%eax, %ecx
	shrl	$4, %ecx
	andl	$0xf, %ecx
	movl	%eax, %edx
	shrl	$12, %edx
	andl	$0xf0, %edx
	orl	%edx, %ecx
	cmpl	$0x0d, %ecx
	jb	3f
4:	movl	$0x1a0, %ecx
	rdmsr
	btrl	$2, %edx			/* bit 34 */
	jnc	3f
	wrmsr
3:
	movl	$1, %eax
	cpuid
	andl	$REQ_LEAF1_EDX, %edx
	cmpl	$REQ_LEAF1_EDX, %edx
	jne	.Lbad

	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lbad
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx			/* long mode */
	jnc	.Lbad

.Lsse_test:
	movl	$1, %eax
	cpuid
	andl	$SSE_BITS, %edx
	cmpl	$SSE_BITS, %edx
	je	.Lgood
	cmpl	$2, %edi
	jne	.Lbad
	/* AMD with SSE switched off: clear the disable bit once and look again. */
	movl	$0xc0010015, %ecx
	rdmsr
	btrl	$15, %eax
	wrmsr
	xorl	%edi, %edi
	jmp	.Lsse_test

.Lbad:
	movl	$1, %eax
	jmp	5f
.Lgood:
	xorl	%eax, %eax
5:	popfl
	popl	%edi
	popl	%ebx
	ret
	.size	verify_cpu, . - verify_cpu
