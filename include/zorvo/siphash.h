/* SipHash-2-4: a keyed 64-bit hash of short inputs (hash tables, identifiers, cookies). */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* The 128-bit key: two 64-bit words. */
typedef struct {
	u64 key[2];
} siphash_key_t;

#define SIPHASH_ALIGNMENT __alignof__(u64)

__BEGIN_C
u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key);
u64 siphash_1u64(const u64 first, const siphash_key_t *key);
u64 siphash_2u64(const u64 first, const u64 second, const siphash_key_t *key);
u64 siphash_1u32(const u32 first, const siphash_key_t *key);
u64 siphash_3u32(const u32 first, const u32 second, const u32 third, const siphash_key_t *key);
__END_C

/* Any buffer: the word-at-a-time loop reads unaligned, which x86 does at full speed. */
static inline u64 siphash(const void *data, size_t len, const siphash_key_t *key)
{
	return __siphash_unaligned(data, len, key);
}
