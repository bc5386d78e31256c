/* Leaving real mode: mask interrupts, A20 on, flat GDT, then the 32-bit entry. */
#include "boot.h"

#define GDT_ENTRY(flags, base, limit)                                                              \
	((((base) & 0xff000000ULL) << (56 - 24)) | (((flags) & 0x0000f0ffULL) << 40) |             \
	 (((limit) & 0x000f0000ULL) << (48 - 16)) | (((base) & 0x00ffffffULL) << 16) |             \
	 (((limit) & 0x0000ffffULL)))

#define GDT_ENTRY_BOOT_CS	2
#define GDT_ENTRY_BOOT_DS	3
#define GDT_ENTRY_BOOT_TSS	4

extern "C" {

struct gdt_ptr {
	u16 len;
	u32 ptr;
} __attribute__((packed));

static void realmode_switch_hook(void)
{
	if (boot_params.hdr.realmode_swtch) {
		asm volatile("lcallw *%0" : : "m"(boot_params.hdr.realmode_swtch)
			     : "eax", "ebx", "ecx", "edx");
	} else {
		asm volatile("cli");
		outb(0x80, 0x70); /* NMI off */
		io_delay();
	}
}

static void reset_coprocessor(void)
{
	outb(0, 0xf0);
	io_delay();
	outb(0, 0xf1);
	io_delay();
}

static void mask_all_interrupts(void)
{
	outb(0xff, 0xa1);	/* all on the secondary controller */
	io_delay();
	outb(0xfb, 0x21);	/* all but the cascade on the primary */
	io_delay();
}

static u8 boot_tss[104] __attribute__((aligned(16)));

static void setup_gdt(void)
{
	static u64 boot_gdt[5] __attribute__((aligned(16)));
	static struct gdt_ptr gdt;

	boot_gdt[GDT_ENTRY_BOOT_CS] = GDT_ENTRY(0xc09b, 0, 0xfffff);
	boot_gdt[GDT_ENTRY_BOOT_DS] = GDT_ENTRY(0xc093, 0, 0xfffff);
	/* A 104-byte task segment: some virtual machines refuse to run without one. */
	boot_gdt[GDT_ENTRY_BOOT_TSS] =
		GDT_ENTRY(0x0089, ((u32)ds() << 4) + (u32)(size_t)boot_tss, sizeof(boot_tss) - 1);

	gdt.len = sizeof(boot_gdt) - 1;
	gdt.ptr = (u32)(size_t)&boot_gdt + ((u32)ds() << 4);

	asm volatile("lgdtl %0" : : "m"(gdt));
}

static void setup_idt(void)
{
	static const struct gdt_ptr null_idt = { 0, 0 };

	asm volatile("lidtl %0" : : "m"(null_idt));
}

void go_to_protected_mode(void)
{
	realmode_switch_hook();

	if (enable_a20()) {
		puts("A20 gate not responding, unable to boot...\n");
		die();
	}

	reset_coprocessor();
	mask_all_interrupts();

	setup_idt();
	setup_gdt();
	protected_mode_jump(boot_params.hdr.code32_start, (u32)(size_t)&boot_params + ((u32)ds() << 4));
}

}
