/*
 * Main routine of the real-mode setup code: build boot_params from the header and what the BIOS
 * knows, check the processor, then leave real mode for the protected-mode part.
 */
#include "boot.h"

extern "C" {

struct boot_params boot_params __attribute__((aligned(16)));
struct port_io_ops pio_ops;

char *HEAP = _end;
char *heap_end = _end;

/* Release and build of the kernel this image carries; kernel_version points here. */
extern const char kernel_version[];
const char kernel_version[] = "0.1.0 #1 SMP";

static void init_default_io_ops(void)
{
	pio_ops.f_inb = raw_inb;
	pio_ops.f_outb = raw_outb;
	pio_ops.f_io_delay = raw_io_delay;
}

static void copy_boot_params(void)
{
	struct old_cmdline {
		u16 cl_magic;
		u16 cl_offset;
	};
	const struct old_cmdline *oldcmd;

	/* Offset 0x20 of the setup segment (laundered: the compiler takes it for a null pointer). */
	asm("" : "=r"(oldcmd) : "0"(0x20));

	memcpy(&boot_params.hdr, &hdr, sizeof(hdr));

	if (!boot_params.hdr.cmd_line_ptr && oldcmd->cl_magic == BOOT_OLD_CL_MAGIC) {
		/* Old protocol: the command line lies in the setup segment or in 0x9000. */
		u16 cmdline_seg;

		if (oldcmd->cl_offset < boot_params.hdr.setup_move_size)
			cmdline_seg = ds();
		else
			cmdline_seg = 0x9000;

		boot_params.hdr.cmd_line_ptr = ((u32)cmdline_seg << 4) + oldcmd->cl_offset;
	}
}

static void init_heap(void)
{
	if (boot_params.hdr.loadflags & CAN_USE_HEAP) {
		char *stack_end;

		asm("leal %n1(%%esp),%0" : "=r"(stack_end) : "i"(STACK_SIZE));
		heap_end = (char *)((size_t)boot_params.hdr.heap_end_ptr + 0x200);
		if (heap_end > stack_end)
			heap_end = stack_end;
	} else {
		/* Boot protocol 2.00 only, no heap available */
		puts("WARNING: Ancient bootloader, some functionality may be limited!\n");
	}
}

/* Tell the BIOS the operating system will run in long mode. */
static void set_bios_mode(void)
{
	struct biosregs ireg;

	initregs(&ireg);
	ireg.ax = 0xec00;
	ireg.bx = 2;
	intcall(0x15, &ireg, NULL);
}

static void keyboard_init(void)
{
	struct biosregs ireg, oreg;

	initregs(&ireg);

	ireg.ah = 0x02;		/* Get keyboard status */
	intcall(0x16, &ireg, &oreg);
	boot_params.kbd_status = oreg.al;

	ireg.ax = 0x0305;	/* Set keyboard repeat rate */
	intcall(0x16, &ireg, NULL);
}

/* The speed-step interface, where the BIOS has one. */
static void query_ist(void)
{
	struct biosregs ireg, oreg;

	if (cpu.level < 6)
		return;

	initregs(&ireg);
	ireg.ax = 0xe980;
	ireg.edx = 0x47534943;	/* "GSIC" */
	intcall(0x15, &ireg, &oreg);

	boot_params.ist_info.signature = oreg.eax;
	boot_params.ist_info.command = oreg.ebx;
	boot_params.ist_info.event = oreg.ecx;
	boot_params.ist_info.perf_level = oreg.edx;
}

void setup_main(void)
{
	init_default_io_ops();

	copy_boot_params();

	console_init();
	if (cmdline_find_option_bool("debug") || boot_params.hdr.cmd_line_ptr >= 0x100000)
		puts("early console in setup code\n");

	init_heap();

	if (validate_cpu()) {
		puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
		die();
	}

	set_bios_mode();
	detect_memory();
	check_image();
	keyboard_init();
	query_ist();
	set_video();

	go_to_protected_mode();
}

}
