/*
 * 64-bit CRCs: the ECMA-182 polynomial in the big-endian (normal) form without inversion, and
 * CRC-64 Rocksoft (reflected 0x9A6C9329AC4BC9B5, inverted on entry and exit) used by storage
 * integrity, which an accelerated crypto driver may take over.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct kernel_param;

__BEGIN_C
u64 crc64_be(u64 crc, const void *buf, size_t len);
u64 crc64_rocksoft_generic(u64 crc, const void *buf, size_t len);
u64 crc64_rocksoft_update(u64 crc, const void *buf, size_t len);
u64 crc64_rocksoft(const void *buf, size_t len);
/* Reads the "crc64_rocksoft.transform" parameter: which implementation serves, one line. */
int crc64_rocksoft_transform_show(char *buffer, const struct kernel_param *kp);
__END_C
