/* Memory routines of the setup code (register arguments: %eax, %edx, %ecx). */
	.code16
	.text

	.globl	memcpy
	.type	memcpy, @function
memcpy:					/* memcpy(dst %eax, src %edx, len %ecx) */
	pushw	%si
	pushw	%di
	movw	%ax, %di
	movw	%dx, %si
	pushw	%cx
	shrw	$2, %cx
	rep	movsl
	popw	%cx
	andw	$3, %cx
	rep	movsb
	popw	%di
	popw	%si
	retl
	.size	memcpy, . - memcpy

	.globl	memset
	.type	memset, @function
memset:					/* memset(dst %eax, c %edx, len %ecx) */
	pushw	%di
	pushl	%eax
	movw	%ax, %di
	movzbl	%dl, %eax
	imull	$0x01010101, %eax
	pushw	%cx
	shrw	$2, %cx
	rep	stosl
	popw	%cx
	andw	$3, %cx
	rep	stosb
	popl	%eax				/* returns dst */
	popw	%di
	retl
	.size	memset, . - memset
