// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/start_kernel.h>

// Not built yet: CPU identification, mitigations and the FPU.
extern "C" void __init arch_cpu_finalize_init(void)
{
}
#include <asm/segment.h>

/* The boot CPU's descriptor table: 64-bit kernel code at 0x10, kernel data at 0x18, user segments. */
extern "C" {
u64 gdt_page[GDT_ENTRIES] __aligned(4096) = {
	0,
	0x00cf9b000000ffff, /* kernel 32-bit code */
	0x00af9b000000ffff, /* kernel 64-bit code */
	0x00cf93000000ffff, /* kernel data */
	0x00cffb000000ffff, /* user 32-bit code */
	0x00cff3000000ffff, /* user data */
	0x00affb000000ffff, /* user 64-bit code */
};
}

// Not built yet: identification of the boot CPU and its feature flags.
extern "C" void __init early_cpu_init(void)
{
}
