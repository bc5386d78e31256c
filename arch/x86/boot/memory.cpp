/* Memory detection through the BIOS: E820, then E801, then function 0x88. */
#include "boot.h"

#define SMAP	0x534d4150	/* ASCII "SMAP" */

extern "C" {

static void detect_memory_e820(void)
{
	int count = 0;
	struct biosregs ireg, oreg;
	struct boot_e820_entry *desc = boot_params.e820_table;
	static struct boot_e820_entry buf; /* static so it is zeroed */

	initregs(&ireg);
	ireg.ax = 0xe820;
	ireg.cx = sizeof(buf);
	ireg.edx = SMAP;
	ireg.di = (size_t)&buf;

	do {
		intcall(0x15, &ireg, &oreg);
		ireg.ebx = oreg.ebx; /* continuation value for the next call */

		/* Carry set or a reply without the signature ends the list. */
		if ((oreg.eflags & X86_EFLAGS_CF) || oreg.eax != SMAP)
			break;

		*desc++ = buf;
		count++;
	} while (ireg.ebx && count < E820_MAX_ENTRIES_ZEROPAGE);

	boot_params.e820_entries = count;
}

static void detect_memory_e801(void)
{
	struct biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ax = 0xe801;
	intcall(0x15, &ireg, &oreg);

	if (oreg.eflags & X86_EFLAGS_CF)
		return;

	/* Some BIOSes report the sizes in CX/DX instead of AX/BX. */
	if (oreg.cx || oreg.dx) {
		oreg.ax = oreg.cx;
		oreg.bx = oreg.dx;
	}
	if (oreg.ax > 15 * 1024)
		return; /* not possible: at most 15 MiB between 1 and 16 MiB */

	/* KiB between 1 and 16 MiB, then 64 KiB blocks above 16 MiB. */
	boot_params.alt_mem_k = (oreg.bx == 0) ? oreg.ax : ((u32)oreg.bx << 6) + oreg.ax;
}

static void detect_memory_88(void)
{
	struct biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x88;
	intcall(0x15, &ireg, &oreg);

	boot_params.screen_info.ext_mem_k = oreg.ax;
}

void detect_memory(void)
{
	detect_memory_e820();
	detect_memory_e801();
	detect_memory_88();
}

}
