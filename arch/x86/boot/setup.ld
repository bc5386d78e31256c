/* The real-mode setup code: one flat 0x4000-byte block, addressed from the setup segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
	. = 0;
	.header : { KEEP(*(.header)) }
	ASSERT(hdr == 0x1f1, "setup header not at 0x1f1")
	ASSERT(_start == 0x200, "setup entry not at 0x200")

	.inittext : { *(.inittext) }
	.text : { *(.text .text.*) }
	.text32 : { *(.text32) }

	. = ALIGN(16);
	.rodata : { *(.rodata .rodata.*) }

	. = ALIGN(16);
	.data : { *(.data .data.*) }
	__data_end = .;

	/* The signature is the last word of the 31 setup sectors. */
	.signature 0x3ffc : { KEEP(*(.signature)) }
	ASSERT(__data_end <= 0x3ffc, "setup code too big")
	ASSERT(. == 0x4000, "setup block is not 0x4000 bytes")

	. = ALIGN(16);
	.bss (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
	}
	_end = .;
	ASSERT(_end + 0x400 <= 0x8000, "setup data and stack exceed the real-mode area")

	/DISCARD/ : { *(.note*) *(.comment) *(.eh_frame) *(.got*) *(.igot*) *(.rel*) }
}
