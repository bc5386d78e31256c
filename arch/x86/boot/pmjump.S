/*
 * protected_mode_jump(entrypoint %eax, bootparams %edx): switch CR0.PE on and jump to the
 * 32-bit entry with ESI = the linear address of boot_params and flat segments.
 */
#define __BOOT_CS	0x10
#define __BOOT_DS	0x18
#define __BOOT_TSS	0x20

	.code16
	.text
	.globl	protected_mode_jump
	.type	protected_mode_jump, @function
protected_mode_jump:
	movl	%edx, %esi			/* boot_params */

	xorl	%ebx, %ebx
	movw	%cs, %bx
	shll	$4, %ebx
	addl	%ebx, 2f			/* make the far jump target linear */
	jmp	1f				/* flush the prefetch queue */
1:
	movw	$__BOOT_DS, %cx
	movw	$__BOOT_TSS, %di

	movl	%cr0, %edx
	orb	$1, %dl				/* PE */
	movl	%edx, %cr0

	/* ljmpl $__BOOT_CS, $in_pm32 (offset patched above) */
	.byte	0x66, 0xea
2:	.long	.Lin_pm32
	.word	__BOOT_CS
	.size	protected_mode_jump, . - protected_mode_jump

	.code32
	.section ".text32", "ax"
.Lin_pm32:
	movl	%ecx, %ds
	movl	%ecx, %es
	movl	%ecx, %fs
	movl	%ecx, %gs
	movl	%ecx, %ss
	addl	%ebx, %esp			/* the stack pointer becomes linear too */

	ltr	%di				/* a valid task register for hypervisors that want one */

	xorl	%ecx, %ecx
	xorl	%edx, %edx
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%edi, %edi

	lldt	%cx

	jmpl	*%eax
