/*
 * First 0x4000 bytes of the boot image: the MS-DOS and PE/COFF headers an EFI loader reads, the
 * setup header a boot loader reads and fills, and the entry of the real-mode setup code.
 *
 * Fields marked "image tool" depend on the protected-mode part and are written by
 * tools/build_image after linking.
 */
#include <uapi/asm/bootparam.h>
#include "boot.h"

#define SETUP_SECTS	31
#define PE_SETUP_SIZE	0x3000

	.code16
	.section ".header", "ax"

	.globl	_text
_text:
	/* MS-DOS stub header */
	.byte	'M', 'Z'
	.org	0x38
	.long	0x818223cd			/* marks the image to loaders that know it */
	.org	0x3c
	.long	pe_header			/* offset of the PE header */

pe_header:
	.ascii	"PE"
	.word	0

	/* COFF file header */
	.word	0x8664				/* Machine: x86-64 */
	.word	3				/* NumberOfSections */
	.long	0				/* TimeDateStamp */
	.long	0				/* PointerToSymbolTable */
	.long	1				/* NumberOfSymbols */
	.word	section_table - optional_header	/* SizeOfOptionalHeader */
	.word	0x206				/* executable, line numbers and debug info stripped */

optional_header:
	.word	0x20b				/* PE32+ */
	.byte	0x02, 0x14			/* linker version */
	.long	0				/* SizeOfCode (image tool) */
	.long	0				/* SizeOfInitializedData (image tool) */
	.long	0				/* SizeOfUninitializedData */
	.long	0				/* AddressOfEntryPoint (image tool) */
	.long	0x4000				/* BaseOfCode */
	.quad	0				/* ImageBase */
	.long	0x1000				/* SectionAlignment */
	.long	0x200				/* FileAlignment */
	.word	0, 0				/* operating-system version */
	.word	3, 0				/* image version */
	.word	0, 0				/* subsystem version */
	.long	0				/* Win32VersionValue */
	.long	0				/* SizeOfImage (image tool) */
	.long	0x1000				/* SizeOfHeaders */
	.long	0				/* CheckSum */
	.word	10				/* Subsystem: EFI application */
	.word	0x100				/* DllCharacteristics: NX compatible */
	.quad	0, 0, 0, 0			/* stack and heap reserve and commit */
	.long	0				/* LoaderFlags */
	.long	6				/* NumberOfRvaAndSizes */
	.quad	0, 0, 0, 0, 0, 0		/* no imports, relocations or certificates */

section_table:
	.ascii	".setup\0\0"
	.long	PE_SETUP_SIZE			/* VirtualSize */
	.long	0x1000				/* VirtualAddress */
	.long	PE_SETUP_SIZE			/* SizeOfRawData */
	.long	0x1000				/* PointerToRawData */
	.long	0, 0
	.word	0, 0
	.long	0x42000040			/* initialised data, discardable, readable */

	.ascii	".text\0\0\0"
	.long	0				/* VirtualSize (image tool) */
	.long	0x4000				/* VirtualAddress */
	.long	0				/* SizeOfRawData (image tool) */
	.long	0x4000				/* PointerToRawData */
	.long	0, 0
	.word	0, 0
	.long	0x60000020			/* code, executable, readable */

	.ascii	".data\0\0\0"
	.long	0				/* VirtualSize (image tool) */
	.long	0				/* VirtualAddress (image tool) */
	.long	0				/* SizeOfRawData (image tool) */
	.long	0				/* PointerToRawData (image tool) */
	.long	0, 0
	.word	0, 0
	.long	0xc0000040			/* initialised data, readable, writable */
section_table_end:
	.fill	0x1f1 - (section_table_end - _text), 1, 0xff

	/* The setup header: 123 bytes at 0x1f1. */
	.globl	hdr
hdr:
	.byte	SETUP_SECTS			/* setup_sects */
	.word	1				/* root_flags */
	.long	0				/* syssize (image tool) */
	.word	0				/* ram_size */
	.word	0xffff				/* vid_mode: normal text mode */
	.word	0				/* root_dev */
	.word	BOOT_FLAG_MAGIC			/* boot_flag */

	.globl	_start
_start:
	/* jump: a two-byte short jump over the rest of the header */
	.byte	0xeb
	.byte	start_of_setup - 1f
1:
	.long	BOOT_HDR_MAGIC			/* header: "HdrS" */
	.word	BOOT_PROTOCOL_VERSION		/* version */
	.long	0				/* realmode_swtch */
	.word	0x1000				/* start_sys_seg */
	.word	kernel_version - 0x200		/* kernel_version */
	.byte	0				/* type_of_loader */
	.byte	LOADED_HIGH			/* loadflags */
	.word	0x8000				/* setup_move_size */
	.long	0x100000			/* code32_start */
	.long	0				/* ramdisk_image */
	.long	0				/* ramdisk_size */
	.long	0				/* bootsect_kludge */
	.word	_end + STACK_SIZE - 0x200	/* heap_end_ptr */
	.byte	0				/* ext_loader_ver */
	.byte	0				/* ext_loader_type */
	.long	0				/* cmd_line_ptr */
	.long	0x7fffffff			/* initrd_addr_max */
	.long	0x1000000			/* kernel_alignment: 16 MiB */
	.byte	1				/* relocatable_kernel */
	.byte	21				/* min_alignment: 2 MiB */
	.word	XLF_KERNEL_64 | XLF_CAN_BE_LOADED_ABOVE_4G | XLF_EFI_HANDOVER_64 | XLF_EFI_KEXEC | XLF_5LEVEL
	.long	2047				/* cmdline_size */
	.long	0				/* hardware_subarch */
	.quad	0				/* hardware_subarch_data */
	.long	0				/* payload_offset (image tool) */
	.long	0				/* payload_length (image tool) */
	.quad	0				/* setup_data */
	.quad	0x1000000			/* pref_address: 16 MiB */
	.long	0				/* init_size (image tool) */
	.long	0				/* handover_offset (image tool) */
	.long	0				/* kernel_info_offset (image tool) */

	/* Offset 0x26c: the real-mode entry proper. DS is the setup segment. */
start_of_setup:
	movw	%ds, %ax
	movw	%ax, %es
	cld

	/*
	 * A loader whose SS differs from DS left us a stack we cannot use: make one above the heap
	 * (or above our own data when the loader gives no heap). Either way clear the high half of
	 * %esp, which the compiled code uses for addressing.
	 */
	movw	%ss, %dx
	cmpw	%ax, %dx
	movw	%sp, %dx
	je	2f

	movw	$_end, %dx
	testb	$CAN_USE_HEAP, loadflags_byte
	jz	1f
	movw	heap_end_ptr_word, %dx
1:	addw	$STACK_SIZE, %dx
	jnc	3f
	xorw	%dx, %dx			/* overflowed 16 bits: top of the segment */
3:	andw	$~3, %dx
	jnz	2f
	movw	$0xfffc, %dx
2:	movw	%ax, %ss
	movzwl	%dx, %esp
	sti

	/* Make CS equal DS (some loaders enter with CS = DS + 0x20 and IP 0). */
	pushw	%ds
	pushw	$6f
	lretw
6:
	/* Loaded enough sectors? The signature is the last word of the setup code. */
	cmpl	$BOOT_SETUP_SIG, setup_sig
	jne	setup_bad

	/* Clear our zeroed data. */
	movw	$__bss_start, %di
	movw	$_end + 3, %cx
	xorl	%eax, %eax
	subw	%di, %cx
	shrw	$2, %cx
	rep	stosl

	calll	setup_main
	jmp	die_halt

setup_bad:
	movw	$setup_sig_msg, %si
1:	lodsb
	testb	%al, %al
	jz	die_halt
	movb	$0x0e, %ah
	movw	$7, %bx
	int	$0x10
	jmp	1b

	.globl	die_halt
die_halt:
	hlt
	jmp	die_halt

setup_sig_msg:
	.asciz	"No setup signature found...\n"

	/* Fields of the header read by the entry code before any C runs. */
	.set	loadflags_byte, hdr + (0x211 - 0x1f1)
	.set	heap_end_ptr_word, hdr + (0x224 - 0x1f1)

	/* The setup signature, the last bytes of the setup code. */
	.section ".signature", "a"
	.globl	setup_sig
setup_sig:
	.long	BOOT_SETUP_SIG
