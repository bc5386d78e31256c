/* CRC-16 in the ARC form: polynomial 0x8005, reflected, no inversion. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
u16 crc16(u16 crc, const void *buf, size_t len);
__END_C
