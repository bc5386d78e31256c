/* Constants of the protected-mode part shared by its assembly and C++ code. */
#pragma once

#define LOAD_PHYSICAL_ADDR	0x1000000	/* the kernel's link-time physical address */
#ifndef KERNEL_IMAGE_SIZE		/* the kernel's page headers give the same size */
#define KERNEL_IMAGE_SIZE	0x20000000	/* the kernel's virtual mapping area */
#endif
#define MIN_KERNEL_ALIGN	0x200000	/* output area alignment: 2 MiB */
/* The last four bytes of the file image ("ZEND"; vmzorvo.lds places it, build_image checks it). */
#define BOOT_IMAGE_END_SIG	0x444e455a

#define BOOT_HEAP_SIZE		0x10000
#define BOOT_STACK_SIZE		0x4000
#define BOOT_PGT_SIZE		0x20000		/* page-table pool: 32 pages */
#define BOOT_INIT_PGT_SIZE	0x6000		/* the 4 GiB map built by the 32-bit entry */

/* Selectors of the image's GDT */
#define __KERNEL32_CS		0x08
#define __KERNEL_CS		0x10
#define __KERNEL_DS		0x18
#define __BOOT_TSS		0x20

/* boot_params offsets read by the assembly (checked against the structure in misc.cpp) */
#define BP_scratch		0x1e4
#define BP_kernel_alignment	0x230
#define BP_init_size		0x260

#define X86_CR0_STATE		0x80050033	/* PG AM WP NE ET MP PE */
#define X86_CR4_PAE		0x00000020
#define X86_CR4_MCE		0x00000040
#define X86_CR4_LA57		0x00001000
#define MSR_EFER		0xc0000080
#define _EFER_LME		8

#define TRAMPOLINE_32BIT_SIZE	0x2000		/* two pages below 1 MiB */
#define TRAMPOLINE_32BIT_CODE_OFFSET 0x1000
