/* Option search of the setup code: the command line is read through FS. */
#include "boot.h"
#include "cmdline_scan.h"

extern "C" {

/* Segment and offset of the command line, or false when real mode cannot reach it. */
static bool cmdline_window(addr_t *off)
{
	u32 cmdline_ptr = boot_params.hdr.cmd_line_ptr;

	if (!cmdline_ptr || cmdline_ptr >= 0x100000)
		return false;
	set_fs(cmdline_ptr >> 4);
	*off = cmdline_ptr & 0xf;
	return true;
}

int cmdline_find_option(const char *option, char *buffer, int bufsize)
{
	addr_t off;

	if (!cmdline_window(&off))
		return -1;
	return cmdline_scan_value([off](unsigned long i) { return (char)rdfs8(off + i); },
				  0x10000 - off, option, buffer, bufsize);
}

int cmdline_find_option_bool(const char *option)
{
	addr_t off;

	if (!cmdline_window(&off))
		return -1;
	return cmdline_scan_bool([off](unsigned long i) { return (char)rdfs8(off + i); },
				 0x10000 - off, option);
}

}
