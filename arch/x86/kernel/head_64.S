/* Placeholder entry until the real 64-bit entry lands: prints "Z" on COM1 and halts. */
	.section .head.text, "ax"
	.code64
	.globl startup_64
startup_64:
	movw $0x3f8, %dx
	movb $'Z', %al
	outb %al, %dx
1:	hlt
	jmp 1b
