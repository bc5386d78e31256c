/* Option search of the decompressor over the command line that boot_params points to. */
#include "misc.h"
#include "../cmdline_scan.h"

extern "C" {

unsigned long get_cmd_line_ptr(void)
{
	unsigned long cmd_line_ptr = boot_params_ptr->hdr.cmd_line_ptr;

	cmd_line_ptr |= (u64)boot_params_ptr->ext_cmd_line_ptr << 32;
	return cmd_line_ptr;
}

/* The scan stops 64 KiB after the command line's address rounded down to 16 bytes. */
static unsigned long cmdline_avail(unsigned long cmdline_ptr)
{
	return 0x10000 - (cmdline_ptr & 0xf);
}

int __cmdline_find_option(unsigned long cmdline_ptr, const char *option, char *buffer, int bufsize)
{
	const char *cmdline = (const char *)cmdline_ptr;

	if (!cmdline_ptr)
		return -1;
	return cmdline_scan_value([cmdline](unsigned long i) { return cmdline[i]; },
				  cmdline_avail(cmdline_ptr), option, buffer, bufsize);
}

int __cmdline_find_option_bool(unsigned long cmdline_ptr, const char *option)
{
	const char *cmdline = (const char *)cmdline_ptr;

	if (!cmdline_ptr)
		return -1;
	return cmdline_scan_bool([cmdline](unsigned long i) { return cmdline[i]; },
				 cmdline_avail(cmdline_ptr), option);
}

int cmdline_find_option(const char *option, char *buffer, int bufsize)
{
	return __cmdline_find_option(get_cmd_line_ptr(), option, buffer, bufsize);
}

int cmdline_find_option_bool(const char *option)
{
	return __cmdline_find_option_bool(get_cmd_line_ptr(), option);
}

/* Memory encryption asked for: "mem_encrypt=on" present, and after any "mem_encrypt=off". */
bool mem_encrypt_requested(void)
{
	return cmdline_find_option_bool("mem_encrypt=on") > cmdline_find_option_bool("mem_encrypt=off");
}

}
