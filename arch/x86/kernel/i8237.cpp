// The legacy i8237 DMA controller: found or not at boot, re-initialised on resume.
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <asm/io.h>

static int __init i8237A_init_ops(void)
{
	/* Without a controller the channel-0 page register floats high. */
	if (inb(0x87) == 0xff)
		return -ENODEV;
	// Not built yet: DMI, and with it the rule that firmware after 2016 without a PnP BIOS has no
	// controller; and system-core operations, so i8237A_resume is not registered.
	return 0;
}
device_initcall(i8237A_init_ops);

// Not built yet: platform devices; add_pcspkr would register "pcspkr" (id -1, no resources) here.
