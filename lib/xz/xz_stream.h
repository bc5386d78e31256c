/* Constants of the .xz container: stream header and footer, block header, index, checks. */
#pragma once
#include <zorvo/types.h>

/* Stream header: magic (6), stream flags (2), CRC32 of the flags (4). */
#define STREAM_HEADER_SIZE 12
#define HEADER_MAGIC_SIZE 6
/* Stream footer: CRC32 (4), backward size (4), stream flags (2), magic "YZ" (2). */
#define FOOTER_MAGIC_0 'Y'
#define FOOTER_MAGIC_1 'Z'

/* Block header flags: bits 0-1 are the filter count minus one, 2-5 reserved. */
#define BLOCK_FLAG_FILTERS_MASK 0x03
#define BLOCK_FLAG_RESERVED 0x3C
#define BLOCK_FLAG_COMPRESSED_SIZE 0x40
#define BLOCK_FLAG_UNCOMPRESSED_SIZE 0x80
/* The largest block header: (255 + 1) * 4 bytes. */
#define BLOCK_HEADER_SIZE_MAX 1024

/* Variable-length integers: up to 9 bytes of 7 bits; all ones stands for "not given". */
#define VLI_BYTES_MAX 9
#define VLI_UNKNOWN (~(u64)0)

/* Integrity check IDs of the stream flags. */
enum xz_check {
	XZ_CHECK_NONE = 0,
	XZ_CHECK_CRC32 = 1,
	XZ_CHECK_CRC64 = 4,
	XZ_CHECK_SHA256 = 10,
};
#define XZ_CHECK_MAX 15
