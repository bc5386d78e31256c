/*
 * Protected-mode part of the boot image, position independent: the 32-bit entry at offset 0,
 * the 64-bit entry at 0x200, the XZ payload at 0x2c4, then the code that moves the image to the
 * end of the init_size area and calls the decompressor.
 *
 * Everything here addresses the image relative to where it runs: in 32-bit code through a base
 * register and rva(), in 64-bit code RIP-relative; sizes are rva() differences, which the
 * assembler turns into PC-relative fix-ups, so the part carries no load-time relocation.
 */
#include "boot_consts.h"
#include "output_addr.h"
#include "piggy.h"

#define rva(X) ((X) - startup_32)

	.section ".head.text", "ax"

/* ------------------------------------------------------------------------------------------ */
	.code32
	.globl	startup_32
	.type	startup_32, @function
startup_32:
	cld
	cli

	/* boot_params.scratch is a 4-byte stack for the one call that tells where we run. */
	leal	(BP_scratch + 4)(%esi), %esp
	call	1f
1:	popl	%ebp
	subl	$rva(1b), %ebp

	/* Our own GDT; its descriptor sits in the first (null) slot. */
	leal	rva(gdt)(%ebp), %eax
	movl	%eax, 2(%eax)
	lgdt	(%eax)

	movl	$__KERNEL_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%eax, %ss

	leal	rva(boot_stack_end)(%ebp), %esp

	pushl	$__KERNEL32_CS
	leal	rva(1f)(%ebp), %eax
	pushl	%eax
	lretl
1:
	/* No console exists yet: a processor that cannot run the kernel just stops. */
	call	verify_cpu
	testl	%eax, %eax
	jnz	.Lno_longmode

	/* %ebx: where the image will move, at the end of the init_size area. */
	movl	%ebp, %ebx
	movl	BP_kernel_alignment(%esi), %eax
	CALC_OUTPUT_ADDR %ebx, %eax
	addl	BP_init_size(%esi), %ebx
	subl	$rva(_end), %ebx

	movl	%cr4, %eax
	orl	$X86_CR4_PAE, %eax
	movl	%eax, %cr4

	/* Identity map of the first 4 GiB with 2 MiB pages, in the target's page-table pool. */
	leal	rva(pgtable)(%ebx), %edi
	xorl	%eax, %eax
	movl	$(BOOT_INIT_PGT_SIZE / 4), %ecx
	rep	stosl

	leal	rva(pgtable)(%ebx), %edi		/* level 4 */
	leal	0x1007(%edi), %eax
	movl	%eax, 0(%edi)

	leal	rva(pgtable + 0x1000)(%ebx), %edi	/* level 3: four entries */
	leal	0x1007(%edi), %eax
	movl	$4, %ecx
1:	movl	%eax, 0(%edi)
	addl	$0x1000, %eax
	addl	$8, %edi
	decl	%ecx
	jnz	1b

	leal	rva(pgtable + 0x2000)(%ebx), %edi	/* level 2: 2048 large pages */
	movl	$0x183, %eax
	movl	$2048, %ecx
1:	movl	%eax, 0(%edi)
	addl	$0x200000, %eax
	addl	$8, %edi
	decl	%ecx
	jnz	1b

	leal	rva(pgtable)(%ebx), %eax
	movl	%eax, %cr3

	movl	$MSR_EFER, %ecx
	rdmsr
	btsl	$_EFER_LME, %eax
	wrmsr

	xorl	%eax, %eax
	lldt	%ax
	movl	$__BOOT_TSS, %eax
	ltr	%ax

	/* Paging on: into 64-bit mode at startup_64. */
	pushl	$__KERNEL_CS
	leal	rva(startup_64)(%ebp), %eax
	pushl	%eax
	movl	$X86_CR0_STATE, %eax
	movl	%eax, %cr0
	lret

.Lno_longmode:
	hlt
	jmp	.Lno_longmode

/* ------------------------------------------------------------------------------------------ */
	.code64
	.org	0x200
	.globl	startup_64
	.type	startup_64, @function
startup_64:
	cld
	cli
	xorl	%eax, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss
	movl	%eax, %fs
	movl	%eax, %gs
	jmp	.Lstartup_64_cont

/* ------------------------------------------------------------------------------------------ */
	.org	0x2c4
	.globl	input_data
input_data:
	.incbin	Z_PAYLOAD_FILE
	.globl	input_data_end
input_data_end:

/* ------------------------------------------------------------------------------------------ */
.Lstartup_64_cont:
	/* %rbp: output address; %rbx: where the image moves (end of the init_size area). */
	leaq	startup_32(%rip), %rbp
	movl	BP_kernel_alignment(%rsi), %eax
	CALC_OUTPUT_ADDR %rbp, %rax
	movl	BP_init_size(%rsi), %ebx
	subq	$rva(_end), %rbx
	addq	%rbp, %rbx

	leaq	rva(boot_stack_end)(%rbx), %rsp

	leaq	gdt64(%rip), %rax
	leaq	gdt(%rip), %rdx
	movq	%rdx, 2(%rax)
	lgdt	(%rax)

	pushq	$__KERNEL_CS
	leaq	.Lon_kernel_cs(%rip), %rax
	pushq	%rax
	lretq
.Lon_kernel_cs:
	movq	%rsi, %r15			/* boot_params, kept to the end */

	call	load_stage1_idt

	movq	%cr4, %rax
	andl	$(X86_CR4_PAE | X86_CR4_MCE | X86_CR4_LA57), %eax
	movq	%rax, %cr4

	movq	%r15, %rdi
	leaq	rva(top_pgtable)(%rbx), %rsi
	call	configure_5level_paging

	pushq	$0
	popfq

	/* Move everything but the zeroed area, last quad-word first: the target lies above. */
	leaq	(_edata - 8)(%rip), %rsi
	leaq	rva(_edata - 8)(%rbx), %rdi
	movl	$rva(_edata), %ecx
	shrl	$3, %ecx
	std
	rep	movsq
	cld

	leaq	rva(gdt64)(%rbx), %rax
	leaq	rva(gdt)(%rbx), %rdx
	movq	%rdx, 2(%rax)
	lgdt	(%rax)

	leaq	rva(.Lrelocated)(%rbx), %rax
	jmp	*%rax

/* ------------------------------------------------------------------------------------------ */
.Lrelocated:
	/* Clear the zeroed area (the page-table pool lies beyond it: it may be in use). */
	xorl	%eax, %eax
	leaq	_bss(%rip), %rdi
	leaq	_ebss(%rip), %rcx
	subq	%rdi, %rcx
	shrq	$3, %rcx
	rep	stosq

	call	load_stage2_idt

	movq	%r15, %rdi
	call	initialize_identity_maps

	movq	%r15, %rdi
	movq	%rbp, %rsi
	call	extract_kernel

	/* Into the kernel: boot_params in %rsi, interrupts off. */
	movq	%r15, %rsi
	jmp	*%rax

/* ------------------------------------------------------------------------------------------ */
	.data
	.balign	8
gdt64:
	.word	gdt_end - gdt - 1
	.quad	0
	.balign	8
gdt:
	.word	gdt_end - gdt - 1
	.long	0
	.word	0
	.quad	0x00cf9a000000ffff		/* __KERNEL32_CS */
	.quad	0x00af9a000000ffff		/* __KERNEL_CS */
	.quad	0x00cf92000000ffff		/* __KERNEL_DS */
	.quad	0x0080890000000000		/* __BOOT_TSS */
	.quad	0x0000000000000000		/* __BOOT_TSS, high half */
gdt_end:

	.bss
	.balign	16
boot_stack:
	.fill	BOOT_STACK_SIZE, 1, 0
	.globl	boot_stack_end
boot_stack_end:

	/* Not cleared with the zeroed area: the 32-bit entry's tables live here when we get there. */
	.section ".pgtable", "aw", @nobits
	.balign	4096
	.globl	pgtable
pgtable:
	.fill	BOOT_PGT_SIZE, 1, 0
	.globl	top_pgtable
top_pgtable:
	.fill	4096, 1, 0
