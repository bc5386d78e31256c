/* The delay loop and its calibration. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void calibrate_delay(void);
__END_C

#include <asm/io.h>

/*
 * Not built yet: calibrated delays. A write to the unused port 0x80 takes about a microsecond on
 * PC hardware and in emulators alike, which is precise enough for the waits that use it now.
 */
static inline void mdelay(unsigned long ms)
{
	for (unsigned long i = 0; i < ms * 1000; i++)
		io_delay();
}
