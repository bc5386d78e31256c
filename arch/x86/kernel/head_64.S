/*
 * The kernel's 64-bit entry. The boot image jumps here at the physical load address, on identity
 * page tables of its own, with the physical address of boot_params in %rsi and interrupts off.
 * Until the jump to common_startup_64 every reference is RIP-relative: the image is not yet
 * reachable at its link address.
 */
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/processor-flags.h>
#include <asm/msr-index.h>
#include <asm/segment.h>
#include "../entry/calling.h"

	.section .head.text, "ax"
	.code64

	.globl startup_64
	.type startup_64, @function
startup_64:
	cld
	cli
	movq	%rsi, %r15			/* boot_params, kept for start-up */

	/* The initial task's stack, at its physical address for now. */
	leaq	(init_thread_union + THREAD_SIZE - 16)(%rip), %rsp

	/* Start-up descriptor table, data segments, empty IDT, then reload CS. */
	leaq	startup_gdt(%rip), %rax
	subq	$16, %rsp
	movw	$(GDT_ENTRIES * 8 - 1), (%rsp)
	movq	%rax, 2(%rsp)
	lgdt	(%rsp)
	movw	$0, (%rsp)
	movq	$0, 2(%rsp)
	lidt	(%rsp)
	addq	$16, %rsp
	movl	$__KERNEL_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss
	pushq	$__KERNEL_CS
	leaq	1f(%rip), %rax
	pushq	%rax
	lretq
1:
	/* GS base at the initial image of the per-CPU section (stack-protector canary at offset 40). */
	leaq	__per_cpu_load(%rip), %rax
	movq	%rax, %rdx
	shrq	$32, %rdx
	movl	$MSR_GS_BASE, %ecx
	wrmsr

	call	verify_cpu			/* the boot image already checked long mode */

	leaq	_text(%rip), %rdi
	movq	%r15, %rsi
	call	__startup_64

	leaq	early_top_table(%rip), %rcx
	addq	%rcx, %rax
	movq	%rax, %cr3

	movabsq	$common_startup_64, %rax
	jmp	*%rax
	.size startup_64, . - startup_64

/* Secondary processors arrive here from the real-mode trampoline, in long mode. */
	.globl secondary_startup_64
secondary_startup_64:
	call	verify_cpu
	.globl secondary_startup_64_no_verify
secondary_startup_64_no_verify:
	movq	init_top_table_phys(%rip), %rax
	addq	phys_base(%rip), %rax
	movq	%rax, %cr3
	xorl	%r15d, %r15d
	movabsq	$common_startup_64, %rax
	jmp	*%rax

/* Shared tail, at the kernel's virtual addresses from here on. */
	.text
	.globl common_startup_64
	.type common_startup_64, @function
common_startup_64:
	/* CR4: keep PAE, LA57 and MCE, set PSE; then PGE, which also flushes global entries. */
	movq	%cr4, %rcx
	andl	$(X86_CR4_PAE | X86_CR4_LA57 | X86_CR4_MCE), %ecx
	orl	$X86_CR4_PSE, %ecx
	movq	%rcx, %cr4
	orl	$X86_CR4_PGE, %ecx
	movq	%rcx, %cr4

	/* Which CPU is this? */
	movl	startup_control(%rip), %eax
	testl	$0x80000000, %eax
	jnz	.Lapic_lookup
	andl	$0xffffff, %eax
	jmp	.Lcpu_known
.Lapic_lookup:
	/* Looking the CPU up by its APIC ID comes with the APIC code; park the processor. */
	movq	trampoline_lock_ptr(%rip), %rcx
	testq	%rcx, %rcx
	jz	2f
	movl	$0, (%rcx)
2:	cli
	hlt
	jmp	2b
.Lcpu_known:
	movl	%eax, %ebx
	leaq	__per_cpu_offset(%rip), %rcx
	movq	(%rcx, %rbx, 8), %r14		/* this CPU's per-CPU offset */
	leaq	initial_stack(%rip), %rcx
	movq	(%rcx, %rbx, 8), %rsp
	movq	trampoline_lock_ptr(%rip), %rcx
	testq	%rcx, %rcx
	jz	3f
	movl	$0, (%rcx)
3:
	/* This CPU's own descriptor table. */
	leaq	gdt_page(%rip), %rax		/* one table until per-CPU areas exist */
	subq	$16, %rsp
	movw	$(GDT_ENTRIES * 8 - 1), (%rsp)
	movq	%rax, 2(%rsp)
	lgdt	(%rsp)
	addq	$16, %rsp
	xorl	%eax, %eax
	movl	%eax, %ds
	movl	%eax, %ss
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs
	movq	%r14, %rax
	movq	%r14, %rdx
	shrq	$32, %rdx
	movl	$MSR_GS_BASE, %ecx
	wrmsr

	call	early_setup_idt

	/* EFER: system calls, and no-execute when the processor has it. */
	movl	$0x80000001, %eax
	cpuid
	movl	%edx, %edi
	movl	$MSR_EFER, %ecx
	rdmsr
	movl	%eax, %esi
	btsl	$_EFER_SCE, %eax
	btl	$20, %edi
	jnc	4f
	btsl	$_EFER_NX, %eax
	btsq	$_PAGE_BIT_NX, early_large_page_flags(%rip)
4:	cmpl	%eax, %esi
	je	5f
	wrmsr
5:
	movl	$CR0_STATE, %eax
	movq	%rax, %cr0
	pushq	$0
	popfq

	movq	%r15, %rdi			/* boot_params (0 on secondary processors) */
	pushq	$0				/* an end for stack traces */
	movq	startup_target(%rip), %rax
	jmp	*%rax
	.size common_startup_64, . - common_startup_64

/* Loads the bring-up interrupt table: present but empty until the early handlers go in. */
	.globl early_setup_idt
early_setup_idt:
	subq	$16, %rsp
	movw	$(NUM_EXCEPTION_VECTORS * 16 - 1), (%rsp)
	leaq	bringup_idt_table(%rip), %rax
	movq	%rax, 2(%rsp)
	lidt	(%rsp)
	addq	$16, %rsp
	ret

/*
 * Early exception stubs: each pushes a dummy error code when the CPU does not, then the vector,
 * and jumps to the common handler. Each stub is EARLY_IDT_HANDLER_SIZE bytes long.
 */
	.globl early_idt_handler_array
	.balign 16
early_idt_handler_array:
	i = 0
	.rept NUM_EXCEPTION_VECTORS
	.if ((EXCEPTION_ERRCODE_MASK >> i) & 1) == 0
	pushq	$0
	.endif
	pushq	$i
	jmp	early_idt_handler_common
	i = i + 1
	.fill early_idt_handler_array + i * EARLY_IDT_HANDLER_SIZE - ., 1, 0xcc
	.endr

/*
 * Saves a pt_regs frame and calls do_early_exception. The vector travels in the slot of %rdi: the
 * saving macro's save_ret form swaps it out for %rdi and leaves it on top of the frame.
 */
early_idt_handler_common:
	incl	early_recursion_flag(%rip)
	PUSH_REGS save_ret=1
	popq	%rsi				/* vector */
	movq	%rsp, %rdi			/* struct pt_regs * */
	call	do_early_exception
	POP_REGS
	decl	early_recursion_flag(%rip)
	addq	$8, %rsp			/* the error code */
	iretq

/* ------------------------------------------------------------------------------------------- */
	.data
	.globl early_recursion_flag
	.balign 4
early_recursion_flag:
	.long 0

	.globl startup_control
startup_control:
	.long 0
	.balign 8
	.globl startup_target
startup_target:
	.quad x86_64_start_kernel
	.globl trampoline_lock_ptr
trampoline_lock_ptr:
	.quad 0
	.globl early_large_page_flags
early_large_page_flags:
	.quad __PAGE_KERNEL_LARGE_NOGLOBAL
init_top_table_phys:
	.quad init_top_table - __START_KERNEL_map

/* Start-up descriptor table: flat 64-bit code at 0x10, data at 0x18. */
	.balign 16
startup_gdt:
	.quad 0
	.quad 0x00cf9b000000ffff		/* 0x08: 32-bit code */
	.quad 0x00af9b000000ffff		/* 0x10: 64-bit code */
	.quad 0x00cf93000000ffff		/* 0x18: data */
	.fill GDT_ENTRIES - 4, 8, 0

	.section .data..page_aligned, "aw"
	.balign PAGE_SIZE
/* The initial task's stack. */
	.globl init_thread_union
init_thread_union:
	.fill THREAD_SIZE, 1, 0

/* Early top-level table: only the kernel mapping (entry 511) is static. */
	.globl early_top_table
early_top_table:
	.fill 511, 8, 0
	.quad level3_kernel_pgt - __START_KERNEL_map + _KERNPG_TABLE

	.globl level3_kernel_pgt
level3_kernel_pgt:
	.fill 510, 8, 0
	.quad level2_kernel_pgt - __START_KERNEL_map + _KERNPG_TABLE
	.quad level2_fixmap_pgt - __START_KERNEL_map + _KERNPG_TABLE

/* The kernel image map: 512 MiB from physical 0 in 2 MiB pages; trimmed to the image at start-up. */
	.globl level2_kernel_pgt
level2_kernel_pgt:
	i = 0
	.rept KERNEL_IMAGE_SIZE / PMD_SIZE
	.quad i * PMD_SIZE + __PAGE_KERNEL_LARGE_EXEC
	i = i + 1
	.endr
	.fill 512 - KERNEL_IMAGE_SIZE / PMD_SIZE, 8, 0

	.globl level2_fixmap_pgt
level2_fixmap_pgt:
	.fill 506, 8, 0
	.quad level1_fixmap_pgt - __START_KERNEL_map + _KERNPG_TABLE
	.quad level1_fixmap_pgt + PAGE_SIZE - __START_KERNEL_map + _KERNPG_TABLE
	.fill 4, 8, 0

	.globl level1_fixmap_pgt
level1_fixmap_pgt:
	.fill 2 * 512, 8, 0

/* Bring-up interrupt table: empty gates. */
	.globl bringup_idt_table
bringup_idt_table:
	.fill NUM_EXCEPTION_VECTORS * 2, 8, 0

	.section .bss..page_aligned, "aw", @nobits
	/* With page-table isolation the user copy sits in the second page of an aligned pair. */
	.balign 2 * PAGE_SIZE
	.globl init_top_table
init_top_table:
	.skip 2 * PAGE_SIZE
	.globl early_dynamic_tables
early_dynamic_tables:
	.skip 64 * PAGE_SIZE
