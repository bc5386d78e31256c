/*
 * Confidential-guest support of the decompressor.
 * Not built yet: TDX guest detection, TDX port I/O and the unaccepted-memory table; the
 * decompressor behaves as on a platform without them.
 */
#include "misc.h"

extern "C" {

void early_tdx_detect(void)
{
}

bool init_unaccepted_memory(void)
{
	return false;
}

void accept_memory(unsigned long start, unsigned long size)
{
	(void)start;
	(void)size;
	error("Cannot accept memory: unknown platform\n");
}

}
