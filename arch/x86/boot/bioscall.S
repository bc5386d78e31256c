/*
 * intcall(int_no %al, const biosregs *ireg %edx, biosregs *oreg %ecx): load every register
 * from ireg, raise the BIOS interrupt, and store every register into oreg (when not null).
 */
	.code16
	.section ".inittext", "ax"
	.globl	intcall
	.type	intcall, @function
intcall:
	/* The interrupt number is patched into the INT instruction below. */
	cmpb	%al, 3f
	je	1f
	movb	%al, 3f
	jmp	1f				/* flush the prefetch queue after self-modification */
1:
	pushfl
	pushw	%fs
	pushw	%gs
	pushal

	/* Copy the input frame onto the stack. */
	subw	$44, %sp
	movw	%dx, %si
	movw	%sp, %di
	movw	$11, %cx
	rep	movsl

	/* Load the whole state from it. */
	popal
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popfl

	.byte	0xcd				/* INT imm8 */
3:	.byte	0

	/* Save the whole state. */
	pushfl
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	pushal

	/* Back to the C environment: DS = ES = CS, clean %esp, forward string ops. */
	cld
	movzwl	%sp, %esp
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es

	/* Copy the output frame out: the third argument is the saved %ecx of our entry. */
	movw	68(%esp), %di
	andw	%di, %di
	jz	4f
	movw	%sp, %si
	movw	$11, %cx
	rep	movsl
4:	addw	$44, %sp

	popal
	popw	%gs
	popw	%fs
	popfl
	retl
	.size	intcall, . - intcall
