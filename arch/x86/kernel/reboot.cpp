// The machine-level end of a restart: try the reset methods until one works.
#include <zorvo/printk.h>
#include <zorvo/reboot.h>
#include <asm/desc_defs.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>

static void kb_wait(void)
{
	for (int i = 0; i < 0x10000; i++) {
		if ((inb(0x64) & 0x02) == 0)
			break;
		io_delay();
	}
}

// Not built yet: other CPUs, interrupt controllers, ACPI, EFI and BIOS resets, the DMI quirks;
// this form pulses the keyboard controller's reset line and falls back to a triple fault.
extern "C" void machine_emergency_restart(void)
{
	local_irq_disable();
	for (int i = 0; i < 10; i++) {
		kb_wait();
		for (int d = 0; d < 50; d++)
			io_delay();
		outb(0xfe, 0x64);
		for (int d = 0; d < 50; d++)
			io_delay();
	}
	struct desc_ptr no_idt = { 0, 0 };
	load_idt(&no_idt);
	asm volatile("int3");
	for (;;)
		native_halt();
}

extern "C" void machine_restart(char *)
{
	pr_notice("reboot: machine restart\n");
	machine_emergency_restart();
}
