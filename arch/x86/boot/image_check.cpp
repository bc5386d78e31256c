/*
 * Before leaving real mode: is the protected-mode part loaded whole, and does the memory map hold
 * the area it unpacks the kernel into? Either fault would otherwise show only as a reset (the
 * image jumps into missing code or builds its page tables in missing memory), with nothing said.
 */
#include "boot.h"
#include "compressed/boot_consts.h"

extern "C" {

/* A segment descriptor for the BIOS block move: 64 KiB, data, read/write, present. */
struct move_desc {
	u16 limit;
	u16 base_lo;
	u8 base_mid;
	u8 access;
	u8 flags;
	u8 base_hi;
} __attribute__((packed));

static void set_move_desc(struct move_desc *d, u32 base)
{
	d->limit = 0xffff;
	d->base_lo = (u16)base;
	d->base_mid = (u8)(base >> 16);
	d->access = 0x93;
	d->flags = 0;
	d->base_hi = (u8)(base >> 24);
}

/* Copies len (even, at most 64 KiB) bytes from any physical address through the BIOS. */
static bool read_phys(u32 src, void *dst, u16 len)
{
	/* null, the table itself, source, target, then two slots the BIOS fills */
	static struct move_desc gdt[6];
	struct biosregs ireg, oreg;

	memset(gdt, 0, sizeof(gdt));
	set_move_desc(&gdt[2], src);
	set_move_desc(&gdt[3], ((u32)ds() << 4) + (u32)(size_t)dst);

	initregs(&ireg);
	ireg.ah = 0x87;
	ireg.cx = len / 2;
	ireg.si = (size_t)gdt;
	intcall(0x15, &ireg, &oreg);
	return !(oreg.eflags & X86_EFLAGS_CF) && !oreg.ah;
}

/*
 * The protected-mode part ends with a signature: when it is not where syssize says the part
 * ends, the loader stopped short (a truncated file).
 */
static void check_image_loaded(void)
{
	u32 end = boot_params.hdr.code32_start + boot_params.hdr.syssize * 16;
	u32 sig = 0;

	if (!read_phys(end - 4, &sig, sizeof(sig)))
		return;	/* no block move in this BIOS: nothing to check with */
	if (sig == BOOT_IMAGE_END_SIG)
		return;
	printf("The kernel image is truncated: it should extend to 0x%x, but its end is not there.\n",
	       end);
	puts("Unable to boot - please load the whole kernel image.\n");
	die();
}

/* Bytes of RAM from addr on, in the firmware's memory map (adjacent usable entries joined). */
static u64 ram_from(u64 addr)
{
	u64 end = addr;

	if (!boot_params.e820_entries) {
		/* No E820 map: the older queries count the KiB above 1 MiB. */
		u64 top = 0x100000 + (u64)(boot_params.alt_mem_k ? boot_params.alt_mem_k
		                                                 : boot_params.screen_info.ext_mem_k) * 1024;
		return addr >= 0x100000 && top > addr ? top - addr : 0;
	}
	for (bool grew = true; grew;) {
		grew = false;
		for (int i = 0; i < boot_params.e820_entries; i++) {
			const struct boot_e820_entry *e = &boot_params.e820_table[i];
			if (e->type == 1 && e->addr <= end && e->addr + e->size > end) {
				end = e->addr + e->size;
				grew = true;
			}
		}
	}
	return end - addr;
}

/*
 * The decompressor unpacks at the load address rounded up to kernel_alignment (16 MiB at the
 * least) and needs init_size bytes there: its page tables and the moved image lie at the end.
 */
static void check_room_to_unpack(void)
{
	u32 align = boot_params.hdr.kernel_alignment;
	u32 out = (boot_params.hdr.code32_start + align - 1) & ~(align - 1);
	if (out < LOAD_PHYSICAL_ADDR)
		out = LOAD_PHYSICAL_ADDR;
	u32 need = boot_params.hdr.init_size;

	if (ram_from(out) >= need)
		return;
	printf("Not enough memory to unpack the kernel: it needs RAM from 0x%x to 0x%x.\n", out,
	       out + need);
	puts("Unable to boot - please give the machine more memory.\n");
	die();
}

void check_image(void)
{
	check_image_loaded();
	check_room_to_unpack();
}

}
