/*
 * CRC-T10DIF of block-layer integrity: polynomial 0x8BB7, normal bit order, no inversion. An
 * accelerated crypto driver may take over crc_t10dif_update.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct kernel_param;

__BEGIN_C
u16 crc_t10dif_generic(u16 crc, const void *buf, size_t len);
u16 crc_t10dif_update(u16 crc, const void *buf, size_t len);
u16 crc_t10dif(const void *buf, size_t len);
/* Reads the "crc_t10dif.transform" parameter: which implementation serves, one line. */
int crc_t10dif_transform_show(char *buffer, const struct kernel_param *kp);
__END_C
