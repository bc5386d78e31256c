/*
 * The protected-mode part of the boot image, linked at 0 as a position-independent executable.
 * Its file image ends with .data (padded to 0x200, its last four bytes the end signature); the
 * zeroed area and the page-table pool follow in memory only. The dynamic sections come last,
 * outside the image: they must be empty, which tools/build_image checks.
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(startup_64)

SECTIONS
{
	. = 0;
	.head.text : {
		_head = .;
		KEEP(*(.head.text))
	}
	ASSERT(startup_32 == 0, "32-bit entry not at offset 0")
	ASSERT(startup_64 == 0x200, "64-bit entry not at offset 0x200")
	ASSERT(input_data == 0x2c4, "payload not at offset 0x2c4")

	.text : {
		_text = .;
		*(.text .text.*)
		_etext = .;
	}
	.rodata : {
		_rodata = .;
		*(.rodata .rodata.*)
		_erodata = .;
	}
	.got : { *(.got) *(.igot.*) }
	.got.plt : { *(.got.plt) *(.igot.plt) }
	ASSERT(SIZEOF(.got) == 0, "the protected-mode part must not use a GOT")
	ASSERT(SIZEOF(.got.plt) == 0 || SIZEOF(.got.plt) == 0x18, "unexpected PLT entries")

	. = ALIGN(0x1000);
	.data : {
		_data = .;
		*(.data .data.*)
		*(.bss.efistub)
		/* The end signature (BOOT_IMAGE_END_SIG) closes the file image, which the setup
		 * code checks to tell a truncated image. */
		. = ALIGN(. + 4, 0x200) - 4;
		_image_end_sig = .;
		LONG(0x444e455a)
		_edata = .;
	}

	. = ALIGN(0x1000);
	.bss (NOLOAD) : {
		_bss = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(8);
		_ebss = .;
	}
	. = ALIGN(0x1000);
	.pgtable (NOLOAD) : {
		_pgtable = .;
		*(.pgtable)
		_epgtable = .;
	}
	. = ALIGN(0x1000);
	_end = .;

	.dynamic : { *(.dynamic) }
	.dynsym : { *(.dynsym) }
	.dynstr : { *(.dynstr) }
	.hash : { *(.hash) }
	.gnu.hash : { *(.gnu.hash) }
	.rela.dyn : { *(.rela.*) }
	.rel.dyn : { *(.rel.*) }
	.plt : { *(.plt) *(.plt.*) *(.iplt) }

	.comment 0 : { *(.comment) }
	.symtab 0 : { *(.symtab) }
	.strtab 0 : { *(.strtab) }
	.shstrtab 0 : { *(.shstrtab) }

	/DISCARD/ : {
		*(.eh_frame .eh_frame_hdr .note .note.* .interp)
		*(.init_array .fini_array .ctors .dtors)
	}
}
